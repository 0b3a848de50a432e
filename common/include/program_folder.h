// Where a program of the tool set finds its neighbours: the folder of the
// running executable, never the current directory.
#pragma once

#include <string>

// The executable's folder (/proc/self/exe) without a trailing "/"; empty
// when it cannot be read.
std::string dvr_program_folder();
