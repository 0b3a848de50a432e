// The server's list messages on arbitrary text: the first byte picks the
// message word, the rest is its parameter text. The JSON reader must accept
// or refuse without throwing, and every record must read as a host reads it.
#include "cam_lists.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <vector>

namespace {

// The order matters: the message word is chosen by index, and the sequences at the end test for
// indexes 1, 2, 4 and 5.
const char* const kWords[] = {"setd_b", "setd", "setd_e", "setfl_b", "setfl", "setfl_e", "cli_list_clf"};

// Requires a terminator inside the field and zeros from there to its end: "ab" in a 5-byte field
// needs bytes 2 to 4 to be zero. The strnlen test comes first so that strlen can't run past the
// field.
void check_text(const char* field, size_t size)
{
    if (::strnlen(field, size) == size)
        std::abort();  // not zero-terminated
    for (size_t i = std::strlen(field); i < size; ++i) {
        if (field[i] != 0)
            std::abort();  // not zero-filled
    }
}

void check_json(const TMediaList_Ex* r, int32_t count)
{
    for (int32_t i = 0; i < count; ++i, ++r) {
        check_text(r->file_name, sizeof r->file_name);
        if (std::memcmp(r->file_name, r->file_name2, sizeof r->file_name) != 0 || r->zero1 || r->zero2)
            std::abort();
        for (uint8_t b : r->zero3) {
            if (b)
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);

    std::vector<TMediaList_Ex> list;
    // The last argument is the record limit. A refused text must leave the list empty, and an
    // accepted one may give at most 64 records.
    const bool ok = vh::parse_json_file_list(text, list, 64);
    if ((!ok && !list.empty()) || list.size() > 64)
        std::abort();
    check_json(list.data(), static_cast<int32_t>(list.size()));

    // What cell points to depends on the code: for the server file list it is the record array
    // itself, for the other three a pointer to the array, hence their extra dereference. An
    // unexpected code aborts.
    vh::TCam_Lists lists([&](int32_t code, void* cell, int32_t len) {
        if (len < 0)
            std::abort();
        if (code == VIDHUB_EV_SERVER_FILE_LIST) {
            // A null cell and a zero count must come together; either one alone aborts.
            if ((cell == nullptr) != (len == 0))
                std::abort();
            check_json(static_cast<const TMediaList_Ex*>(cell), len);
        } else if (code == VIDHUB_EV_DEVICE_LIST) {
            const TCamlist* r = *static_cast<TCamlist* const*>(cell);
            for (int32_t i = 0; i < len; ++i)
                check_text(r[i].name, sizeof r[i].name);
        } else if (code == VIDHUB_EV_DEVICE_LIST_EX) {
            const TCamlist_Ex* r = *static_cast<TCamlist_Ex* const*>(cell);
            for (int32_t i = 0; i < len; ++i) {
                check_text(r[i].name, sizeof r[i].name);
                check_text(r[i].group_name, sizeof r[i].group_name);
            }
        } else if (code == VIDHUB_EV_FILE_LIST) {
            const TMediaList* r = *static_cast<TMediaList* const*>(cell);
            for (int32_t i = 0; i < len; ++i) {
                check_text(r[i].date, sizeof r[i].date);
                check_text(r[i].name, sizeof r[i].name);
            }
        } else {
            std::abort();
        }
    });
    // The word byte also drives a short sequence, so that the ends see items.
    const uint8_t pick = data[0];
    const size_t word = pick % 7;
    // An item or end word is run as a whole begin, item, end sequence, so a first byte of 9 (9 % 7
    // = 2) sends all three setd messages. The results are not checked here.
    if (word == 1 || word == 2) {
        lists.HandleMessage("setd_b", {});
        lists.HandleMessage("setd", text);
        lists.HandleMessage("setd_e", {});
    } else if (word == 4 || word == 5) {
        lists.HandleMessage("setfl_b", {});
        lists.HandleMessage("setfl", text);
        lists.HandleMessage("setfl_e", text);
    } else if (!lists.HandleMessage(kWords[word], text)) {
        std::abort();
    }
    return 0;
}
