// The map form: a web view that fills the window and shows the map page.
// Datagram events become page scripts through TMap_commands; the form only
// runs them. Lives on the window thread.
#ifndef GEOVIEW_FORM_GEOVIEW_H
#define GEOVIEW_FORM_GEOVIEW_H

#include "map_command.h"
#include "map_queue.h"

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
    ~TGeoview() override;

    QWebEnginePage *page() const;
    const geoview::TMap_commands &commands() const { return commands_; }
    // Commands waiting for the page to finish its current script.
    const geoview::TMap_queue &waiting() const { return waiting_; }
    bool page_busy() const { return page_busy_; }

signals:
    // The page has loaded for the first time; datagrams may flow from now on.
    void pageReady();

protected:
    void customEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void WebBrowser1_loadFinished(bool ok);
    // Hands the page the next waiting command's script unless one still runs.
    void send_next();

    QWebEngineView *WebBrowser1 = nullptr;
    geoview::TMap_commands commands_;
    geoview::TMap_queue waiting_;
    bool page_busy_ = false; // a script was handed over and its result has not come back
    bool page_ready_ = false;
};

#endif
