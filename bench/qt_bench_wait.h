// Waits of the programs' benchmarks: the event loop blocks between events,
// so the process's CPU time counts only the work it does, never a spin.
#pragma once

#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

namespace qtbench {

// Runs the event loop for `ms`, blocking whenever no event is due.
inline void wait_ms(int ms)
{
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

// Runs the event loop until `done` holds or `wait_ms` pass, checking every
// `check_ms` and blocking in between; whether it holds.
template <class F>
bool wait_until(F done, int wait_ms, int check_ms = 5)
{
    if (done())
        return true;
    QEventLoop loop;
    QElapsedTimer t;
    t.start();
    QTimer check;
    check.setTimerType(Qt::PreciseTimer);
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done() || t.elapsed() >= wait_ms)
            loop.quit();
    });
    check.start(check_ms);
    loop.exec();
    return done();
}

} // namespace qtbench
