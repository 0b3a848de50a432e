// Walking folders into the catalogue (dvrtool index): the files are grouped
// into sets (folder, date prefix, extension); a set whose files are stored
// with the same path, size and modification time is not read; every other
// one is read and stored in one transaction. Catalogued files under the
// folders that are no longer there are marked gone.
#pragma once

#include <string>
#include <vector>

#include "catalogue.h"

namespace catalogue {

struct IndexCounts {
    long long indexed = 0, unchanged = 0; // sets
    long long files = 0;                  // files of those sets
    long long seconds_indexed = 0;        // recorded seconds of the sets indexed
    long long skipped = 0;                // sets or files skipped because a file vanished
    std::vector<std::string> refused;     // "PATH: reason"
    std::vector<std::string> gone;        // paths marked gone, sorted
};

// What an index run tells as it goes; every call comes from the indexing thread.
class IndexListener {
public:
    virtual ~IndexListener() = default;
    // Before set `done` of `total` (from 1) is looked at.
    virtual void progress(std::size_t /*done*/, std::size_t /*total*/, const std::string & /*set*/) {}
    // A line about a set or a file: "indexed …", "unchanged …", "PATH: vanished …".
    virtual void line(const std::string & /*text*/) {}
    // The set's files are listed and about to be read.
    virtual void reading(const std::string & /*set*/) {}
};

// Indexes every set under `roots` (folders). Throws CatalogueError when the
// catalogue fails; the sets stored before stay, the failing one is not stored.
IndexCounts index_folders(Engine &engine, const std::vector<std::string> &roots, IndexListener &listener);

// The mount points of removable disks as desktops mount them (/media, /run/media).
std::vector<std::string> removable_mounts();

} // namespace catalogue
