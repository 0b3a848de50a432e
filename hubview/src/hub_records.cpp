#include "hub_records.h"

#include "core_text.h"
#include "vidhub.h"

#include <algorithm>
#include <cstring>

namespace {

QByteArray event_text(const void *data, int len)
{
    if (!data || len <= 0)
        return {};
    // The texts end within len; a terminator inside ends them early.
    const auto *p = static_cast<const char *>(data);
    return QByteArray(p, qsizetype(strnlen(p, size_t(len))));
}

} // namespace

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
            out.files.append(THubFile{r.cam_id, r.file_id, core_field_text(r.date, sizeof r.date),
                                      core_field_text(r.name, sizeof r.name), r.length});
        }
        return true;
    }
    case VIDHUB_EV_SERVER_FILE_LIST: {
        const auto *first = static_cast<const TMediaList_Ex *>(data);
        for (int i = 0; first && i < len; ++i) {
            const TMediaList_Ex &r = first[i];
            out.server_files.append(THubServerFile{r.device_id, r.file_id,
                                                   core_field_text(r.file_name, sizeof r.file_name),
                                                   r.record_complete != 0, r.file_length});
        }
        return true;
    }
    case VIDHUB_EV_DOWNLOAD_PROGRESS: {
        const QByteArray text = event_text(data, len);
        THubProgress &p = out.progress;
        p.saveto = core_param_decoded(text, "saveto");
        p.fname = core_param_decoded(text, "fname");
        p.cam_id = core_param_int(text, "cam_id");
        p.file_id = core_param_int(text, "file_id");
        p.percent = core_param_int(text, "percent");
        p.speed = core_param_int(text, "speed");
        p.error = core_param_decoded(text, "error");
        return true;
    }
    case VIDHUB_EV_STREAM_ACCEPTED:
    case VIDHUB_EV_STREAM_END: {
        // The end of a file switch past the first or last file says
        // "old_file_id=" too; both name the same file.
        const QByteArray text = event_text(data, len);
        out.cam_id = core_param_int(text, "cam_id");
        out.file_id = core_param_int(text, "file_id");
        return true;
    }
    case VIDHUB_EV_RECORD_FAILED: {
        const QByteArray text = event_text(data, len);
        out.cam_id = core_param_int(text, "cam_id");
        out.file_id = core_param_int(text, "file_id");
        out.saveto = core_param_decoded(text, "saveto");
        out.error = core_param_decoded(text, "error");
        return true;
    }
    case VIDHUB_EV_NEXT_FILE: {
        const QByteArray text = event_text(data, len);
        out.cam_id = core_param_int(text, "cam_id");
        out.file_id = core_param_int(text, "old_file_id");
        out.new_file_id = core_param_int(text, "new_file_id");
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
        // Rows added by this loop are searched too, so an id repeated in server_files updates one
        // row. With files 1 and 2 in the list and 2 and 3 in the JSON, the result is 1 with size
        // -1, 2 with both flags, and 3 with no start and length 0.
        auto it = std::find_if(rows.begin(), rows.end(),
                               [&](const THubRecording &r) { return r.file_id == s.file_id; });
        // insert may move the rows, so the iterator it returns replaces the old one.
        if (it == rows.end())
            it = rows.insert(rows.end(), THubRecording{cam_id, s.file_id, QString(), s.name, 0, -1, false, false});
        it->size = s.size;
        it->in_json = true;
        if (it->name.isEmpty())
            it->name = s.name;
    }
    return rows;
}
