// The simulated server's user table.
#include "users.h"

#include <fstream>
#include <sstream>

namespace mediasim {

bool Users::Add(std::string_view entry, std::string &error)
{
    // The first colon splits, so "ann:a:b" is user "ann" with password "a:b", and "ann:" has an
    // empty password.
    const size_t colon = entry.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        error = "a user is NAME:PASS, not \"" + std::string(entry) + "\"";
        return false;
    }
    // A name given twice keeps the later password.
    users_[std::string(entry.substr(0, colon))] = std::string(entry.substr(colon + 1));
    return true;
}

bool Users::Load(const std::string &path, std::string &error)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        error = "cannot read the users file " + path;
        return false;
    }
    // One byte more than the limit is asked for, so a file that is too large shows itself without
    // being read in full.
    std::string text(kMaxFileBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A shorter file ends the read early, and gcount tells how much really came.
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > kMaxFileBytes) {
        error = "the users file " + path + " is larger than 1 MiB";
        return false;
    }
    std::istringstream lines(text);
    int number = 0;
    for (std::string line; std::getline(lines, line);) {
        // Skipped lines are counted too, so the number in an error matches the line in an editor.
        ++number;
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const size_t first = line.find_first_not_of(" \t");
        if (first == std::string::npos || line[first] == '#')
            continue;
        std::string why;
        // Entries before a bad line stay in the table when Load fails.
        if (!Add(line, why)) {
            error = path + ":" + std::to_string(number) + ": " + why;
            return false;
        }
    }
    return true;
}

bool Users::Check(const std::string &name, const std::string &password) const
{
    const auto it = users_.find(name);
    return it != users_.end() && it->second == password;
}

bool Users::ChangePassword(const std::string &name, const std::string &old_password, const std::string &new_password)
{
    const auto it = users_.find(name);
    // An unknown name and a wrong old password give the same false, and the table stays as it was.
    if (it == users_.end() || it->second != old_password)
        return false;
    it->second = new_password;
    return true;
}

} // namespace mediasim
