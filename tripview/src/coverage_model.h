// What the coverage timeline shows, built from the recording set without
// widgets: per channel the recorded, missing and damaged seconds (dvrtool's
// set walk, the same runs and gaps `dvrtool info` prints), the sensor lines'
// switch-ons and the speed of one channel (dvrtool's track walk). Building
// reads files; TCoverageBuilder runs it off the window thread.
#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

// Seconds of the day [start, end).
struct TCoverageSpan {
    int start = 0, end = 0;
    bool operator==(const TCoverageSpan &) const = default;
};

struct TCoverageLane {
    int channel = 0;                     // 1..35
    std::vector<TCoverageSpan> recorded; // recorded and playable
    std::vector<TCoverageSpan> missing;  // nothing recorded
    std::vector<TCoverageSpan> damaged;  // a file is there, but holds no video
};

// A sensor line switched on: its value went from 0 (or from nothing) to
// another value in this second.
struct TCoverageMarker {
    int second = 0;
    int line = 0; // 1..7 (w1..w7)
    bool operator==(const TCoverageMarker &) const = default;
};

struct TCoverageModel {
    QString path;                     // a file of the set
    QString problem;                  // why nothing could be read (names the file); empty when read
    int from = 0, to = 0;             // the seconds the lanes cover
    std::vector<TCoverageLane> lanes; // in the set's channel order (the pictures' order)
    int speed_lane = -1;              // the lane whose track gave markers and speed; -1: none
    std::vector<TCoverageMarker> markers;
    std::vector<int> speed; // km/h per second of [from, to); -1 where no key frame told it
    int top_speed = 0;
    std::thread::id built_by; // the thread that read the files
};

// Reads the set of `path` over [from, to): lanes for every channel, markers
// and speed from lane `speed_lane` (clamped to the lanes; none when there
// are no lanes). `cancelled` is polled between files; a cancelled build
// returns what it has.
TCoverageModel build_coverage(const QString &path, int speed_lane, int from, int to,
                              const std::atomic<bool> *cancelled = nullptr);

// Builds coverage models on its own worker thread, the newest request
// first; a request replaces one not yet started and cancels one running.
// The model comes back on the owner's (window) thread by a queued call.
class TCoverageBuilder : public QObject {
    Q_OBJECT
public:
    explicit TCoverageBuilder(QObject *parent = nullptr);
    ~TCoverageBuilder() override;

    static constexpr int kDayFrom = 0, kDayTo = 24 * 3600;

public slots:
    // The set of `path` with the speed of lane `speed_lane`.
    void request(const QString &path, int speed_lane);
    // The same set with the speed of another lane.
    void request_lane(int speed_lane);

signals:
    // Window thread, for the newest request only.
    void modelReady(std::shared_ptr<const TCoverageModel> model);

private:
    void run(); // worker thread

    QString path_; // window thread: the set last asked for

    std::mutex request_lock_; // guards the request slot below and stop_
    std::condition_variable request_ready_;
    struct TRequest {
        unsigned number = 0;
        QString path;
        int lane = 0;
    };
    TRequest pending_;
    bool has_pending_ = false;
    bool stop_ = false;
    std::atomic<bool> cancel_{false}; // the running build is stale
    std::atomic<unsigned> newest_{0}; // number of the newest request
    std::thread worker_;
};
