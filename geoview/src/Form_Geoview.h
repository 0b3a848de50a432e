// The map form: a web view that fills the window and shows the map page.
// Datagram events become page scripts through TMap_commands; the form only
// runs them. Lives on the window thread.
#ifndef GEOVIEW_FORM_GEOVIEW_H
#define GEOVIEW_FORM_GEOVIEW_H

#include "map_command.h"
#include "map_queue.h"

#include <QString>

#include <string>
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

    // Answers go from socket `fd` to 127.0.0.1:`port` carrying `token`: "ready"
    // once the page is up, "seek" for every click on the route. Without it
    // (port 0) a click does nothing.
    void set_answer(int fd, int port, std::string token);

signals:
    // The page has loaded for the first time; datagrams may flow from now on.
    void pageReady();
    // The page reported a click on the route at this position.
    void routeClicked(double latitude, double longitude);

protected:
    void customEvent(QEvent *event) override;
    void resizeEvent(QResizeEvent *event) override;

private:
    void WebBrowser1_loadFinished(bool ok);
    void page_routeClicked(double latitude, double longitude);
    // Hands the page the next waiting command's script unless one still runs.
    void send_next();

    QWebEngineView *WebBrowser1 = nullptr;
    geoview::TMap_commands commands_;
    geoview::TMap_queue waiting_;
    bool page_busy_ = false; // a script was handed over and its result has not come back
    bool page_ready_ = false;
    int answer_fd_ = -1;
    int answer_port_ = 0;
    std::string token_;
};

#endif
