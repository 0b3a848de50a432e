// Turns a recording set found by the set walk into the catalogue's record:
// the header texts, the files, each channel's runs (the walk `dvrtool info`
// prints) and the track walk's rows, damage and sensor switch-ons.
#pragma once

#include "catalogue.h"
#include "rec_set.h"

namespace catalogue {

// Reads the chunk headers of every file of `set` (payloads are skipped).
SetRecord build_record(const dvrtool::RecSet &set);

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
