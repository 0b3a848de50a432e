// The evidence package of a time range: one clip per channel (gaps left out,
// see clip_timing.h), a WAV per channel with sound, the track as GPX and CSV,
// the header texts with the gaps, and a manifest that `sha256sum -c` checks.
// dvrtool's export command and the player's "Export evidence" both write it
// here.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "clip_audio.h"
#include "dvrtool_clip.h"
#include "rec_set.h"

namespace dvrtool {

// Lowercase hex SHA-256 of a file; throws ToolError when it cannot be read.
std::string sha256_of_file(const std::filesystem::path &path);

// Writes MANIFEST.sizes ("<bytes>  <name>" per file) and then MANIFEST.sha256
// ("<hex>  <name>", the format of sha256sum) over `names` in `dir` and the
// sizes file. Names must not hold a line break or a backslash.
void write_manifest(const std::filesystem::path &dir, std::vector<std::string> names);

struct EvidenceAudio {
    int channel = 0;
    AudioWritten written;
};

struct EvidencePackage {
    std::filesystem::path manifest; // MANIFEST.sha256 in the package's folder
    ClipResult clip;
    std::vector<EvidenceAudio> audio;
    std::vector<std::string> names;    // the files the manifest lists
    std::vector<std::string> warnings; // "channel 2: audio of an unknown codec, not in the package"
};

// Writes the package of `job.range` into `job.out`, a new or empty folder
// (job.audio is always on). Throws ToolError (ClipCancelled after a cancel
// through job.cancel); a failed or cancelled package leaves no file behind,
// nor the folder when it was made here. Progress: job.on_progress during the
// clip, which is nearly all of the time.
EvidencePackage write_evidence_package(const RecSet &set, ClipJob job);

} // namespace dvrtool
