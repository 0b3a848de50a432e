/*
 * Keeps the two lists of one camera apart and rebuilds the whole table from both whenever either
 * changes. Each change goes through fill(), which merges the lists into rows_, writes one table
 * row per entry and then emits rows_changed(). The table's current row is used directly as an
 * index into rows_, so the two must stay in the same order. Playing and downloading are only
 * requested by signal; the receiver reports a refusal through show_message().
 */
#include "recordings_panel.h"

#include "hub_downloads.h"

#include <QDir>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {

// Minutes are not folded into hours: 125 s reads "2:05" and 3725 s reads "62:05". Zero or less
// reads as an open recording.
QString length_text(int seconds)
{
    if (seconds <= 0)
        return TRecordingsPanel::tr("open");
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

// A negative size leaves the cell blank. Below 1048576 bytes the text is in KiB, so 1536 gives
// "1.5 KiB"; from there on it is in MiB.
QString size_text(qint64 bytes)
{
    if (bytes < 0)
        return {};
    if (bytes < 1024 * 1024)
        return TRecordingsPanel::tr("%1 KiB").arg(double(bytes) / 1024, 0, 'f', 1);
    return TRecordingsPanel::tr("%1 MiB").arg(double(bytes) / (1024 * 1024), 0, 'f', 1);
}

} // namespace

TRecordingsPanel::TRecordingsPanel(QWidget *parent)
    : QWidget(parent), title_(new QLabel(this)), table_(new QTableWidget(0, kColumns, this)),
      folder_(new QLineEdit(this)), message_(new QLabel(this)), play_(new QPushButton(tr("Play"), this)),
      download_(new QPushButton(tr("Download"), this)), download_named_(new QPushButton(tr("Download by name"), this))
{
    table_->setHorizontalHeaderLabels({tr("Start"), tr("Length"), tr("Size"), tr("File"), tr("Name"), tr("Source")});
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    folder_->setPlaceholderText(tr("Download folder"));
    folder_->setText(QDir::home().filePath(QStringLiteral("Downloads")));
    // A folder corrected after a refusal clears the refusal's text (checked
    // when the editing ends: the check makes a missing folder).
    connect(folder_, &QLineEdit::editingFinished, this, [this] {
        // The flag is tested first, so the folder is checked, and perhaps made, only while a
        // folder refusal is shown; other messages stay.
        if (folder_message_ && hub_folder_problem(folder()).isEmpty())
            show_message(QString());
    });
    message_->setWordWrap(true);
    message_->setStyleSheet(QStringLiteral("color: darkred;"));
    auto *refresh = new QPushButton(tr("Refresh"), this);

    auto *buttons = new QHBoxLayout;
    buttons->addWidget(refresh);
    buttons->addWidget(play_);
    buttons->addWidget(download_);
    buttons->addWidget(download_named_);
    buttons->addStretch(1);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(title_);
    layout->addWidget(table_, 1);
    layout->addLayout(buttons);
    layout->addWidget(folder_);
    layout->addWidget(message_);
    // Gives the empty panel its title and disabled buttons. It runs fill(), so the table and the
    // buttons must exist by now.
    set_camera(0, QString());

    connect(refresh, &QPushButton::clicked, this, [this] {
        if (cam_id_)
            emit refresh_requested(cam_id_);
    });
    connect(play_, &QPushButton::clicked, this, [this] {
        THubRecording rec;
        if (selected(rec))
            emit play_requested(rec);
    });
    // Goes through the button, so a double click obeys its enabled state and takes the same path
    // as Play.
    connect(table_, &QTableWidget::cellDoubleClicked, this, [this] { play_->click(); });
    connect(download_, &QPushButton::clicked, this, [this] { request(false); });
    connect(download_named_, &QPushButton::clicked, this, [this] { request(true); });
}

void TRecordingsPanel::set_camera(int cam_id, const QString &title)
{
    cam_id_ = cam_id;
    // Both lists go at once, or the old camera's files would be merged with the new camera's list
    // until the second answer came.
    files_.clear();
    server_files_.clear();
    title_->setText(cam_id ? tr("Recordings of %1").arg(title) : tr("Choose a camera in the tree."));
    show_message(QString());
    fill();
}

void TRecordingsPanel::set_files(int cam_id, const QList<THubFile> &files)
{
    // An answer for a camera left in the meantime is dropped.
    if (cam_id != cam_id_)
        return;
    files_ = files;
    fill();
}

void TRecordingsPanel::set_server_files(const QList<THubServerFile> &files)
{
    server_files_ = files;
    fill();
}

void TRecordingsPanel::fill()
{
    // The selection is carried over by row number, not by file id, and is lost when the new table
    // is shorter.
    const int keep = table_->currentRow();
    rows_ = merge_recordings(cam_id_, files_, server_files_);
    table_->setRowCount(int(rows_.size()));
    for (int i = 0; i < rows_.size(); ++i) {
        const THubRecording &r = rows_[i];
        const QString source = r.in_list && r.in_json ? tr("both") : r.in_list ? tr("file list") : tr("server list");
        const QStringList cells{r.start,
                                r.in_list ? length_text(r.length) : QString(),
                                size_text(r.size),
                                QString::number(r.file_id),
                                r.name,
                                source};
        for (int c = 0; c < kColumns; ++c)
            table_->setItem(i, c, new QTableWidgetItem(cells[c]));
    }
    table_->resizeColumnsToContents();
    if (keep >= 0 && keep < rows_.size())
        select_row(keep);
    const bool any = !rows_.isEmpty();
    play_->setEnabled(any);
    download_->setEnabled(any);
    download_named_->setEnabled(any);
    emit rows_changed();
}

bool TRecordingsPanel::selected(THubRecording &out) const
{
    // The row is -1 when nothing is current. On false `out` is left as it was.
    const int row = table_->currentRow();
    if (row < 0 || row >= rows_.size())
        return false;
    out = rows_[row];
    return true;
}

void TRecordingsPanel::select_row(int row) { table_->selectRow(row); }

QString TRecordingsPanel::folder() const { return folder_->text().trimmed(); }

void TRecordingsPanel::set_folder(const QString &folder) { folder_->setText(folder); }

void TRecordingsPanel::show_message(const QString &text, bool about_folder)
{
    message_->setText(text);
    // An empty text always resets the flag, so clearing the line also forgets that it was about
    // the folder.
    folder_message_ = about_folder && !text.isEmpty();
}

QString TRecordingsPanel::message() const { return message_->text(); }

void TRecordingsPanel::request(bool by_name)
{
    THubRecording rec;
    if (!selected(rec)) {
        show_message(tr("Choose a recording first."));
        return;
    }
    // Cleared before the signal, not after: a directly connected receiver writes its refusal while
    // emit runs, and a later clearing would wipe it out.
    show_message(QString());
    emit download_requested(rec, by_name, folder());
}
