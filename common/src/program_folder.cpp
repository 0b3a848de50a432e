/*
 * Resolves the /proc/self/exe link and drops the file name from its target.
 */
#include "program_folder.h"

#include <filesystem>
#include <system_error>

std::string dvr_program_folder()
{
    std::error_code ec;
    const std::filesystem::path exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    return ec ? std::string() : exe.parent_path().string();
}
