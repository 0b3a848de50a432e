// Passwords of the command-line programs come from a file (or the
// environment), never from the command line, where others can read them.
#pragma once

#include <string>

// The first line of the file at `path`, without its line end (LF or CRLF);
// false when the file cannot be read.
bool dvr_read_password_file(const std::string &path, std::string &password);
