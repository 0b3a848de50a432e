/*
 * Draws progress as a bar redrawn over itself or as plain lines; shown_ carries the last
 * percentage between calls, so a repeated value prints nothing.
 */
#include "progress_bar.h"

namespace hubcli {

ProgressBar::ProgressBar(std::string label, std::ostream &out, bool terminal)
    : label_(std::move(label)), out_(out), terminal_(terminal)
{
}

ProgressBar::~ProgressBar()
{
    if (terminal_ && shown_ >= 0)
        out_ << '\n' << std::flush;
}

void ProgressBar::Show(int percent)
{
    percent = percent < 0 ? 0 : percent > 100 ? 100 : percent;
    if (terminal_) {
        if (percent == shown_)
            return;
        // The division rounds down, so 99 % fills 39 of the 40 cells and only 100 % fills the bar.
        const int filled = percent * kWidth / 100;
        out_ << '\r' << label_ << " [" << std::string(size_t(filled), '#') << std::string(size_t(kWidth - filled), ' ')
             << "] " << percent << " %" << std::flush;
    } else {
        // One line when a new tenth is reached, however many were passed.
        if (shown_ >= 0 && percent / 10 <= shown_ / 10)
            return;
        out_ << label_ << ": " << percent / 10 * 10 << " %\n" << std::flush;
    }
    shown_ = percent;
}

} // namespace hubcli
