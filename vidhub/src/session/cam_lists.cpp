// The session's device and file lists.
#include "cam_lists.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <nlohmann/json.hpp>
#include <string>

#include "ex_funcs.h"

namespace vh {

namespace {

// Continuation bytes have 10 as their top two bits, 0x80 to 0xBF; fit_text uses this to find a cut
// that falls inside a sequence.
bool is_continuation(unsigned char c)
{
    return (c & 0xC0) == 0x80;
}

// Length of the UTF-8 sequence that a lead byte starts; 0 for other bytes.
size_t utf8_length(unsigned char c)
{
    if (c >= 0xC2 && c <= 0xDF)
        return 2;
    if (c >= 0xE0 && c <= 0xEF)
        return 3;
    if (c >= 0xF0 && c <= 0xF4)
        return 4;
    return 0;
}

// Builds the records of the JSON list from parser events, without building
// the document: nesting depth costs a counter, not stack.
class TJson_List_Reader : public nlohmann::json_sax<nlohmann::json> {
public:
    TJson_List_Reader(std::vector<TMediaList_Ex>& out, size_t max_records) : out_(out), max_records_(max_records) {}

    bool top_is_array() const { return top_array_; }
    bool capped() const { return capped_; }

    // Null, booleans and other tokens without a usable value still add a zeroed record when they
    // stand directly in the top array, so [null,5] gives two records and positions match the JSON.
    bool null() override { return value(nullptr, nullptr); }
    bool boolean(bool) override { return value(nullptr, nullptr); }
    bool number_integer(number_integer_t v) override { return value(&v, nullptr); }
    bool number_unsigned(number_unsigned_t v) override
    {
        const int64_t clamped = v > static_cast<uint64_t>(INT64_MAX) ? INT64_MAX : static_cast<int64_t>(v);
        // Taken from v and not from the clamped value: 9223372036854775808 has low bits 0, while
        // its clamped form would give -1.
        const int32_t low = static_cast<int32_t>(static_cast<uint32_t>(v));
        return number(clamped, low);
    }
    bool number_float(number_float_t, const string_t& s) override
    {
        // An integer token beyond 64 bits reaches here as a float: ids still
        // get their exact low 32 bits, 64-bit members the clamped value.
        const bool neg = !s.empty() && s[0] == '-';
        // s is the token as written, so 1.0 and 1e3 fail the digits test below and count as 0.
        const std::string_view digits = std::string_view(s).substr(neg ? 1 : 0);
        if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos)
            return value(nullptr, nullptr);
        // Unsigned arithmetic wraps modulo 2^32, which keeps the low bits exact for a token of any
        // length: 18446744073709551617 ends as 1, and with a minus sign as -1.
        uint32_t low = 0;
        for (char c : digits)
            low = low * 10u + static_cast<uint32_t>(c - '0');
        if (neg)
            low = 0u - low;
        return number(neg ? INT64_MIN : INT64_MAX, static_cast<int32_t>(low));
    }
    bool string(string_t& s) override { return value(nullptr, &s); }
    bool binary(binary_t&) override { return value(nullptr, nullptr); }

    bool start_object(std::size_t) override { return open(true); }
    bool start_array(std::size_t) override { return open(false); }
    bool end_object() override { return close(); }
    bool end_array() override { return close(); }
    bool key(string_t& k) override
    {
        // Keys of deeper objects are ignored, so a nested device_id cannot overwrite the record's
        // own.
        if (depth_ == 2 && member_target_)
            key_ = k;
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    // A new element of the top array; members are read into it when it is an
    // object and the record bound is not reached.
    void begin_element(bool object)
    {
        member_target_ = false;
        if (out_.size() >= max_records_) {
            capped_ = true;
            return;
        }
        out_.push_back(TMediaList_Ex{});
        member_target_ = object;
    }

    bool open(bool object)
    {
        // depth_ still counts only the brackets outside this one. In [{"device_id":7}] the array
        // opens at 0, the object opens at 1 and adds a record, and 7 arrives at 2 and is assigned.
        if (depth_ == 0)
            top_array_ = !object;
        else if (depth_ == 1 && top_array_)
            begin_element(object);
        else if (depth_ == 2 && member_target_)
            assign(0, 0, nullptr);  // a nested value is not an integer or a text
        ++depth_;
        return true;
    }

    bool close()
    {
        // Back at depth 1 an element has ended. Closing a nested value only returns to 2, so the
        // members after it are still read.
        if (--depth_ == 1)
            member_target_ = false;
        return true;
    }

    bool number(int64_t wide, int32_t low)
    {
        if (depth_ == 1 && top_array_)
            begin_element(false);
        else if (depth_ == 2 && member_target_)
            assign(wide, low, nullptr);
        return true;
    }

    bool value(const int64_t* integer, const std::string* text)
    {
        if (integer)
            return number(*integer, static_cast<int32_t>(static_cast<uint32_t>(*integer)));
        if (depth_ == 1 && top_array_)
            begin_element(false);
        else if (depth_ == 2 && member_target_)
            assign(0, 0, text);
        return true;
    }

    // The member named by key_ of the current record; a later member of the
    // same name overrides an earlier one.
    void assign(int64_t wide, int32_t low, const std::string* text)
    {
        TMediaList_Ex& r = out_.back();
        if (key_ == "device_id") {
            r.device_id = low;
        } else if (key_ == "video_file_id") {
            r.file_id = low;
        } else if (key_ == "record_file_complete") {
            r.record_complete = wide;
        } else if (key_ == "video_file_leng") {
            r.file_length = wide;
        } else if (key_ == "video_file_name") {
            // A name that is not a string becomes the empty view, which also wipes a name set by
            // an earlier duplicate member.
            const std::string_view name = text ? std::string_view(*text) : std::string_view();
            fit_text(r.file_name, name);
            fit_text(r.file_name2, name);
        }
    }

    std::vector<TMediaList_Ex>& out_;
    const size_t max_records_;
    int64_t depth_ = 0;
    bool top_array_ = false;
    bool member_target_ = false;  // inside an element object that is being kept
    bool capped_ = false;         // an element past the bound was dropped
    std::string key_;
};

}  // namespace

void fit_text(char* field, size_t size, std::string_view text)
{
    if (!field || size == 0)
        return;
    text = text.substr(0, text.find('\0'));  // the host reads up to the first zero byte
    size_t cut = std::min(text.size(), size - 1);
    if (cut < text.size() && is_continuation(static_cast<unsigned char>(text[cut]))) {
        size_t lead = cut;
        // A UTF-8 sequence has at most three continuation bytes, so the walk back towards the lead
        // byte can stop there.
        while (lead > 0 && cut - lead < 3 && is_continuation(static_cast<unsigned char>(text[lead - 1])))
            --lead;
        if (lead > 0) {
            --lead;
            const size_t len = utf8_length(static_cast<unsigned char>(text[lead]));
            // The sequence must be complete in the text and reach across the cut; otherwise the
            // cut stays. With size 4 and the bytes 61 62 E2 82 AC, cut is 3, lead is 2 and len is
            // 3, so cut becomes 2 and only 61 62 is copied.
            bool whole = len > 0 && lead + len > cut && lead + len <= text.size();
            for (size_t i = lead + 1; whole && i < lead + len; ++i)
                whole = is_continuation(static_cast<unsigned char>(text[i]));
            if (whole)
                cut = lead;
        }
    }
    if (cut > 0)  // an empty view may hold no address
        std::memcpy(field, text.data(), cut);
    // size - cut is at least 1, so the terminator is written even when the text fills the field.
    std::memset(field + cut, 0, size - cut);
}

bool parse_json_file_list(std::string_view text, std::vector<TMediaList_Ex>& out, size_t max_records, bool* capped)
{
    out.clear();
    if (capped)
        *capped = false;
    TJson_List_Reader reader(out, max_records);
    bool ok = false;
    try {
        ok = nlohmann::json::sax_parse(text.begin(), text.end(), &reader) && reader.top_is_array();
    } catch (...) {
        ok = false;
    }
    if (!ok)
        out.clear();
    else if (capped)
        *capped = reader.capped();
    return ok;
}

TCam_Lists::TCam_Lists(TList_Event on_event, size_t max_records)
    : on_event_(std::move(on_event)), max_records_(max_records)
{
}

bool TCam_Lists::room(size_t size, bool& reported, const char* list)
{
    if (size < max_records_)
        return true;
    if (!reported) {
        reported = true;
        trace("lists", std::string(list) + " list full at " + std::to_string(max_records_) +
                           " records, further records dropped");
    }
    return false;
}

bool TCam_Lists::HandleMessage(std::string_view word, std::string_view params)
{
    if (same_text(word, "setd_b"))
        BeginDevices();
    else if (same_text(word, "setd"))
        AddDevice(params);
    else if (same_text(word, "setd_e"))
        EndDevices();
    else if (same_text(word, "setfl_b"))
        BeginFiles();
    else if (same_text(word, "setfl"))
        AddFile(params);
    else if (same_text(word, "setfl_e"))
        EndFiles(params);
    else if (same_text(word, "cli_list_clf"))
        JsonFileList(params);
    else
        return false;
    return true;
}

void TCam_Lists::BeginDevices()
{
    devices_ex_.clear();
    devices_capped_ = false;
}

void TCam_Lists::AddDevice(std::string_view params)
{
    if (!room(devices_ex_.size(), devices_capped_, "device"))
        return;
    TCamlist_Ex r{};
    r.cam_id = low32(param_get_int(params, "i"));
    fit_text(r.name, url_decode(param_get_text(params, "n")));
    r.state = low32(param_get_int(params, "s"));
    r.group_id = low32(param_get_int(params, "gid"));
    fit_text(r.group_name, url_decode(param_get_text(params, "gname")));
    devices_ex_.push_back(r);
}

void TCam_Lists::EndDevices()
{
    devices_.assign(devices_ex_.size(), TCamlist{});
    for (size_t i = 0; i < devices_ex_.size(); ++i) {
        devices_[i].cam_id = devices_ex_[i].cam_id;
        // The copy takes the destination's size, so both name fields must have the same length for
        // it to stay inside the source and keep the terminator.
        std::memcpy(devices_[i].name, devices_ex_[i].name, sizeof devices_[i].name);
        devices_[i].state = devices_ex_[i].state;
    }
    // Set after the list is filled, since resizing a vector can move its records. The host
    // receives the address of this cell, not of the records.
    devices_cell_ = devices_.data();
    emit(VIDHUB_EV_DEVICE_LIST, &devices_cell_, devices_.size());
    devices_ex_cell_ = devices_ex_.data();
    emit(VIDHUB_EV_DEVICE_LIST_EX, &devices_ex_cell_, devices_ex_.size());
}

void TCam_Lists::BeginFiles()
{
    TMediaList live{};
    fit_text(live.date, kLiveVideoText);
    files_.assign(1, live);
    files_capped_ = false;
}

void TCam_Lists::AddFile(std::string_view params)
{
    if (!room(files_.size(), files_capped_, "file"))
        return;
    TMediaList r{};
    r.file_id = low32(param_get_int(params, "f"));
    fit_text(r.date, url_decode(param_get_text(params, "d")));
    fit_text(r.name, url_decode(param_get_text(params, "n")));
    r.length = low32(param_get_int(params, "l"));
    files_.push_back(r);
}

void TCam_Lists::EndFiles(std::string_view params)
{
    // The camera id arrives only now and goes into each record, the live one included: after
    // setfl_b and two setfl lines, setfl_e 5 reports three records with cam_id 5. Text that is not
    // a number gives 0.
    const int32_t cam = low32(str_to_int_def(params, 0));
    for (TMediaList& r : files_)
        r.cam_id = cam;
    files_cell_ = files_.data();
    emit(VIDHUB_EV_FILE_LIST, &files_cell_, files_.size());
}

void TCam_Lists::JsonFileList(std::string_view text)
{
    // Built afresh for each message; kept until the next one for its event.
    bool capped = false;
    parse_json_file_list(text, json_files_, max_records_, &capped);
    if (capped)
        trace("lists", "JSON file list full at " + std::to_string(max_records_) + " records, further records dropped");
    emit(VIDHUB_EV_SERVER_FILE_LIST, json_files_.empty() ? nullptr : json_files_.data(), json_files_.size());
}

void TCam_Lists::emit(int32_t code, void* data, size_t count)
{
    // Calling an empty std::function would throw, so without a hook the event is dropped.
    if (on_event_)
        on_event_(code, data, static_cast<int32_t>(std::min<size_t>(count, INT32_MAX)));
}

}  // namespace vh
