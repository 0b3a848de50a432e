// Receipt of the files a client uploads on a stream connection:
//   "<word> 1 ID NAME"           an upload begins
//   "<word> 2 ID " + raw bytes   the next piece of its data
//   "<word> 3 ID cam_id=C,"      it ends; the file is kept
// Files land in one folder, under the last component of NAME (never outside
// the folder: a NAME whose last component is empty, "." or ".." is refused).
// Data goes to a hidden part file first and is renamed when the upload ends,
// so the folder never holds half an upload. Bounded: bytes per upload, bytes
// per program run and uploads open at once on one connection.
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace mediasim {

struct UploadLimits {
    std::filesystem::path folder = "uploads";
    uint64_t max_bytes = 32u << 20;  // one upload
    uint64_t max_total = 512u << 20; // everything this program run takes in
    size_t max_open = 4;             // uploads open at once on one connection
};

// Bytes taken in by all connections (one per program run).
struct UploadBudget {
    uint64_t used = 0;
};

class Uploads {
public:
    using LogFn = std::function<void(std::string_view)>;

    Uploads(const UploadLimits &limits, UploadBudget &budget, LogFn log);
    ~Uploads(); // unfinished uploads are removed
    Uploads(const Uploads &) = delete;
    Uploads &operator=(const Uploads &) = delete;

    // Handles the text of one upload frame after its command word and blank.
    void Handle(std::string_view rest);

    // The file name an upload of NAME is kept under; empty when refused.
    static std::string safe_name(std::string_view name);

private:
    struct Open {
        std::string name;           // kept under this name
        std::filesystem::path part; // data so far
        std::FILE *file = nullptr;
        uint64_t bytes = 0;
    };
    void Begin(const std::string &id, std::string_view name);
    void Data(const std::string &id, std::string_view bytes);
    void Finish(const std::string &id, std::string_view params);
    void Abandon(const std::string &id, const std::string &why);

    const UploadLimits &limits_;
    UploadBudget &budget_;
    LogFn log_;
    std::map<std::string, Open> open_; // by upload id
};

} // namespace mediasim
