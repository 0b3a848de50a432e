/*
 * Shows what one exporter object reports and writes no package itself. The constructor ties the
 * exporter's signals to the handlers; show_started puts the window into its busy state, progress
 * moves the bar, and a finished, failed or cancelled report leaves a closing text. show_started
 * has to run before the reports of an export, because it sets the language the handlers use.
 */
#include "_form_export.h"

#include "evidence_export.h"

#include <QDesktopServices>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QUrl>
#include <QVBoxLayout>

namespace {
QString pick(bool chinese, const char *english, const char *zh)
{
    return chinese ? QString::fromUtf8(zh) : QString::fromUtf8(english);
}
} // namespace

TForm_export::TForm_export(TEvidenceExport *exporter, QWidget *parent) : QWidget(parent, Qt::Tool), exporter_(exporter)
{
    setObjectName(QStringLiteral("Form_export"));
    resize(520, 150);
    auto *layout = new QVBoxLayout(this);
    label_ = new QLabel(this);
    label_->setObjectName(QStringLiteral("Label_export"));
    label_->setWordWrap(true);
    folder_label_ = new QLabel(this);
    folder_label_->setObjectName(QStringLiteral("Label_export_folder"));
    folder_label_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    folder_label_->setWordWrap(true);
    bar_ = new QProgressBar(this);
    bar_->setObjectName(QStringLiteral("ProgressBar_export"));
    auto *buttons = new QHBoxLayout;
    cancel_ = new QPushButton(this);
    cancel_->setObjectName(QStringLiteral("Button_export_cancel"));
    open_ = new QPushButton(this);
    open_->setObjectName(QStringLiteral("Button_export_open"));
    buttons->addStretch();
    buttons->addWidget(open_);
    buttons->addWidget(cancel_);
    layout->addWidget(label_);
    layout->addWidget(bar_);
    layout->addWidget(folder_label_);
    layout->addLayout(buttons);
    connect(exporter_, &TEvidenceExport::progress, this, &TForm_export::exporter_progress);
    connect(exporter_, &TEvidenceExport::finished, this, &TForm_export::exporter_finished);
    connect(exporter_, &TEvidenceExport::failed, this, &TForm_export::exporter_failed);
    connect(exporter_, &TEvidenceExport::cancelled, this, &TForm_export::exporter_cancelled);
    // The click asks the exporter for its state instead of trusting the caption: a running export
    // is told to cancel and the window stays open for its report, otherwise the window just hides.
    connect(cancel_, &QPushButton::clicked, this, [this] {
        if (exporter_->running())
            exporter_->cancel();
        else
            hide();
    });
    connect(open_, &QPushButton::clicked, this, &TForm_export::open_clicked);
}

void TForm_export::show_started(const QString &folder, bool chinese)
{
    // Kept because the exporter's reports carry no language.
    chinese_ = chinese;
    folder_ = folder;
    setWindowTitle(pick(chinese, "Export evidence", "导出证据"));
    label_->setText(pick(chinese, "Writing the evidence package…", "正在写入证据包…"));
    folder_label_->setText(QDir::toNativeSeparators(folder));
    bar_->setRange(0, 0); // busy until the first progress
    bar_->setValue(0);
    cancel_->setText(pick(chinese, "Cancel", "取消"));
    open_->setText(pick(chinese, "Open folder", "打开文件夹"));
    // Only exporter_finished shows this button again, so a failed or cancelled export offers no
    // folder to open.
    open_->hide();
    show();
    raise();
}

void TForm_export::exporter_progress(int done, int total)
{
    // A total of 0 would give the range 0 to 0, which Qt draws as a busy bar; the floor of 1 makes
    // it an empty bar. QProgressBar ignores a value outside its range, so 7 done of 5 is held at
    // 5.
    bar_->setRange(0, std::max(total, 1));
    bar_->setValue(std::min(done, total));
}

void TForm_export::exporter_finished(const QString &folder, const QString &summary)
{
    // The folder named by the report replaces the one given at the start, so the label and
    // open_clicked agree.
    folder_ = folder;
    // Range 0 to 1 with value 1 draws a full bar even if no progress came and the bar was still
    // busy.
    bar_->setRange(0, 1);
    bar_->setValue(1);
    label_->setText(pick(chinese_, "The evidence package is complete: ", "证据包已完成：") + summary);
    folder_label_->setText(QDir::toNativeSeparators(folder));
    cancel_->setText(pick(chinese_, "Close", "关闭"));
    open_->show();
}

void TForm_export::exporter_failed(const QString &why)
{
    bar_->setRange(0, 1);
    bar_->setValue(0);
    label_->setText(pick(chinese_, "The evidence package could not be written: ", "证据包无法写入：") + why);
    cancel_->setText(pick(chinese_, "Close", "关闭"));
}

void TForm_export::exporter_cancelled()
{
    bar_->setRange(0, 1);
    bar_->setValue(0);
    label_->setText(
        pick(chinese_, "Export cancelled; nothing of the package was kept.", "导出已取消，未保留任何文件。"));
    cancel_->setText(pick(chinese_, "Close", "关闭"));
}

void TForm_export::open_clicked() { QDesktopServices::openUrl(QUrl::fromLocalFile(folder_)); }
