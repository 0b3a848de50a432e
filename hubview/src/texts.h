// The window's texts in English and Chinese. Every visible text is written in
// English through tr(); in Chinese the translator below answers from its table,
// and a text without a row stays English.
#pragma once

#include <QTranslator>

class THubTranslator : public QTranslator {
public:
    QString translate(const char *context, const char *source, const char *disambiguation = nullptr,
                      int n = -1) const override;
    bool isEmpty() const override { return false; }
};

// "zh" (or a Chinese system locale when lang is empty) installs the Chinese
// texts on the application; anything else keeps English. Returns whether
// Chinese was chosen.
bool hub_install_language(const QString &lang);
// Takes the Chinese texts off the application again (widgets made later are
// English); a no-op when they were not installed.
void hub_remove_language();
