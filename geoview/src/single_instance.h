// One running map window per instance name: a lock file in the user's
// runtime folder, held for the life of the process.
#ifndef GEOVIEW_SINGLE_INSTANCE_H
#define GEOVIEW_SINGLE_INSTANCE_H

#include <QLockFile>

#include <memory>
#include <string>

namespace geoview {

// The held lock, or null when another live process holds the lock of this
// name (or the runtime folder is unusable); the reason goes to `error`.
std::unique_ptr<QLockFile> take_instance_lock(const std::string &instance, std::string *error);

} // namespace geoview

#endif
