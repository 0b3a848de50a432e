#include "downloads_panel.h"

#include "hub_downloads.h"

#include <QFileInfo>
#include <QHeaderView>
#include <QProgressBar>
#include <QTableWidget>
#include <QVBoxLayout>

TDownloadsPanel::TDownloadsPanel(THubDownloads &downloads, QWidget *parent)
    : QWidget(parent), downloads_(downloads), table_(new QTableWidget(0, kColumns, this))
{
    table_->setHorizontalHeaderLabels({tr("File"), tr("Progress"), tr("Speed"), tr("Target")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setColumnWidth(kProgress, 160);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(table_);
    connect(&downloads_, &THubDownloads::row_added, this, &TDownloadsPanel::add_row);
    connect(&downloads_, &THubDownloads::row_changed, this, &TDownloadsPanel::update_row);
    // Downloads that began before the panel existed sent their signal to nobody here, so their
    // rows are added by hand.
    for (int i = 0; i < downloads_.rows().size(); ++i)
        add_row(i);
}

QProgressBar *TDownloadsPanel::progress(int row) const
{
    return qobject_cast<QProgressBar *>(table_->cellWidget(row, kProgress));
}

void TDownloadsPanel::add_row(int row)
{
    // The count comes from the list, so adding the first of three existing rows already makes all
    // three; each gets its cells in its own call.
    table_->setRowCount(int(downloads_.rows().size()));
    for (int c = 0; c < kColumns; ++c)
        if (c != kProgress)
            table_->setItem(row, c, new QTableWidgetItem);
    auto *bar = new QProgressBar(table_);
    bar->setRange(0, 100);
    table_->setCellWidget(row, kProgress, bar);
    // Comes after the items and the bar are in place, because update_row uses them without a null
    // test.
    update_row(row);
    table_->resizeColumnToContents(kFile);
}

void TDownloadsPanel::update_row(int row)
{
    if (row < 0 || row >= downloads_.rows().size() || row >= table_->rowCount())
        return;
    const THubDownload &d = downloads_.rows()[row];
    table_->item(row, kFile)->setText(QFileInfo(d.target).fileName());
    progress(row)->setValue(d.percent);
    // Bytes per millisecond are about kilobytes per second.
    QTableWidgetItem *const speed = table_->item(row, kSpeed);
    speed->setText(!d.error.isEmpty() ? tr("failed: %1").arg(d.error)
                   : !d.reported      ? tr("waiting")
                   : d.percent >= 100 ? tr("done")
                                      : tr("%1 KB/s").arg(d.speed));
    speed->setToolTip(d.error);
    table_->item(row, kTarget)->setText(d.target);
}
