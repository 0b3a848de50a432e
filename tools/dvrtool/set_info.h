// The text of `dvrtool info`: a set's folder, date, header, channels, and
// each channel's files with their times, frame rates, sizes, and the gaps and
// overlaps between them. The player's "Information" shows the same text.
#pragma once

#include <string>

#include "rec_set.h"

namespace dvrtool {

std::string info_text(const RecSet &set);

} // namespace dvrtool
