// Reply texts built from the catalogue.
#include "replies.h"

#include <cctype>
#include <optional>

#include <nlohmann/json.hpp>

#include "ex_funcs.h"

namespace mediasim {

namespace {

std::string num(int64_t v) { return std::to_string(v); }

bool digits(std::string_view s)
{
    for (const char c : s)
        if (!std::isdigit(static_cast<unsigned char>(c)))
            return false;
    return !s.empty();
}

// The caller must already have checked that both characters exist and are digits; "07" gives 7.
int pair(std::string_view s, size_t at) { return (s[at] - '0') * 10 + (s[at + 1] - '0'); }

// "HH:MM:SS" or "HHMMSS" as seconds of the day.
std::optional<int> parse_clock(std::string_view t)
{
    if (t.size() == 8 && t[2] == ':' && t[5] == ':' && digits(t.substr(0, 2)) && digits(t.substr(3, 2)) &&
        digits(t.substr(6, 2)))
        return pair(t, 0) * 3600 + pair(t, 3) * 60 + pair(t, 6);
    // "083015" gives 8 * 3600 + 30 * 60 + 15 = 30615.
    if (t.size() == 6 && digits(t))
        return pair(t, 0) * 3600 + pair(t, 2) * 60 + pair(t, 4);
    return std::nullopt;
}

// The date part as YYMMDD: "YYYY-MM-DD" or "YYMMDD"; nullopt for other forms.
std::optional<std::string> parse_date(std::string_view d)
{
    // The century is dropped, so "2024-03-05" becomes "240305", the same form as the short date.
    if (d.size() == 10 && d[4] == '-' && d[7] == '-' && digits(d.substr(0, 4)) && digits(d.substr(5, 2)) &&
        digits(d.substr(8, 2)))
        return std::string(d.substr(2, 2)) + std::string(d.substr(5, 2)) + std::string(d.substr(8, 2));
    if (d.size() == 6 && digits(d))
        return std::string(d);
    return std::nullopt;
}

// Without a date the search is not tied to a day; a negative seconds value makes search_recording
// report no file.
struct SearchTime {
    std::optional<std::string> date; // YYMMDD when the time names a day
    int seconds = -1;                // -1: not a time this server reads
};

SearchTime parse_search_time(std::string_view text)
{
    SearchTime st;
    const size_t cut = text.find_first_of(" T");
    if (cut != std::string_view::npos) {
        st.date = parse_date(text.substr(0, cut));
        const auto clock = parse_clock(text.substr(cut + 1));
        // Both halves must parse. Otherwise a time with an unreadable date would pass for one
        // without a date and match on the clock alone.
        if (st.date && clock)
            st.seconds = *clock;
        return st;
    }
    // Twelve digits are YYMMDDHHMMSS: "240305083015" splits into "240305" and 30615 seconds. The
    // dereference relies on the digit check, since parse_clock accepts six digits in a row.
    if (text.size() == 12 && digits(text)) {
        st.date = std::string(text.substr(0, 6));
        st.seconds = *parse_clock(text.substr(6));
        return st;
    }
    if (const auto clock = parse_clock(text))
        st.seconds = *clock;
    return st;
}

} // namespace

// An empty catalogue still yields the opening and closing lines. Names pass through vh::url_encode
// before they go between the comma-separated fields.
std::vector<std::string> device_list(const Catalog &catalog)
{
    std::vector<std::string> lines{"setd_b"};
    for (const Camera &c : catalog.cameras())
        lines.push_back("setd i=" + num(c.id) + ",n=" + vh::url_encode(c.name) + ",s=1,gid=" + num(c.group_id) +
                        ",gname=" + vh::url_encode(c.group_name) + ",");
    lines.push_back("setd_e");
    return lines;
}

// An unknown camera gives the same two framing lines as a camera without files, and the closing
// line repeats the requested id in both cases.
std::vector<std::string> file_list(const Catalog &catalog, int32_t camera_id)
{
    std::vector<std::string> lines{"setfl_b"};
    if (const Camera *c = catalog.FindCamera(camera_id))
        for (const RecFile &f : c->files)
            lines.push_back("setfl f=" + num(f.id) + ",d=" + vh::url_encode(file_date_time(*c, f)) +
                            ",n=" + vh::url_encode(f.name) + ",l=" + num(f.length()) + ",");
    lines.push_back("setfl_e " + num(camera_id));
    return lines;
}

std::string json_file_list(const Catalog &catalog, int32_t camera_id)
{
    nlohmann::json list = nlohmann::json::array();
    for (const Camera &c : catalog.cameras()) {
        // Zero or a negative id selects the files of all cameras; a positive id that matches none
        // leaves an empty array.
        if (camera_id > 0 && c.id != camera_id)
            continue;
        for (const RecFile &f : c.files)
            list.push_back({{"device_id", c.id},
                            {"video_file_name", f.name},
                            {"video_file_id", f.id},
                            {"record_file_complete", f.complete ? 1 : 0},
                            {"video_file_leng", f.size}});
    }
    // Names that are not valid UTF-8 are written with replacement characters
    // rather than failing the whole list.
    return "cli_list_clf " + list.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string camera_info(const Catalog &catalog, int32_t camera_id)
{
    const Camera *c = catalog.FindCamera(camera_id);
    // An unknown camera is answered with state=0 and the requested id alone, without the
    // descriptive fields.
    if (!c)
        return "cam_info cam_id=" + num(camera_id) + ",state=0,";
    return "cam_info cam_id=" + num(c->id) + ",name=" + vh::url_encode(c->name) + ",state=1,gid=" + num(c->group_id) +
           ",gname=" + vh::url_encode(c->group_name) + ",channel=" + num(c->channel) + ",date=" + c->date +
           ",fps=" + num(c->frame_rate) + ",files=" + num(static_cast<int64_t>(c->files.size())) + ",";
}

// Finds the recording that covers a given moment and the offset into it. The time is decoded only
// for parsing, while the reply echoes the parameter as it was received, along with the tag. With a
// file starting at second 30000 and a search for 30615, pos is 615; when nothing matches, file_id
// and pos are 0 and the name is empty.
std::string search_recording(const Catalog &catalog, std::string_view params)
{
    const int32_t cam_id = static_cast<int32_t>(vh::param_get_int(params, "cam_id"));
    const std::string time = vh::param_get_text(params, "time");
    const std::string tag = vh::param_get_text(params, "tag_id");
    const SearchTime st = parse_search_time(vh::url_decode(time));
    const Camera *c = catalog.FindCamera(cam_id);
    const RecFile *f = nullptr;
    // A date must equal the camera's own date before the catalogue is asked, because the lookup
    // itself receives only the second of the day.
    if (c && st.seconds >= 0 && (!st.date || *st.date == c->date))
        f = catalog.FileAt(cam_id, st.seconds);
    return "search_recfile cam_id=" + num(cam_id) + ",tag_id=" + vh::escape_commas(tag) +
           ",time=" + vh::escape_commas(time) + ",file_id=" + num(f ? f->id : 0) +
           ",pos=" + num(f ? st.seconds - f->start : 0) + ",n=" + (f ? vh::url_encode(f->name) : "") + ",";
}

// Answers with the file that lies step places from the given one, under the command word the
// caller passes in. A new_file_id of 0 means there is no such neighbour.
std::string file_switch(const Catalog &catalog, std::string_view word, int step, std::string_view params)
{
    const int32_t cam_id = static_cast<int32_t>(vh::param_get_int(params, "cam_id"));
    int32_t old_id = static_cast<int32_t>(vh::param_get_int(params, "file_id"));
    // The current file may come under either parameter name; file_id wins unless it reads as 0.
    // The reply names it old_file_id in both cases.
    if (old_id == 0)
        old_id = static_cast<int32_t>(vh::param_get_int(params, "old_file_id"));
    const RecFile *next = catalog.Neighbour(cam_id, old_id, step);
    return std::string(word) + " old_file_id=" + num(old_id) + ",new_file_id=" + num(next ? next->id : 0) +
           ",cam_id=" + num(cam_id) + ",";
}

} // namespace mediasim
