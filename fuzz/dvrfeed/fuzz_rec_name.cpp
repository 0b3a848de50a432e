// The recording file-name parser on fuzzed names: the field checks, the
// times and channel read from a name, set membership, and the builder's names
// read back.
//
// Input layout: byte 0 picks the channel asked of the set test (-1..34); the
// rest is "name\nprefix\nextension" (missing parts are empty).
#include "rec_format.h"

#include <cstdint>
#include <string>
#include <string_view>

using namespace dvr;

namespace {

std::string_view take_line(std::string_view &rest)
{
    const auto nl = rest.find('\n');
    const std::string_view line = rest.substr(0, nl);
    rest = nl == std::string_view::npos ? std::string_view() : rest.substr(nl + 1);
    return line;
}

void check(bool ok)
{
    if (!ok)
        __builtin_trap();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size)
{
    if (size < 1)
        return 0;
    const int channel = data[0] % (rec::kMaxChannels + 1) - 1;
    std::string_view rest(reinterpret_cast<const char *>(data + 1), size - 1);
    const std::string name(take_line(rest));
    const std::string prefix(take_line(rest));
    const std::string extension(take_line(rest));

    rec::Name n;
    const bool parsed = rec::parse_name(name, n);
    check(parsed == (name.size() >= rec::kMinNameLength));
    const bool fits = rec::name_fields_fit(name);
    check(!rec::base_name_fits(name) || (fits && parsed));
    const bool suspect = rec::end_field_suspect(name);
    check(parsed || !suspect);
    if (parsed) {
        check(n.channel >= -1 && n.channel < rec::kMaxChannels);
        check(n.channel == rec::channel_index(name[rec::kChannelPos]));
        check(n.frame_rate >= 0 && n.frame_rate <= 36);
        // An end before the start is lifted by a day: past the start for
        // fields within a day (hours of 24 and more are kept as they are).
        const int end_field = rec::hms_seconds(name.data() + rec::kEndPos);
        if (n.start >= 0 && n.start < rec::kSecondsPerDay && end_field >= 0)
            check(n.end >= n.start);
    }
    const bool in_set = rec::name_in_set(name, prefix, extension, channel);
    if (in_set) {
        check(name.compare(0, prefix.size(), prefix) == 0);
        check(name.size() >= prefix.size() + 21 + extension.size());
        check(rec::name_in_set(name, prefix, extension, -1));
    }

    // A name the builder writes for the fields read reads back the same
    // (times within a day, a channel of the alphabet; an end field outside a
    // day is written as an open end).
    if (parsed && prefix.size() == rec::kDatePrefixLength && prefix.find('\0') == std::string::npos &&
        n.channel >= 0 && n.start >= 0 &&
        n.start < rec::kSecondsPerDay) {
        const int end_field = rec::hms_seconds(name.data() + rec::kEndPos);
        const int end = end_field >= 0 && end_field < rec::kSecondsPerDay ? end_field : -1;
        const std::string built =
            rec::format_name(prefix, n.start, end, n.channel, name[rec::kFrameRatePos], extension, "000");
        rec::Name back;
        check(rec::parse_name(built, back));
        check(back.start == n.start && back.channel == n.channel && back.frame_rate == n.frame_rate);
        check(end < 0 || back.end == n.end);
        check(rec::name_in_set(built, prefix, extension, n.channel));
    }
    return 0;
}
