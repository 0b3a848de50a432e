// The player's settings file "playset.ini" (section "system": "lang",
// "recpath") and the program's folder, where it and the libraries live.
#pragma once

#include <QString>

// Folder of the running executable (/proc/self/exe), without a trailing "/".
QString program_folder();

class TPlaySettings {
public:
    // The file lives in `folder`; when that folder is not writable, in
    // $XDG_CONFIG_HOME/tripview/ (the first existing of the two is read).
    explicit TPlaySettings(const QString &folder);

    QString file_path() const { return path_; }
    // "lang", default "English".
    QString lang() const;
    // "SimplifiedChinese" selects Chinese, any other value English.
    bool chinese() const { return lang() == QLatin1String("SimplifiedChinese"); }
    // "recpath", default empty.
    QString recpath() const;
    void set_recpath(const QString &folder);

private:
    QString read(const char *key, const QString &fallback) const;
    QString path_;
};
