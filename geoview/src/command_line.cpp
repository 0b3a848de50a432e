/*
 * Turns the program's arguments into checked start values, and an instance name into a lock file
 * name. The arguments are joined into one quoted text and split back into words, so joining and
 * splitting must keep to the same quoting rule. The words are then checked in turn, and the first
 * failing check decides the error text. Nothing is remembered between calls.
 */
#include "command_line.h"

#include <algorithm>
#include <cctype>

#include <cerrno>
#include <cstdlib>

namespace geoview {

namespace {

bool is_separator(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool is_name_char(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
}

} // namespace

std::vector<std::string> split_command_line(std::string_view text)
{
    std::vector<std::string> words;
    size_t i = 0;
    while (true) {
        while (i < text.size() && is_separator(text[i]))
            ++i;
        if (i >= text.size())
            break;
        std::string word;
        bool quoted = false;
        // Quotes only switch the state and are not copied: a"b c"d gives the single word ab cd,
        // and "" alone gives an empty word. A quote left open runs to the end of the text.
        for (; i < text.size() && (quoted || !is_separator(text[i])); ++i) {
            if (text[i] == '"')
                quoted = !quoted;
            else
                word += text[i];
        }
        words.push_back(std::move(word));
    }
    return words;
}

std::string join_command_line(const std::vector<std::string> &args)
{
    std::string text;
    for (const std::string &arg : args) {
        if (!text.empty())
            text += ' ';
        // Even an empty argument is quoted, so it keeps its place and the word count stays right.
        text += '"';
        for (char c : arg)
            if (c != '"')
                text += c;
        text += '"';
    }
    return text;
}

std::optional<Start_params> parse_start_params(const std::vector<std::string> &words, std::string *error)
{
    auto fail = [error](const char *why) -> std::optional<Start_params> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (words.size() != 3 && words.size() != 5)
        return fail("expected three words: instance name, language word, port number (then answer port and token)");
    Start_params params;
    params.instance = words[0];
    params.language = words[1];
    if (params.language.empty())
        return fail("the language word is empty");
    for (char c : params.language)
        if (!is_name_char(c))
            return fail("the language word may hold only letters, digits, '-' and '_'");
    // Leading decimal number as the C library reads it; no digits gives 0.
    errno = 0;
    // strtoll leaves errno alone on success, so the reset above keeps an older ERANGE from
    // refusing a good number. 5000x reads as 5000.
    const long long port = std::strtoll(words[2].c_str(), nullptr, 10);
    if (errno == ERANGE || port < 0 || port > 65535)
        return fail("the port number lies outside 0..65535");
    params.port = static_cast<int>(port);
    if (words.size() == 5) {
        const std::string &answer = words[3], &token = words[4];
        // The length and digit tests must come first: stoi then sees one to five digits and can
        // neither throw nor overflow.
        if (answer.empty() || answer.size() > 5 ||
            !std::all_of(answer.begin(), answer.end(), [](char c) { return c >= '0' && c <= '9'; }) ||
            std::stoi(answer) < 1 || std::stoi(answer) > 65535)
            return fail("the answer port lies outside 1..65535");
        if (token.empty() || token.size() > kMaxToken || !std::all_of(token.begin(), token.end(), [](char c) {
                return std::isalnum(static_cast<unsigned char>(c));
            }))
            return fail("the token may hold only 1 to 64 letters and digits");
        params.answer_port = std::stoi(answer);
        params.token = token;
    }
    return params;
}

std::string lock_file_name(std::string_view instance)
{
    std::string name;
    // a/b gives a_b.lock, so the name cannot lead into another folder; an empty instance gives
    // just .lock.
    for (char c : instance)
        name += is_name_char(c) ? c : '_';
    return name + ".lock";
}

} // namespace geoview
