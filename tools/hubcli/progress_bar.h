// The progress of a download on stderr: a bar redrawn in place on a
// terminal, else (a log, a pipe) one line for each tenth reached.
#ifndef HUBCLI_PROGRESS_BAR_H
#define HUBCLI_PROGRESS_BAR_H

#include <ostream>
#include <string>

namespace hubcli {

class ProgressBar {
public:
    ProgressBar(std::string label, std::ostream &out, bool terminal);
    ~ProgressBar(); // ends the bar's line on a terminal
    ProgressBar(const ProgressBar &) = delete;
    ProgressBar &operator=(const ProgressBar &) = delete;

    // percent is clamped to 0..100.
    void Show(int percent);

private:
    static constexpr int kWidth = 40;
    std::string label_;
    std::ostream &out_;
    bool terminal_;
    int shown_ = -1; // the last percent shown, -1 before the first
};

} // namespace hubcli

#endif
