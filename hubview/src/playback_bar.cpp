/*
 * Turns the operator's clicks into signals and shows the state that the owner feeds back; it holds
 * no link to a session or a stream. set_file() comes first: it names the file, enables what can be
 * used and resets every control, without sending any of that out as a request. After it the owner
 * calls set_percent() again and again, and the lag text given to set_lagging() is shown along with
 * the position.
 */
#include "playback_bar.h"

#include "seek_slider.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QToolButton>

TPlaybackBar::TPlaybackBar(QWidget *parent)
    : QWidget(parent), title_(new QLabel(this)), pause_(new QToolButton(this)), prev_(new QToolButton(this)),
      next_(new QToolButton(this)), speed_(new QComboBox(this)), slider_(new TSeekSlider(this)),
      state_(new QLabel(this))
{
    pause_->setText(tr("Pause"));
    pause_->setCheckable(true);
    prev_->setText(tr("Previous file"));
    next_->setText(tr("Next file"));
    // The core's speed codes: n times faster, or one picture every n frame times.
    const std::pair<const char *, int> speeds[] = {{"1/4×", -4}, {"1/2×", -2}, {"1×", 1},  {"2×", 2},
                                                   {"4×", 4},    {"8×", 8},    {"16×", 16}};
    // The code travels as the item's data, so the order and wording of the entries may change;
    // only index 2, the 1× entry, is relied on here and in set_file().
    for (const auto &[text, code] : speeds)
        speed_->addItem(QString::fromUtf8(text), code);
    speed_->setCurrentIndex(2);
    slider_->setRange(0, 100);
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(title_);
    layout->addWidget(prev_);
    layout->addWidget(pause_);
    layout->addWidget(next_);
    layout->addWidget(speed_);
    layout->addWidget(slider_, 1);
    layout->addWidget(state_);
    set_file(0, 0, 0, QString());

    connect(pause_, &QToolButton::toggled, this, [this](bool on) {
        pause_->setText(on ? tr("Resume") : tr("Pause"));
        emit pause_toggled(on);
    });
    connect(prev_, &QToolButton::clicked, this, [this] { emit step_requested(-1); });
    connect(next_, &QToolButton::clicked, this, [this] { emit step_requested(1); });
    // activated fires for the operator's choice only, not for setCurrentIndex(), so the reset to
    // 1× in set_file() asks for no speed change.
    connect(speed_, &QComboBox::activated, this, [this] { emit speed_chosen(speed_->currentData().toInt()); });
    // Fires once, when the drag ends, so dragging across the file makes one seek instead of one
    // per step.
    connect(slider_, &QSlider::sliderReleased, this, [this] { emit seek_requested(slider_->seconds_at(slider_->value())); });
    connect(slider_, &TSeekSlider::groove_clicked, this,
            [this](int value) { emit seek_requested(slider_->seconds_at(value)); });
}

void TPlaybackBar::set_file(int cam_id, int file_id, int length, const QString &title)
{
    cam_id_ = cam_id;
    file_id_ = file_id;
    length_ = length;
    slider_->set_length(length);
    title_->setText(file_id ? title : tr("no recording selected"));
    const bool on = file_id != 0;
    for (QWidget *w : {static_cast<QWidget *>(pause_), static_cast<QWidget *>(prev_), static_cast<QWidget *>(next_),
                       static_cast<QWidget *>(speed_)})
        w->setEnabled(on);
    // A file whose end time was never written has no length to seek in.
    slider_->setEnabled(on && length > 0);
    slider_->setToolTip(on && length <= 0 ? tr("The file's length is not known: no seeking.") : QString());
    // Unchecking the button would emit toggled and so send a resume for the new file. The blocker
    // also silences the handler that changes the button's text, which is why the text is set by
    // hand.
    const QSignalBlocker block(pause_);
    pause_->setChecked(false);
    pause_->setText(tr("Pause"));
    speed_->setCurrentIndex(2);
    slider_->setValue(0);
    state_->clear();
    lagging_.clear();
}

void TPlaybackBar::set_percent(int percent)
{
    if (!slider_->isSliderDown())
        slider_->setValue(percent);
    if (file_id_ && length_ > 0) {
        // The product is taken in 64 bits, and the division drops the fraction: 45 percent of 3600
        // s is 1620 s, 50 percent of 125 s is 62 s.
        const int at = int(qint64(percent) * length_ / 100);
        QString text = QStringLiteral("%1 / %2").arg(hub_clock_text(at), hub_clock_text(length_));
        if (!lagging_.isEmpty())
            text += QStringLiteral(" · ") + lagging_;
        state_->setText(text);
    }
}

void TPlaybackBar::set_lagging(const QString &text)
{
    // Only stored; the label takes it up at the next set_percent() of a file with a known length.
    lagging_ = text;
}

void TPlaybackBar::set_ended() { state_->setText(tr("end")); }

bool TPlaybackBar::paused() const { return pause_->isChecked(); }

QString TPlaybackBar::state_text() const { return state_->text(); }
