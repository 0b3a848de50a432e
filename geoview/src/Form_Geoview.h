// The map form: a web view that fills the window and shows the map page.
// Datagram events become page scripts through TMap_commands; the form only
// runs them. Lives on the window thread.
#ifndef GEOVIEW_FORM_GEOVIEW_H
#define GEOVIEW_FORM_GEOVIEW_H

#include "map_command.h"

#include <QString>
#include <QWidget>

class QWebEngineView;
class QWebEnginePage;

class TGeoview : public QWidget {
    Q_OBJECT
public:
    // `page_path`: the map page file. `offline`: no request leaves the
    // machine (tiles stay away and the page draws on its plain background).
    TGeoview(const QString &page_path, bool offline, QWidget *parent = nullptr);

    QWebEnginePage *page() const;
    const geoview::TMap_commands &commands() const { return commands_; }

signals:
    // The page has loaded for the first time; datagrams may flow from now on.
    void pageReady();

protected:
    void customEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void WebBrowser1_loadFinished(bool ok);

    QWebEngineView *WebBrowser1 = nullptr;
    geoview::TMap_commands commands_;
    bool page_ready_ = false;
};

#endif
