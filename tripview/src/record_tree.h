// The record tree's contents: which files of a folder it lists, their labels,
// their order, and where the removable disk is mounted. No widgets here.
#pragma once

#include <QList>
#include <QString>

struct TRecordEntry {
    QString label;        // "08:00:00 - 09:00:00 CH1"
    QString name;         // file name without folder, the node's data
    bool damaged = false; // no video chunk where a recording has its first
};

// Label of a file node: "%s:%s:%s - %s:%s:%s CH%c" from name positions 7-8,
// 9-10, 11-12, 14-15, 16-17, 18-19 and 21. A name too short for the layout
// is shown as it is instead of reading past its end.
QString record_label(const QString &name);

// Tree order: both labels with "CH" and the channel moved from offset 20 to
// offset 8 ("08:00:00CH1"), compared byte by byte: -1, 0 or 1.
int record_compare(const QString &a, const QString &b);

// The "*.h264" files of `folder` (not recursive) whose names fit the
// recording layout, as nodes in tree order; those whose start holds no video
// chunk are marked damaged.
QList<TRecordEntry> list_records(const QString &folder);

// Label of the root node: the folder's text from its last separator on
// ("/rec" for "/data/rec").
QString root_label(const QString &folder);

// Mount point of the removable disk: the first mounted file system in
// `mounts` (the /proc/self/mounts format) whose block device is removable
// according to `sys_block` (/sys/class/block/<dev>/removable is 1) or that is
// mounted under /media or /run/media. Empty when there is none.
QString find_removable_mount(const QString &mounts = QStringLiteral("/proc/self/mounts"),
                             const QString &sys_block = QStringLiteral("/sys/class/block"));
