#include "record_tree.h"

#include "rec_format.h"
#include "record_set.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cstring>

namespace {

namespace rec = dvr::rec;

constexpr int kLabelChannel = 20; // "CH" + channel in a label
constexpr int kLabelTimeEnd = 8;  // end of the start time in a label

// The name's times and channel can be read (positions count UTF-16 units, as
// the label takes them; Latin-1 keeps one byte per unit).
bool fits_layout(const QString &name)
{
    const QByteArray bytes = name.toLatin1();
    return rec::name_fields_fit(std::string_view(bytes.constData(), size_t(bytes.size())));
}

// Two characters of a time field of the name.
QString pair_at(const QString &name, std::size_t pos, int pair) { return name.mid(qsizetype(pos) + 2 * pair, 2); }

// Octal escapes of the mount table ("\040" for a blank).
QString unescape_mount(const QByteArray &field)
{
    QByteArray out;
    for (int i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size()) {
            bool ok = false;
            const int v = field.mid(i + 1, 3).toInt(&ok, 8);
            if (ok) {
                out.append(char(v));
                i += 3;
                continue;
            }
        }
        out.append(field[i]);
    }
    return QString::fromUtf8(out);
}

// Whole disk of a partition: "sdb1" -> "sdb", "mmcblk0p1" -> "mmcblk0".
bool device_removable(const QString &device, const QString &sys_block)
{
    const QString name = QFileInfo(device).fileName();
    if (name.isEmpty())
        return false;
    auto read_flag = [&](const QString &dev) {
        QFile f(sys_block + '/' + dev + QStringLiteral("/removable"));
        return f.open(QIODevice::ReadOnly) && f.readAll().trimmed() == "1";
    };
    if (read_flag(name))
        return true;
    // A partition's own folder has no "removable"; its disk is the parent.
    const QFileInfo link(sys_block + '/' + name);
    const QString target = link.symLinkTarget();
    if (!target.isEmpty()) {
        const QString parent = QFileInfo(QFileInfo(target).absolutePath()).fileName();
        if (parent != QLatin1String("block") && read_flag(parent))
            return true;
    }
    return false;
}

} // namespace

QString record_label(const QString &name)
{
    if (!fits_layout(name))
        return name;
    return QStringLiteral("%1:%2:%3 - %4:%5:%6 CH%7")
        .arg(pair_at(name, rec::kStartPos, 0), pair_at(name, rec::kStartPos, 1), pair_at(name, rec::kStartPos, 2),
             pair_at(name, rec::kEndPos, 0), pair_at(name, rec::kEndPos, 1), pair_at(name, rec::kEndPos, 2),
             name.mid(qsizetype(rec::kChannelPos), 1));
}

int record_compare(const QString &a, const QString &b)
{
    auto key = [](const QString &label) {
        QByteArray k = label.toUtf8();
        if (k.size() > kLabelChannel) {
            // Moving the tail (with its end) over the time span: "08:00:00CH1".
            k = k.left(kLabelTimeEnd) + k.mid(kLabelChannel, 3);
        }
        return k;
    };
    const QByteArray ka = key(a), kb = key(b);
    const int n = std::min(ka.size(), kb.size());
    const int c = std::memcmp(ka.constData(), kb.constData(), size_t(n));
    if (c != 0)
        return c < 0 ? -1 : 1;
    return ka.size() == kb.size() ? 0 : (ka.size() < kb.size() ? -1 : 1);
}

QList<TRecordEntry> list_records(const QString &folder)
{
    QList<TRecordEntry> out;
    const QDir dir(folder);
    const QStringList names = dir.entryList({QStringLiteral("*.h264")}, QDir::Files | QDir::Hidden, QDir::Name);
    for (const QString &n : names) {
        const QByteArray base = QFile::encodeName(n.left(n.lastIndexOf('.')));
        if (!rec::base_name_fits(std::string_view(base.constData(), size_t(base.size()))))
            continue; // not a recording's name: command 1 would refuse it
        out.append({record_label(n), n, !record_looks_recorded(dir.filePath(n))});
    }
    std::stable_sort(out.begin(), out.end(),
                     [](const TRecordEntry &x, const TRecordEntry &y) { return record_compare(x.label, y.label) < 0; });
    return out;
}

QString root_label(const QString &folder)
{
    QString f = folder;
    while (f.size() > 1 && (f.endsWith('/') || f.endsWith('\\')))
        f.chop(1);
    const int cut = std::max(f.lastIndexOf('/'), f.lastIndexOf('\\'));
    return cut < 0 ? f : f.mid(cut);
}

QString find_removable_mount(const QString &mounts, const QString &sys_block)
{
    QFile f(mounts);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QList<QByteArray> lines = f.readAll().split('\n');
    for (const QByteArray &line : lines) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        const QString device = unescape_mount(fields[0]);
        const QString point = unescape_mount(fields[1]);
        const bool under_media = point.startsWith(QLatin1String("/media/")) ||
                                 point.startsWith(QLatin1String("/run/media/"));
        if (under_media || (device.startsWith('/') && device_removable(device, sys_block)))
            return point;
    }
    return {};
}
