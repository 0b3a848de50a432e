// The simulator's upload frames on arbitrary text: the input is cut into
// chunks {op, length, bytes} (fuzz_input.h) and each chunk's bytes are the
// text of one "upload_cap_pic" frame after its word and blank ("1 ID NAME",
// "2 ID " + data, "3 ID cam_id=C,"). Kept files lie directly in the upload
// folder under a name that safe_name gives, none larger than the limit; no
// part file outlives the connection.
#include "fuzz_input.h"
#include "sim_fuzz.h"
#include "uploads.h"

#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    namespace fs = std::filesystem;
    const fs::path folder = simfuzz::scratch() / "uploads";
    mediasim::UploadLimits limits;
    limits.folder = folder;
    limits.max_bytes = 4096;
    limits.max_total = 64 * 1024;
    mediasim::UploadBudget budget;
    {
        mediasim::Uploads uploads(limits, budget, [](std::string_view) {});
        fuzz::for_each_chunk(data, size, 0, [&](uint8_t, const uint8_t *bytes, size_t n) {
            uploads.Handle(std::string_view(reinterpret_cast<const char *>(bytes), n));
        });
    }
    // A kept file may be called like a part file only when the input named it so.
    const bool part_named = std::string_view(reinterpret_cast<const char *>(data), size).find(".upload-") !=
                            std::string_view::npos;
    std::error_code ec;
    for (const fs::directory_entry &e : fs::directory_iterator(folder, ec)) {
        const std::string name = e.path().filename().string();
        const bool part = name.rfind(".upload-", 0) == 0 && name.size() > 5 && name.substr(name.size() - 5) == ".part";
        if (!e.is_regular_file() || mediasim::Uploads::safe_name(name) != name || (part && !part_named))
            std::abort(); // a directory, a name it could not have been given, or a part file left
        if (e.file_size() > limits.max_bytes)
            std::abort();
    }
    // Nothing beside the folder: the set and the folder itself.
    for (const fs::directory_entry &e : fs::directory_iterator(simfuzz::scratch()))
        if (e.path().filename() != "set" && e.path().filename() != "uploads")
            std::abort();
    fs::remove_all(folder, ec);
    return 0;
}
