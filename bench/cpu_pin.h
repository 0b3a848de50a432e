// CPU placement and figures of processes for benchmarks that give a process
// a fixed number of cores: pinning every thread of a process to a CPU set,
// the CPU time of another process (a simulator child), the memory the system
// still has, and the open-file limit raised to its hard value.
#pragma once

#include <dirent.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "proc_stats.h"

namespace benchpin {

// The CPUs this thread may run on, in order.
inline std::vector<int> allowed_cpus()
{
    cpu_set_t set;
    CPU_ZERO(&set);
    std::vector<int> out;
    if (::sched_getaffinity(0, sizeof set, &set) != 0)
        return out;
    for (int c = 0; c < CPU_SETSIZE; ++c)
        if (CPU_ISSET(c, &set))
            out.push_back(c);
    return out;
}

// Every thread of process `pid` (0: this one) on `cpus`; threads made later
// inherit their maker's set. False when one could not be moved.
inline bool pin_process(pid_t pid, const std::vector<int> &cpus)
{
    cpu_set_t set;
    CPU_ZERO(&set);
    for (int c : cpus)
        CPU_SET(c, &set);
    const std::string dir = "/proc/" + (pid == 0 ? std::string("self") : std::to_string(pid)) + "/task";
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return false;
    bool ok = true;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        // A thread that ended since the listing is no failure.
        if (::sched_setaffinity(std::atoi(e->d_name), sizeof set, &set) != 0 && errno != ESRCH)
            ok = false;
    }
    ::closedir(d);
    return ok;
}

// User plus system CPU seconds of process `pid` so far.
inline double process_cpu_seconds(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t paren = all.rfind(')');
    if (paren == std::string::npos)
        return 0;
    std::istringstream rest(all.substr(paren + 2));
    std::string field;
    unsigned long long utime = 0, stime = 0;
    // After the name: state is field 3, utime 14, stime 15.
    for (int i = 3; i <= 15 && rest >> field; ++i) {
        if (i == 14)
            utime = std::strtoull(field.c_str(), nullptr, 10);
        if (i == 15)
            stime = std::strtoull(field.c_str(), nullptr, 10);
    }
    return double(utime + stime) / double(::sysconf(_SC_CLK_TCK));
}

// MemAvailable of the system in MiB (0 when unknown).
inline double mem_available_mb() { return benchproc::proc_field_mb("/proc/meminfo", "MemAvailable:"); }

// The soft open-file limit raised to the hard one; the limit now.
inline rlim_t raise_open_files()
{
    rlimit lim{};
    if (::getrlimit(RLIMIT_NOFILE, &lim) != 0)
        return 0;
    if (lim.rlim_cur < lim.rlim_max) {
        lim.rlim_cur = lim.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &lim);
        ::getrlimit(RLIMIT_NOFILE, &lim);
    }
    return lim.rlim_cur;
}

} // namespace benchpin
