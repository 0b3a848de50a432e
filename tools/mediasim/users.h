// The simulated server's user table: names and passwords from the command
// line ("NAME:PASS") or from a small file with one "NAME:PASS" a line ("#"
// starts a comment line; blank lines are skipped). Passwords are kept in
// memory only; a password change lasts until the program ends.
#pragma once

#include <map>
#include <string>
#include <string_view>

namespace mediasim {

class Users {
public:
    inline static constexpr size_t kMaxFileBytes = 1 << 20;

    // Adds "NAME:PASS" (the password may hold further ":"). False with
    // `error` set for an empty name or a missing ":".
    bool Add(std::string_view entry, std::string &error);
    // Adds every entry of the file. False with `error` naming the file and
    // line of the first bad entry, or when the file cannot be read.
    bool Load(const std::string &path, std::string &error);

    bool empty() const { return users_.empty(); }
    size_t size() const { return users_.size(); }
    bool Has(const std::string &name) const { return users_.count(name) != 0; }
    bool Check(const std::string &name, const std::string &password) const;
    // Sets a new password when `old_password` is the user's password.
    bool ChangePassword(const std::string &name, const std::string &old_password, const std::string &new_password);

private:
    std::map<std::string, std::string> users_;
};

} // namespace mediasim
