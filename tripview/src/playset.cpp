/*
 * Chooses where the player's settings live and reads and writes them as INI values. The
 * constructor settles on a path once, without creating anything; each read and write then opens
 * its own QSettings on that path, so no settings object is shared between calls. Only a write can
 * change the path afterwards, and later reads follow it there.
 */
#include "playset.h"

#include "install_layout.h"
#include "program_folder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QVariant>

QString program_folder() { return QFile::decodeName(dvr_program_folder().c_str()); }

namespace {
const char kSection[] = "system";
const char kWindowSection[] = "window";
const char kFileName[] = "playset.ini";

QString config_folder()
{
    // The generic location holds no application name, so the path is the same whatever name the
    // program gives Qt.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/tripview");
}
} // namespace

TPlaySettings::TPlaySettings(const QString &folder)
{
    const QString beside = folder + '/' + kFileName;
    const QFileInfo dir(folder);
    // An installed player never writes beside itself (not even as root).
    const bool installed = dvr_is_installed(QFile::encodeName(folder).toStdString());
    // An existing file is judged by its own permission. Without one the folder must be writable,
    // because the first write has to create the file.
    if (!installed && (QFileInfo::exists(beside) ? QFileInfo(beside).isWritable() : dir.isWritable())) {
        path_ = beside;
        return;
    }
    const QString fallback = config_folder() + '/' + kFileName;
    // A read-only file beside the program still counts until the user writes.
    path_ = (QFileInfo::exists(beside) && !QFileInfo::exists(fallback)) ? beside : fallback;
}

QString TPlaySettings::read(const char *key, const QString &fallback) const
{
    QSettings ini(path_, QSettings::IniFormat);
    ini.beginGroup(kSection);
    return ini.value(key, fallback).toString();
}

QString TPlaySettings::lang() const { return read("lang", QStringLiteral("English")); }

QString TPlaySettings::recpath() const { return read("recpath", QString()); }

void TPlaySettings::set_recpath(const QString &folder) { write(kSection, "recpath", folder); }

bool TPlaySettings::english_mph() const
{
    return read("speedunit", QStringLiteral("mph")).compare(QLatin1String("km/h"), Qt::CaseInsensitive) != 0;
}

void TPlaySettings::set_english_mph(bool mph)
{
    write(kSection, "speedunit", mph ? QStringLiteral("mph") : QStringLiteral("km/h"));
}

QByteArray TPlaySettings::window_state(const char *key) const
{
    QSettings ini(path_, QSettings::IniFormat);
    ini.beginGroup(kWindowSection);
    return ini.value(key).toByteArray();
}

void TPlaySettings::set_window_state(const char *key, const QByteArray &state) { write(kWindowSection, key, state); }

void TPlaySettings::write(const char *section, const char *key, const QVariant &value)
{
    // A file that does not exist counts as not writable, so its folder decides. This branch also
    // runs when the path is already the configuration folder but that folder is absent: the path
    // stays the same and mkpath creates the folder.
    if (!QFileInfo(path_).isWritable() && !QFileInfo(QFileInfo(path_).absolutePath()).isWritable()) {
        path_ = config_folder() + '/' + kFileName;
        QDir().mkpath(config_folder());
    }
    QSettings ini(path_, QSettings::IniFormat);
    ini.beginGroup(section);
    ini.setValue(key, value);
    ini.sync();
}
