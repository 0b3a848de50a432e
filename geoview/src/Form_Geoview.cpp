#include "Form_Geoview.h"

#include "datagram_event.h"
#include "datagram_receiver.h"

#include <QPointer>
#include <QResizeEvent>
#include <QUrl>
#include <QWebEnginePage>
#include <QWebEngineProfile>
#include <QWebEngineSettings>
#include <QWebEngineUrlRequestInterceptor>
#include <QWebEngineView>

namespace {

// Lets only local files through: the page, Leaflet and its pictures.
class TLocal_only_interceptor : public QWebEngineUrlRequestInterceptor {
public:
    using QWebEngineUrlRequestInterceptor::QWebEngineUrlRequestInterceptor;
    void interceptRequest(QWebEngineUrlRequestInfo &info) override
    {
        const QString scheme = info.requestUrl().scheme();
        if (scheme != QLatin1String("file") && scheme != QLatin1String("data"))
            info.block(true);
    }
};

// The page tells the window of a click on the route by a console line
// "geoview:click <latitude> <longitude>" (geomap.js); other lines are the page's own.
class TMap_page : public QWebEnginePage {
    Q_OBJECT
public:
    using QWebEnginePage::QWebEnginePage;
signals:
    void routeClicked(double latitude, double longitude);

protected:
    void javaScriptConsoleMessage(JavaScriptConsoleMessageLevel, const QString &message, int, const QString &) override
    {
        static const QString prefix = QStringLiteral("geoview:click ");
        if (!message.startsWith(prefix))
            return;
        const QStringList words = message.mid(prefix.size()).split(QLatin1Char(' '));
        if (words.size() != 2)
            return;
        const double latitude = geoview::decimal_value(words[0].toStdString());
        const double longitude = geoview::decimal_value(words[1].toStdString());
        emit routeClicked(latitude, longitude);
    }
};

} // namespace

TGeoview::TGeoview(const QString &page_path, bool offline, QWidget *parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("TGeoview"));
    setWindowTitle(QStringLiteral("geoview"));
    resize(800, 600);
    WebBrowser1 = new QWebEngineView(this);
    WebBrowser1->setObjectName(QStringLiteral("WebBrowser1"));
    WebBrowser1->setGeometry(0, 0, width(), height());
    auto *map_page = new TMap_page(WebBrowser1);
    WebBrowser1->setPage(map_page);
    connect(map_page, &TMap_page::routeClicked, this, &TGeoview::page_routeClicked);
    // The page is our own file; its map tiles come from the network.
    WebBrowser1->settings()->setAttribute(QWebEngineSettings::LocalContentCanAccessRemoteUrls, !offline);
    if (offline)
        WebBrowser1->page()->profile()->setUrlRequestInterceptor(
            new TLocal_only_interceptor(WebBrowser1->page()->profile()));
    connect(WebBrowser1, &QWebEngineView::loadFinished, this, &TGeoview::WebBrowser1_loadFinished);
    // A page whose renderer died answers no script: do not wait for it.
    connect(WebBrowser1->page(), &QWebEnginePage::renderProcessTerminated, this, [this] { page_busy_ = false; });
    WebBrowser1->load(QUrl::fromLocalFile(page_path));
}

TGeoview::~TGeoview()
{
    // The page may answer its pending script as it goes; nothing is sent then.
    waiting_ = geoview::TMap_queue();
    delete WebBrowser1;
}

QWebEnginePage *TGeoview::page() const { return WebBrowser1->page(); }

void TGeoview::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    WebBrowser1->setGeometry(0, 0, width(), height());
}

void TGeoview::WebBrowser1_loadFinished(bool)
{
    if (page_ready_)
        return;
    page_ready_ = true;
    if (answer_port_)
        geoview::send_loopback(answer_fd_, answer_port_, geoview::ready_message(token_));
    emit pageReady();
}

void TGeoview::set_answer(int fd, int port, std::string token)
{
    answer_fd_ = fd;
    answer_port_ = port;
    token_ = std::move(token);
}

void TGeoview::page_routeClicked(double latitude, double longitude)
{
    emit routeClicked(latitude, longitude);
    if (answer_port_ && answer_fd_ >= 0)
        geoview::send_loopback(answer_fd_, answer_port_, geoview::seek_message(token_, latitude, longitude));
}

void TGeoview::customEvent(QEvent *event)
{
    if (event->type() != geoview::kDatagramEventType) {
        QWidget::customEvent(event);
        return;
    }
    const auto *datagram = static_cast<geoview::TDatagram_event *>(event);
    if (std::optional<geoview::Map_command> command = geoview::parse_map_command(datagram->text())) {
        waiting_.push(std::move(*command));
        send_next();
    }
}

// One script at a time: while the page runs one, later commands wait in
// waiting_, where a flood shrinks to the latest position of each channel.
void TGeoview::send_next()
{
    while (!page_busy_) {
        const std::optional<geoview::Map_command> command = waiting_.take();
        if (!command)
            return;
        const std::optional<std::string> script = commands_.script_for(*command);
        if (!script)
            continue;
        page_busy_ = true;
        const QPointer<TGeoview> self(this);
        WebBrowser1->page()->runJavaScript(QString::fromLatin1(script->data(), static_cast<int>(script->size())),
                                           [self](const QVariant &) {
                                               if (!self)
                                                   return;
                                               self->page_busy_ = false;
                                               self->send_next();
                                           });
    }
}

#include "Form_Geoview.moc"
