/*
 * Turns the session's state into a line of text that tells why a login does not succeed. While the
 * session is connecting or disconnected, a short TCP connection of its own finds out whether the
 * server can be reached. Every state change clears the text and cancels the probe and both timers
 * before anything new starts.
 */
#include "login_status.h"

#include <QTcpSocket>

#include <utility>

TLoginStatus::TLoginStatus(THubSession &session, QObject *parent) : QObject(parent), session_(session)
{
    probe_wait_.setSingleShot(true);
    probe_wait_.setInterval(kProbeWaitMs);
    connect(&probe_wait_, &QTimer::timeout, this,
            [this] { on_probe_failed(tr("no answer in %1 s").arg(kProbeWaitMs / 1000)); });
    probe_delay_.setSingleShot(true);
    probe_delay_.setInterval(kProbeDelayMs);
    connect(&probe_delay_, &QTimer::timeout, this, &TLoginStatus::probe);
    connect(&session_, &THubSession::state_changed, this, &TLoginStatus::on_state);
}

bool hub_split_address(const QString &server, QString &host, quint16 &port)
{
    // The last colon separates the port, so "::1:80" gives host "::1" and port 80. A colon at the
    // start leaves no host and is refused.
    const int colon = server.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return false;
    bool ok = false;
    const uint p = server.mid(colon + 1).trimmed().toUInt(&ok);
    if (!ok || p == 0 || p > 65535)
        return false;
    host = server.left(colon).trimmed();
    port = static_cast<quint16>(p);
    // A blank host fails only here, after both outputs were written, so they count only when this
    // returns true.
    return !host.isEmpty();
}

void TLoginStatus::on_state(THubSession::State state)
{
    // Every change of state ends what was said about the one before.
    set_text(QString());
    // probe_ is cleared before the abort, so a late error from the old socket no longer matches it
    // and is ignored.
    if (QTcpSocket *old = std::exchange(probe_, nullptr)) {
        old->abort();
        old->deleteLater();
    }
    probe_wait_.stop();
    probe_delay_.stop();
    switch (state) {
    case THubSession::State::kRefused:
        set_text(tr("the server refused the user or password"));
        break;
    case THubSession::State::kConnecting:
    case THubSession::State::kDisconnected:
        // Starts anew with each such state, so a probe is made only once the state has lasted for
        // the whole delay.
        probe_delay_.start();
        break;
    default:
        break;
    }
}

void TLoginStatus::probe()
{
    QString host;
    quint16 port = 0;
    if (!hub_split_address(session_.server(), host, port)) {
        on_probe_failed(tr("no port given"));
        return;
    }
    probe_ = new QTcpSocket(this);
    QTcpSocket *socket = probe_;
    connect(socket, &QTcpSocket::connected, this, [this, socket] {
        // Reachable: the core's own attempt decides what follows.
        probe_wait_.stop();
        socket->abort();
    });
    connect(socket, &QTcpSocket::errorOccurred, this, [this, socket] {
        if (socket == probe_)
            on_probe_failed(socket->errorString());
    });
    probe_wait_.start();
    socket->connectToHost(host, port);
}

void TLoginStatus::on_probe_failed(const QString &reason)
{
    probe_wait_.stop();
    if (probe_) {
        // Deleted later because this may run inside the socket's own error signal.
        probe_->deleteLater();
        probe_ = nullptr;
    }
    const THubSession::State s = session_.state();
    // Both texts go in with one arg() call, so a "%2" within the address is not replaced.
    if (s == THubSession::State::kConnecting || s == THubSession::State::kDisconnected)
        set_text(tr("cannot reach %1 (%2)").arg(session_.server(), reason));
}

void TLoginStatus::set_text(const QString &text)
{
    if (text == text_)
        return;
    text_ = text;
    emit changed(text_);
}
