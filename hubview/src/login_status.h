// What the log-in dialog says about the current attempt, from the session's
// state: "cannot reach HOST:PORT (reason)" while the server cannot be
// reached, the refusal only after a refusal, nothing once connected. The
// core tells only that its link is down, so the reason comes from a probe of
// the address by this unit. Window thread only.
#pragma once

#include "hub_session.h"

#include <QObject>
#include <QString>
#include <QTimer>

class QTcpSocket;

class TLoginStatus : public QObject {
    Q_OBJECT
public:
    explicit TLoginStatus(THubSession &session, QObject *parent = nullptr);
    // Empty while nothing is wrong.
    QString text() const { return text_; }

    // How long the probe waits for an answer before it calls the server silent.
    static constexpr int kProbeWaitMs = 5000;
    // The core's own attempt is given this long first: a server that answers
    // at once sees no probe.
    static constexpr int kProbeDelayMs = 700;

signals:
    void changed(const QString &text);

private:
    void on_state(THubSession::State state);
    void probe();
    void on_probe_failed(const QString &reason);
    void set_text(const QString &text);

    THubSession &session_;
    QTcpSocket *probe_ = nullptr;
    QTimer probe_wait_;
    QTimer probe_delay_;
    QString text_;
};

// "host:port" split at its last colon; false when there is no port.
bool hub_split_address(const QString &server, QString &host, quint16 &port);
