/*
 * Feeds the map window with the route and clock of the open recording, and turns its answers into
 * seek requests. open_set starts a reader thread whose result comes back as a queued call to
 * route_read, so the route, the serial and the send queue are touched on the window thread alone.
 * Route datagrams wait in outgoing_ and leave a few at a time through send_next_parts, while clock
 * datagrams go out at once. Answers count only when they come from loopback and match the token; a
 * ready answer has the route sent again, a position becomes the second of the nearest route point.
 */
#include "map_link.h"

#include "map_route.h"
#include "paramstr.h"

#include <QProcess>
#include <QRandomGenerator>
#include <QSocketNotifier>
#include <QTime>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

TMapLink::TMapLink(const TMapChannel &channel, QObject *parent) : QObject(parent), channel_(channel)
{
    // 128 random bits: a token no other program on the machine can guess.
    for (int k = 0; k < 4; ++k)
        token_ += QByteArray::number(QRandomGenerator::system()->generate(), 16).rightJustified(8, '0').toStdString();
    // Non-blocking, because socket_readable reads until recvfrom fails; a blocking socket would
    // hold the window thread there once the queue is empty.
    fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    // The zeroed port makes bind pick a free one, which getsockname then reads back for
    // answer_port_.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ >= 0 && (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
                     ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len) != 0)) {
        ::close(fd_);
        fd_ = -1;
    }
    if (fd_ >= 0) {
        answer_port_ = ntohs(addr.sin_port);
        notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
        connect(notifier_, &QSocketNotifier::activated, this, &TMapLink::socket_readable);
    }
    pacer_.setInterval(5);
    connect(&pacer_, &QTimer::timeout, this, &TMapLink::send_next_parts);
}

TMapLink::~TMapLink()
{
    // The reader uses this object and its cancel flag, and destroying a joinable std::thread ends
    // the program, so the join comes first.
    stop_reader();
    close_window();
    if (fd_ >= 0)
        ::close(fd_);
}

bool TMapLink::start_window(const QString &program, const QStringList &args)
{
    if (window_running())
        return true;
    delete process_;
    process_ = new QProcess(this);
    QStringList all = args;
    if (ok())
        all << QString::number(answer_port_) << QString::fromStdString(token_);
    process_->setProcessChannelMode(QProcess::ForwardedChannels);
    process_->start(program, all);
    return process_->waitForStarted(5000);
}

void TMapLink::close_window()
{
    if (!window_running())
        return;
    process_->terminate();
    if (!process_->waitForFinished(3000)) {
        process_->kill();
        process_->waitForFinished(1000);
    }
}

bool TMapLink::window_running() const { return process_ && process_->state() != QProcess::NotRunning; }

void TMapLink::stop_reader()
{
    cancel_read_ = true;
    if (reader_.joinable())
        reader_.join();
    // Cleared only after the join, so the next reader does not start cancelled.
    cancel_read_ = false;
}

void TMapLink::open_set(const QString &path)
{
    stop_reader();
    // A result queued by the previous reader may still wait in the event loop; the new serial lets
    // route_read tell it apart and drop it.
    ++serial_;
    have_set_ = true;
    route_ready_ = false;
    route_.clear();
    const unsigned serial = serial_;
    reader_ = std::thread([this, path, serial] {
        std::vector<geoview::Route_point> points = read_route(path, &cancel_read_);
        if (cancel_read_)
            return;
        // Runs on the window thread; dropped if the link is gone by then.
        QMetaObject::invokeMethod(
            this, [this, serial, points = std::move(points)]() mutable { route_read(serial, std::move(points)); },
            Qt::QueuedConnection);
    });
}

void TMapLink::close_set()
{
    stop_reader();
    ++serial_;
    have_set_ = route_ready_ = false;
    route_.clear();
    speed_ = 0;
    send_route();
}

void TMapLink::route_read(unsigned serial, std::vector<geoview::Route_point> points)
{
    if (serial != serial_ || !have_set_)
        return; // a later open or a close came first
    route_ = std::move(points);
    route_ready_ = true;
    send_route();
    emit routeReady(int(route_.size()));
}

void TMapLink::send_route()
{
    // What is left of an earlier route is thrown away, so parts of two routes do not mix in the
    // queue. While a route is still being read nothing is queued; route_read comes back here.
    outgoing_.clear();
    if (!have_set_) {
        outgoing_.push_back(geoview::no_route_message(serial_));
    } else if (route_ready_) {
        for (std::string &m : geoview::route_messages(serial_, route_))
            outgoing_.push_back(std::move(m));
    }
    send_next_parts();
}

void TMapLink::send_next_parts()
{
    // The first two parts go at once and the pacer carries the rest: five parts leave as two now,
    // two on the first tick and one on the second, which stops the timer.
    for (int k = 0; k < kPartsPerTick && !outgoing_.empty(); ++k) {
        channel_.send(outgoing_.front().data(), outgoing_.front().size());
        outgoing_.pop_front();
    }
    if (outgoing_.empty())
        pacer_.stop();
    else if (!pacer_.isActive())
        pacer_.start();
}

void TMapLink::track_shown(const QByteArray &record, int track_id)
{
    if (param_get_int(record.constData(), "ch") != track_id)
        return;
    if (const int speed = param_get_int(record.constData(), "speed"); speed > 0)
        speed_ = speed;
}

void TMapLink::send_clock(const QString &time_text)
{
    const QTime t = QTime::fromString(time_text, QStringLiteral("HH:mm:ss"));
    if (!have_set_ || !t.isValid())
        return;
    const std::string m = geoview::car_clock_message(t.msecsSinceStartOfDay() / 1000, speed_);
    channel_.send(m.data(), m.size());
}

void TMapLink::socket_readable()
{
    char buf[2048];
    for (;;) {
        sockaddr_in from{};
        socklen_t len = sizeof from;
        const ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr *>(&from), &len);
        if (n < 0)
            return;
        if (from.sin_addr.s_addr != htonl(INADDR_LOOPBACK))
            continue;
        take_answer(QByteArray(buf, int(n)));
    }
}

void TMapLink::take_answer(const QByteArray &datagram)
{
    const std::optional<geoview::Map_answer> answer = geoview::parse_map_answer(
        std::string_view(datagram.constData(), size_t(datagram.size())), token_);
    if (!answer)
        return;
    if (answer->kind == geoview::Map_answer::Kind::ready) {
        send_route();
        emit mapReady();
        return;
    }
    if (!have_set_ || !route_ready_ || route_.empty())
        return;
    const int k = geoview::nearest_route_point(route_, answer->latitude, answer->longitude);
    if (k >= 0)
        emit seekAsked(route_[size_t(k)].second);
}
