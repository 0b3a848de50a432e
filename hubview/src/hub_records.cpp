#include "hub_records.h"

#include "paramstr.h"
#include "vidhub.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace {

QString field_text(const char *text, size_t size) { return QString::fromUtf8(text, qsizetype(strnlen(text, size))); }

QByteArray event_text(const void *data, int len)
{
    if (!data || len <= 0)
        return {};
    // The texts end within len; a terminator inside ends them early.
    const auto *p = static_cast<const char *>(data);
    return QByteArray(p, qsizetype(strnlen(p, size_t(len))));
}

} // namespace

int hub_param_int(const QByteArray &text, const char *key) { return param_get_int(text.constData(), key); }

QString hub_param_decoded(const QByteArray &text, const char *key)
{
    std::vector<char> raw(size_t(text.size()) + 1), plain(size_t(text.size()) + 1);
    if (!param_get_text(text.constData(), key, ',', raw.data(), raw.size()))
        return {};
    url_form_decode(raw.data(), plain.data(), plain.size());
    return QString::fromUtf8(plain.data());
}

QByteArray hub_url_encode(const QString &text)
{
    const QByteArray in = text.toUtf8();
    // At most three bytes out for every byte in.
    std::vector<char> out(size_t(in.size()) * 3 + 1);
    const size_t n = url_form_encode(in.constData(), out.data(), out.size());
    return QByteArray(out.data(), qsizetype(n));
}

bool read_record_event(int code, const void *data, int len, THubRecordEvent &out)
{
    out.code = code;
    switch (code) {
    case VIDHUB_EV_FILE_LIST: {
        const auto *first = data ? *static_cast<const TMediaList *const *>(data) : nullptr;
        for (int i = 0; first && i < len; ++i) {
            const TMediaList &r = first[i];
            out.list_cam_id = r.cam_id;
            if (r.file_id == 0) // the live video record
                continue;
            out.files.append(THubFile{r.cam_id, r.file_id, field_text(r.date, sizeof r.date),
                                      field_text(r.name, sizeof r.name), r.length});
        }
        return true;
    }
    case VIDHUB_EV_SERVER_FILE_LIST: {
        const auto *first = static_cast<const TMediaList_Ex *>(data);
        for (int i = 0; first && i < len; ++i) {
            const TMediaList_Ex &r = first[i];
            out.server_files.append(THubServerFile{r.device_id, r.file_id, field_text(r.file_name, sizeof r.file_name),
                                                   r.record_complete != 0, r.file_length});
        }
        return true;
    }
    case VIDHUB_EV_DOWNLOAD_PROGRESS: {
        const QByteArray text = event_text(data, len);
        THubProgress &p = out.progress;
        p.saveto = hub_param_decoded(text, "saveto");
        p.fname = hub_param_decoded(text, "fname");
        p.cam_id = hub_param_int(text, "cam_id");
        p.file_id = hub_param_int(text, "file_id");
        p.percent = hub_param_int(text, "percent");
        p.speed = hub_param_int(text, "speed");
        return true;
    }
    case VIDHUB_EV_STREAM_ACCEPTED:
    case VIDHUB_EV_STREAM_END: {
        // The end of a file switch past the first or last file says
        // "old_file_id=" too; both name the same file.
        const QByteArray text = event_text(data, len);
        out.cam_id = hub_param_int(text, "cam_id");
        out.file_id = hub_param_int(text, "file_id");
        return true;
    }
    case VIDHUB_EV_NEXT_FILE: {
        const QByteArray text = event_text(data, len);
        out.cam_id = hub_param_int(text, "cam_id");
        out.file_id = hub_param_int(text, "old_file_id");
        out.new_file_id = hub_param_int(text, "new_file_id");
        return true;
    }
    }
    return false;
}

QList<THubRecording> merge_recordings(int cam_id, const QList<THubFile> &files,
                                      const QList<THubServerFile> &server_files)
{
    QList<THubRecording> rows;
    for (const THubFile &f : files)
        if (f.cam_id == cam_id)
            rows.append(THubRecording{cam_id, f.file_id, f.start, f.name, f.length, -1, true, false});
    for (const THubServerFile &s : server_files) {
        if (s.cam_id != cam_id)
            continue;
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const THubRecording &r) { return r.file_id == s.file_id; });
        if (it == rows.end())
            it = rows.insert(rows.end(), THubRecording{cam_id, s.file_id, QString(), s.name, 0, -1, false, false});
        it->size = s.size;
        it->in_json = true;
        if (it->name.isEmpty())
            it->name = s.name;
    }
    return rows;
}
