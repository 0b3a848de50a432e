/*
 * Reads a password from the first line of a file.
 */
#include "password_file.h"

#include <fstream>

bool dvr_read_password_file(const std::string &path, std::string &password)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return false;
    std::getline(in, password);
    if (!password.empty() && password.back() == '\r')
        password.pop_back();
    // An empty file sets only the eof and fail bits, so it succeeds with an empty password.
    return !in.bad();
}
