// The player's settings file "playset.ini" (section "system": "lang",
// "recpath", "speedunit"; section "window": the window's place and its
// splitters) and the program's folder, where it and the libraries live.
#pragma once

#include <QByteArray>
#include <QString>

class QVariant;

// Folder of the running executable (/proc/self/exe), without a trailing "/".
QString program_folder();

class TPlaySettings {
public:
    // The file lives in `folder`; when that folder is not writable or is an
    // installed program folder (dvr_is_installed), in $XDG_CONFIG_HOME/tripview/
    // (the first existing of the two is read).
    explicit TPlaySettings(const QString &folder);

    QString file_path() const { return path_; }
    // "lang", default "English".
    QString lang() const;
    // "SimplifiedChinese" selects Chinese, any other value English.
    bool chinese() const { return lang() == QLatin1String("SimplifiedChinese"); }
    // "recpath", default empty.
    QString recpath() const;
    void set_recpath(const QString &folder);
    // "speedunit": "km/h" shows the English panel's speed in km/h; any other
    // value (default "mph") in miles per hour. The Chinese panel: km/h.
    bool english_mph() const;
    void set_english_mph(bool mph);
    // Section "window": what the window saved of itself (empty when never).
    QByteArray window_state(const char *key) const;
    void set_window_state(const char *key, const QByteArray &state);

private:
    QString read(const char *key, const QString &fallback) const;
    // Writes into the file, moving it to the configuration folder when its
    // own folder cannot be written.
    void write(const char *section, const char *key, const QVariant &value);
    QString path_;
};
