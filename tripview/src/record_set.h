// The opened recording set as the player needs it besides the library: why a
// file cannot be played (in the words dvrtool uses), the recorded seconds a
// seek lands on, and the gaps of a clip range. Built on dvrtool's set walk,
// read-only; no widgets here.
#pragma once

#include <QString>

#include <memory>
#include <vector>

namespace dvrtool {
struct RecSet;
}

// Why `path` is no playable recording, naming the file and the cause ("…:
// no such file", "…: not a recording (…)"); empty when it is one.
QString record_problem(const QString &path);

// What `dvrtool info` says of the set of `path` (header, channels, files
// and the gaps between them), read afresh; why it cannot be read otherwise.
QString set_information(const QString &path);

// Whether the start of a listed file holds a video chunk (its name is
// checked by the caller): what the tree marks as damaged.
bool record_looks_recorded(const QString &path);

class TRecordSet {
public:
    TRecordSet();
    ~TRecordSet();
    // Reads the set of `path` (after the library has repaired its names);
    // false, and an empty set, when it cannot be read.
    bool load(const QString &path);
    void clear();
    bool loaded() const { return bool(set_); }

    // Where a seek to `second` (of the day) plays: that second when it is
    // recorded, the next recorded second after a gap, or none (-1) when
    // nothing is recorded from there on. Without a set, `second` itself.
    struct SeekTarget {
        int second = -1;
        bool moved = false; // `second` is the start of the run after a gap
    };
    SeekTarget seek_target(int second) const;
    // A seek back (a key): that second when recorded, else the last recorded
    // second before it, so that going back over a gap does not land after
    // it again; the forward rule when nothing is recorded before it.
    SeekTarget seek_back_target(int second) const;

    // The gaps of [from, to) ("08:01:00-08:01:30 (30 s), …") and their
    // seconds; empty and 0 when the range is recorded throughout. Reads
    // the set afresh, since files may have changed since the open.
    struct Gaps {
        QString text;
        long long seconds = 0;
    };
    Gaps gaps(int from, int to) const;

private:
    QString path_;
    std::unique_ptr<dvrtool::RecSet> set_;
    std::vector<std::pair<long long, long long>> runs_; // recorded [start, end) of the whole day and past it
};
