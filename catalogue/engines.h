// What the engines share inside the library: their constructors, the bounding
// box of a place search and the texts of the schema's checks.
#pragma once

#include "catalogue.h"

namespace catalogue {

std::unique_ptr<Engine> open_sqlite(const std::string &path);
std::unique_ptr<Engine> open_postgres(const std::string &conninfo);

// The box around `q`'s circle; `lon_all` when it spans the antimeridian or a pole.
struct Box {
    double min_lat = 0, max_lat = 0, min_lon = 0, max_lon = 0;
    bool lon_all = false;
};
Box box_of(const Query &q);

// The refusal of a catalogue written by a newer dvrtool.
std::string newer_schema_text(const std::string &where, int version);

// The sensor column of line 1..7 ("w1".."w7"); the only column name built from a number.
std::string sensor_column(int line);

} // namespace catalogue
