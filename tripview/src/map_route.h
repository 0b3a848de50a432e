// The day's route of a recording set for the map window: the positions of
// its track records, read by dvrtool's track reader. No widgets here.
#pragma once

#include "map_command.h"

#include <QString>

#include <atomic>
#include <vector>

// The route of the set of `path`: the first channel's track records with a
// position the map draws, the first of each second (the recorder writes one
// per key frame, once a second), in time order. Empty when the set cannot be
// read or its telemetry holds no position. `cancel` (any thread) ends the
// read early with an empty route.
std::vector<geoview::Route_point> read_route(const QString &path, const std::atomic<bool> *cancel = nullptr);
