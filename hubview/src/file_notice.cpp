#include "file_notice.h"

#include <QDesktopServices>
#include <QFileInfo>
#include <QUrl>

TFileNotice::TFileNotice(QWidget *parent) : QLabel(parent)
{
    setTextFormat(Qt::RichText);
    setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
    connect(this, &QLabel::linkActivated, this, [this] {
        QDesktopServices::openUrl(QUrl::fromLocalFile(folder()));
        emit folder_opened(folder());
    });
}

void TFileNotice::show_file(const QString &what, const QString &path)
{
    path_ = path;
    setText(QStringLiteral("%1: %2 &nbsp;<a href=\"folder\">%3</a>")
                .arg(what.toHtmlEscaped(), path.toHtmlEscaped(), tr("Open folder")));
    setToolTip(path);
}

QString TFileNotice::folder() const { return path_.isEmpty() ? QString() : QFileInfo(path_).absolutePath(); }
