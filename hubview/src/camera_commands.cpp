/*
 * Builds the comma-terminated "key=value" texts for the core, and picks ids and file names to go
 * with them. The functions keep no state, and store_text reports a record it cannot express by
 * returning an empty text.
 */
#include "camera_commands.h"

#include "core_text.h"
#include "vidhub.h"

#include <algorithm>

namespace hubcmd {

QByteArray cam_text(int cam_id) { return "cam_id=" + QByteArray::number(cam_id) + ','; }

QByteArray stream_text(int cam_id, int file_id)
{
    return cam_text(cam_id) + "file_id=" + QByteArray::number(file_id) + ',';
}

bool fits_field(const QString &value)
{
    return !value.contains(QLatin1Char(',')) && !value.contains(QLatin1Char('=')) &&
           !value.contains(QLatin1Char('\n')) && !value.contains(QLatin1Char('\r'));
}

QByteArray store_text(const THubStoredCamera &c)
{
    if (c.cam_id < kFirstStoredId || c.cam_id > kLastStoredId || c.address.trimmed().isEmpty())
        return {};
    // One bad field rejects the whole record, so no partly filled command is built.
    for (const QString *f : {&c.title, &c.address, &c.user, &c.password})
        if (!fits_field(*f))
            return {};
    return cam_text(c.cam_id) + "cam_title=" + c.title.toUtf8() + ",cam_ip=" + c.address.trimmed().toUtf8() +
           ",cam_user=" + c.user.toUtf8() + ",cam_pass=" + c.password.toUtf8() + ',';
}

int next_stored_id(const QList<THubCamera> &stored)
{
    // Starting one below the range makes an empty list yield the first id, 90000000.
    int last = kFirstStoredId - 1;
    for (const THubCamera &c : stored)
        last = std::max(last, c.cam_id);
    // Gaps lower down stay unused while the top is free: with 90000000 and 90000005 stored, the
    // next is 90000006.
    if (last < kLastStoredId)
        return last + 1;
    // The top is taken: the lowest gap.
    for (int id = kFirstStoredId; id <= kLastStoredId; ++id)
        if (std::none_of(stored.begin(), stored.end(), [id](const THubCamera &c) { return c.cam_id == id; }))
            return id;
    return 0;
}

bool is_camera_control(int code)
{
    // The codes form two runs, so both tests depend on the numeric order of these constants.
    return (code >= VIDHUB_CMD_CAM_SR_UP && code <= VIDHUB_CMD_CAM_SCAN) ||
           (code >= VIDHUB_CMD_CAM_SL_DOWN && code <= VIDHUB_CMD_CAM_SA_UP);
}

QByteArray snapshot_upload_text(int cam_id, const QString &file)
{
    // The path is encoded because a comma or an equals sign in it would break the text apart.
    return "file=" + core_url_encode(file) + ',' + cam_text(cam_id) + "del_bmp_while_done=0,";
}

QByteArray record_text(int cam_id, const QString &file)
{
    if (file.isEmpty())
        return stream_text(cam_id) + "enabled=0,";
    return stream_text(cam_id) + "saveto=" + core_url_encode(file) + ",enabled=1,";
}

QString media_file_name(const QString &title, int cam_id, const QDateTime &when, const QString &ext)
{
    QString safe = title;
    // Letters of any script stay, while dots, slashes and blanks go: "Gate 2/N" becomes
    // "Gate_2_N".
    for (QChar &ch : safe)
        if (!ch.isLetterOrNumber() && ch != QLatin1Char('-'))
            ch = QLatin1Char('_');
    return QStringLiteral("%1_%2_%3.%4")
        .arg(safe, QString::number(cam_id), when.toString(QStringLiteral("yyyyMMdd-HHmmss-zzz")), ext);
}

} // namespace hubcmd
