// The evidence package of a time range: clips, track, header texts and a
// manifest that `sha256sum -c` checks.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace dvrtool {

// Lowercase hex SHA-256 of a file; throws ToolError when it cannot be read.
std::string sha256_of_file(const std::filesystem::path &path);

// Writes MANIFEST.sizes ("<bytes>  <name>" per file) and then MANIFEST.sha256
// ("<hex>  <name>", the format of sha256sum) over `names` in `dir` and the
// sizes file. Names must not hold a line break or a backslash.
void write_manifest(const std::filesystem::path &dir, std::vector<std::string> names);

} // namespace dvrtool
