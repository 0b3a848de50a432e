// Turns a recording set found by the set walk into the catalogue's record:
// the header texts, the files, each channel's runs (the walk `dvrtool info`
// prints) and the track walk's rows, damage and sensor switch-ons.
#pragma once

#include "catalogue.h"
#include "rec_set.h"

namespace catalogue {

// Reads the chunk headers of the files of `set` (payloads are skipped). With
// `previous` (the set as stored), a file stored with the same path, size and
// modification time is not read: its seconds keep their stored track rows
// and damaged runs. `files_read`, when given, counts the files read.
SetRecord build_record(const dvrtool::RecSet &set, const SetRecord *previous = nullptr,
                       std::size_t *files_read = nullptr);

// The files of a set as they are on disk now (path, size, mtime), the key of
// "unchanged": a set whose stored files equal these is not read again.
std::vector<FileEntry> disk_files(const dvrtool::RecSet &set);

// Whether two file lists name the same files with the same size and mtime.
bool same_files(std::vector<FileEntry> a, std::vector<FileEntry> b);

// An absolute path without "." and ".." parts and without a trailing "/": how
// the catalogue names folders and files.
std::string normal_path(const std::filesystem::path &p);

// t of 00:00:00 of "YYMMDD" (20YY).
std::int64_t day_start_of(const std::string &date_prefix);

} // namespace catalogue
