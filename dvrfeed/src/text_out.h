// Appends parameter-string fields to a fixed buffer without printf: reports
// are built for every frame, so they must cost little. Output matches the
// printf formats ("%d", "%lld", "%.18f") byte for byte.
#pragma once

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace dvr::feed {

class TextOut {
public:
    TextOut(char *buf, std::size_t size) : p_(buf), end_(buf + size - 1) { *p_ = 0; }

    TextOut &text(std::string_view s)
    {
        const std::size_t n = std::min<std::size_t>(s.size(), static_cast<std::size_t>(end_ - p_));
        std::memcpy(p_, s.data(), n);
        p_ += n;
        *p_ = 0;
        return *this;
    }
    TextOut &integer(long long v)
    {
        const auto r = std::to_chars(p_, end_, v);
        if (r.ec == std::errc())
            p_ = r.ptr;
        *p_ = 0;
        return *this;
    }
    // printf "%.18f"
    TextOut &fixed18(double v)
    {
        if (v == 0.0 && !std::signbit(v))
            return text("0.000000000000000000");
        const auto r = std::to_chars(p_, end_, v, std::chars_format::fixed, 18);
        if (r.ec == std::errc())
            p_ = r.ptr;
        *p_ = 0;
        return *this;
    }
    // "%02d"
    TextOut &two_digits(int v)
    {
        if (v >= 0 && v < 10)
            text("0");
        return integer(v);
    }
    std::size_t length(const char *start) const { return static_cast<std::size_t>(p_ - start); }

private:
    char *p_;
    char *end_;
};

} // namespace dvr::feed
