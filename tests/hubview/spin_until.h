// Runs the Qt event loop until a condition holds or a wait ends: the live
// view's tests and its benchmark wait on pictures and states this way.
#pragma once

#include <QApplication>
#include <QElapsedTimer>

namespace hubtest {

// Processes events in slices of `slice_ms` until `done` holds or `wait_ms`
// pass; whether it holds.
template <class F>
bool spin_until(F done, int wait_ms, int slice_ms = 20)
{
    QElapsedTimer t;
    t.start();
    while (!done() && t.elapsed() < wait_ms)
        QApplication::processEvents(QEventLoop::AllEvents, slice_ms);
    return done();
}

} // namespace hubtest
