// The player's link with the map window it starts: the day's route sent to
// the map (built off the window thread when a recording opens), the car's
// clock, the map program itself (it closes with the player), and the answer
// socket on which the map asks for seeks. Only answers that carry the token
// given on the map's command line are taken. No widgets here.
#pragma once

#include "map_channel.h"
#include "map_command.h"

#include <QByteArray>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <atomic>
#include <deque>
#include <string>
#include <thread>
#include <vector>

class QProcess;
class QSocketNotifier;

class TMapLink : public QObject {
    Q_OBJECT
public:
    // Route datagrams sent per tick of the pacer (one tick every 5 ms), so a
    // day's route does not overrun the map's socket.
    static constexpr int kPartsPerTick = 2;

    // Lives on the window thread; `channel` is the map channel of the player.
    explicit TMapLink(const TMapChannel &channel, QObject *parent = nullptr);
    // Ends the map window and the route reader.
    ~TMapLink() override;

    // The answer socket on 127.0.0.1 (a port of the system); false when none
    // could be made: the map then gets no answer port and clicks do nothing.
    bool ok() const { return fd_ >= 0; }
    int answer_port() const { return answer_port_; }
    const std::string &token() const { return token_; }

    // Starts `program` with `args` followed by the answer port and the token;
    // a map window this player started and that still runs is kept.
    bool start_window(const QString &program, const QStringList &args);
    // Ends the map window this player started (terminate, then kill).
    void close_window();
    bool window_running() const;

    // A recording opened: its route is read off the window thread and sent
    // when read, and again whenever the map says it is ready.
    void open_set(const QString &path);
    // No recording is open: the map removes the route; clicks do nothing.
    void close_set();
    bool route_ready() const { return route_ready_; }
    const std::vector<geoview::Route_point> &route() const { return route_; }

    // A track record shown: the speed of the selected channel (not 0) is kept
    // for the car's clock.
    void track_shown(const QByteArray &record, int track_id);
    // The car's clock ("HH:MM:SS") with the kept speed.
    void send_clock(const QString &time_text);

    // One answer as the socket gives it (tests hand datagrams in here too).
    void take_answer(const QByteArray &datagram);

signals:
    // A click on the route: the second of the day when the vehicle was
    // nearest to it. Only while a recording with a route is open.
    void seekAsked(int second);
    // The route of the open recording has been read (0 points: no position).
    void routeReady(int points);
    // The map window said its page is up ("ready" with the token).
    void mapReady();

private:
    void socket_readable();
    void route_read(unsigned serial, std::vector<geoview::Route_point> points);
    void send_route();
    void send_next_parts();
    void stop_reader();

    const TMapChannel &channel_;
    int fd_ = -1;
    int answer_port_ = 0;
    std::string token_;
    QSocketNotifier *notifier_ = nullptr;
    QProcess *process_ = nullptr;

    // -- Window thread.
    unsigned serial_ = 0; // of the route being read or shown
    bool have_set_ = false;
    bool route_ready_ = false;
    std::vector<geoview::Route_point> route_;
    int speed_ = 0;
    std::deque<std::string> outgoing_; // route datagrams not sent yet
    QTimer pacer_;

    // The route reader thread (one at a time); cancel_read_ ends it early.
    std::thread reader_;
    std::atomic<bool> cancel_read_{false};
};
