// Reads list events as a host does: through the data pointer and the record
// count only, at the byte offsets of the public records, copying the bytes
// during the event.
#ifndef TESTS_VIDHUB_SESSION_LIST_EVENT_READER_H
#define TESTS_VIDHUB_SESSION_LIST_EVENT_READER_H

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "vidhub.h"

namespace list_test {

struct Event {
    int32_t code = 0;
    bool data_null = true;
    int32_t count = 0;
    std::vector<uint8_t> bytes;  // count records, copied during the event
};

inline size_t record_size(int32_t code)
{
    switch (code) {
    case VIDHUB_EV_DEVICE_LIST: return 68;
    case VIDHUB_EV_DEVICE_LIST_EX:
    case VIDHUB_EV_STORED_CAMERAS: return 332;
    case VIDHUB_EV_FILE_LIST: return 152;
    case VIDHUB_EV_SERVER_FILE_LIST: return 208;
    default: return 0;
    }
}

// Events 6, 106, 7 and 1002 pass a cell holding the address of the first
// record; event 108 passes the first record itself.
inline Event copy_event(int32_t code, void* data, int32_t len)
{
    Event e;
    e.code = code;
    e.data_null = data == nullptr;
    e.count = len;
    const uint8_t* first = nullptr;
    if (data)
        first = code == VIDHUB_EV_SERVER_FILE_LIST ? static_cast<const uint8_t*>(data)
                                                   : *static_cast<const uint8_t* const*>(data);
    if (first && len > 0)
        e.bytes.assign(first, first + record_size(code) * static_cast<size_t>(len));
    return e;
}

inline int32_t i32_at(const Event& e, size_t record, size_t offset)
{
    int32_t v;
    std::memcpy(&v, e.bytes.data() + record * record_size(e.code) + offset, 4);
    return v;
}

inline int64_t i64_at(const Event& e, size_t record, size_t offset)
{
    int64_t v;
    std::memcpy(&v, e.bytes.data() + record * record_size(e.code) + offset, 8);
    return v;
}

// The zero-terminated text of a field; "<unterminated>" when the field holds
// no zero byte, and "<dirty>" when a byte after the terminator is not zero.
inline std::string text_at(const Event& e, size_t record, size_t offset, size_t size)
{
    const auto* p = reinterpret_cast<const char*>(e.bytes.data() + record * record_size(e.code) + offset);
    const size_t n = strnlen(p, size);
    if (n == size)
        return "<unterminated>";
    for (size_t i = n; i < size; ++i) {
        if (p[i] != 0)
            return "<dirty>";
    }
    return std::string(p, n);
}

inline bool all_zero(const Event& e, size_t record, size_t offset, size_t size)
{
    const uint8_t* p = e.bytes.data() + record * record_size(e.code) + offset;
    for (size_t i = 0; i < size; ++i) {
        if (p[i] != 0)
            return false;
    }
    return true;
}

}  // namespace list_test

#endif
