// What the core reports about recorded files, played files and downloads,
// read out of its event records and texts into values the window thread
// can keep. Readers run on the core's threads, inside the callback.
#pragma once

#include <QList>
#include <QString>

// One recorded file of a camera's file list (event 7).
struct THubFile {
    int cam_id = 0;
    int file_id = 0;
    QString start; // "YYYY-MM-DD HH:MM:SS"
    QString name;
    int length = 0; // seconds; 0 when the recorder never wrote the end time
};

// One file of the server's JSON list (event 108).
struct THubServerFile {
    int cam_id = 0;
    int file_id = 0;
    QString name;
    bool complete = false;
    qint64 size = 0; // bytes
};

// One progress report of a download (event 107).
struct THubProgress {
    QString saveto; // the local file
    QString fname;  // the save path for a recorded file, the server's name for a named file
    int cam_id = 0;
    int file_id = 0;
    int percent = 0;
    int speed = 0; // bytes per millisecond
    QString error; // why the download stopped; empty while it goes on
};

// One row of a camera's recordings: a file of the camera's list, of the
// server's JSON list, or of both (matched by file id).
struct THubRecording {
    int cam_id = 0;
    int file_id = 0;
    QString start;
    QString name;
    int length = 0;   // seconds, from the file list
    qint64 size = -1; // bytes, from the JSON list; -1 when not in it
    bool in_list = false;
    bool in_json = false;
};

// The rows of camera `cam_id`: the file list's files in its order, then the
// JSON list's files of that camera that the file list lacks.
QList<THubRecording> merge_recordings(int cam_id, const QList<THubFile> &files,
                                      const QList<THubServerFile> &server_files);

// One event of the recordings side, as the session hands it on.
struct THubRecordEvent {
    int code = 0;
    QList<THubFile> files;              // event 7 (the live video record left out)
    int list_cam_id = 0;                // event 7: the camera of the list
    QList<THubServerFile> server_files; // event 108
    THubProgress progress;              // event 107
    int cam_id = 0;                     // events 12, 21, 901
    int file_id = 0;                    // events 12, 21; 901: the file that was playing
    int new_file_id = 0;                // event 901: the file now playing
    QString saveto, error;              // event 38: the recording's file and why it stopped
};

// Reads events 7, 12, 21, 38, 107, 108 and 901; false for every other code.
bool read_record_event(int code, const void *data, int len, THubRecordEvent &out);
