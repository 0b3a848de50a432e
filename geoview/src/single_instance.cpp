#include "single_instance.h"

#include "command_line.h"

#include <QDir>
#include <QStandardPaths>

namespace geoview {

std::unique_ptr<QLockFile> take_instance_lock(const std::string &instance, std::string *error)
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (folder.isEmpty() || !QDir().mkpath(folder)) {
        if (error)
            *error = "no runtime folder for the instance lock";
        return nullptr;
    }
    const QString path = QDir(folder).filePath(QString::fromStdString(lock_file_name(instance)));
    auto lock = std::make_unique<QLockFile>(path);
    // A lock left by a process that has ended is taken over; age alone never
    // makes a lock stale, however long the first instance runs.
    lock->setStaleLockTime(0);
    if (!lock->tryLock(0)) {
        if (error)
            *error = lock->error() == QLockFile::LockFailedError
                         ? "an instance named \"" + instance + "\" is already running"
                         : "cannot create the lock file " + path.toStdString();
        return nullptr;
    }
    return lock;
}

} // namespace geoview
