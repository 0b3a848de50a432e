// Figures of this process read from /proc: context switches of all its
// threads (each one a wake-up of a sleeping thread, or a preemption) and its
// resident memory.
#pragma once

#include <dirent.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace benchproc {

// Voluntary plus involuntary context switches summed over the threads alive now.
inline unsigned long long context_switches()
{
    unsigned long long n = 0;
    DIR *d = ::opendir("/proc/self/task");
    if (!d)
        return 0;
    while (const dirent *e = ::readdir(d)) {
        if (e->d_name[0] == '.')
            continue;
        std::ifstream in(std::string("/proc/self/task/") + e->d_name + "/status");
        std::string line;
        while (std::getline(in, line))
            if (line.rfind("voluntary_ctxt_switches:", 0) == 0 || line.rfind("nonvoluntary_ctxt_switches:", 0) == 0)
                n += std::strtoull(line.c_str() + line.find(':') + 1, nullptr, 10);
    }
    ::closedir(d);
    return n;
}

// A field in kB of a /proc file ("VmRSS:" of /proc/self/status, say), in
// MiB; 0 when the file has none.
inline double proc_field_mb(const char *file, const std::string &key)
{
    std::ifstream in(file);
    std::string line;
    while (std::getline(in, line))
        if (line.rfind(key, 0) == 0)
            return std::atof(line.c_str() + key.size()) / 1024.0;
    return 0;
}

// VmRSS in MiB.
inline double rss_mb() { return proc_field_mb("/proc/self/status", "VmRSS:"); }

} // namespace benchproc
