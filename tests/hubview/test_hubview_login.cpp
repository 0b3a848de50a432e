// The log-in dialog tells the truth about the attempt: an address that
// cannot be reached is named with the reason, a refusal is called one, each
// text goes when the state changes, and only an address that logged in goes
// into the history.
#include "hubview_fixture.h"
#include "login_dialog.h"
#include "login_status.h"

#include <QLineEdit>
#include <QTcpServer>

using namespace simtest;

namespace {

using HubviewLogin = hubtest::HubviewTest;

// A port of 127.0.0.1 on which nobody listens: taken from the system, then let go.
quint16 closed_port()
{
    QTcpServer s;
    EXPECT_TRUE(s.listen(QHostAddress::LocalHost, 0));
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

void fill_dialog(TLoginDialog &d, const QString &server, const QString &password)
{
    auto edits = d.findChildren<QLineEdit *>();
    ASSERT_EQ(edits.size(), 3);
    edits[0]->setText(server);
    edits[1]->setText(QStringLiteral("demo"));
    edits[2]->setText(password);
}

TEST_F(HubviewLogin, UnreachableIsNamedWithItsReasonAndKeptOutOfTheHistory)
{
    window_->ask_login();
    TLoginDialog *d = window_->login_dialog();
    const QString dead = QStringLiteral("127.0.0.1:%1").arg(closed_port());
    fill_dialog(*d, dead, QStringLiteral("demo"));
    d->accept();
    const QString expected = QStringLiteral("cannot reach %1 (Connection refused)").arg(dead);
    ASSERT_TRUE(spin_until([&] { return d->error_text() == expected; })) << d->error_text().toStdString();
    EXPECT_TRUE(d->isVisible());
    EXPECT_NE(session_->state(), THubSession::State::kRefused);
    EXPECT_TRUE(d->recent_servers().isEmpty());
    EXPECT_FALSE(settings_->value("login/servers").toStringList().contains(dead));

    // The right address logs in: the text goes, the address is remembered.
    fill_dialog(*d, server(), QStringLiteral("demo"));
    d->accept();
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kLoggedIn; }));
    EXPECT_EQ(d->error_text(), QString());
    EXPECT_FALSE(d->isVisible());
    EXPECT_EQ(settings_->value("login/servers").toStringList(), QStringList{server()});
    EXPECT_EQ(d->recent_servers(), QStringList{server()});
}

TEST_F(HubviewLogin, RefusalIsCalledOneOnlyAfterARefusal)
{
    window_->ask_login();
    TLoginDialog *d = window_->login_dialog();
    fill_dialog(*d, server(), QStringLiteral("wrong"));
    std::vector<QString> said;
    QObject listener;
    QObject::connect(window_->findChild<TLoginStatus *>(), &TLoginStatus::changed, &listener,
                     [&](const QString &t) { said.push_back(t); });
    d->accept();
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kRefused; }));
    EXPECT_EQ(d->error_text(), QStringLiteral("the server refused the user or password"));
    // The server could be reached all along: nothing said it could not.
    for (const QString &t : said)
        EXPECT_FALSE(t.startsWith(QStringLiteral("cannot reach"))) << t.toStdString();
    EXPECT_TRUE(settings_->value("login/servers").toStringList().isEmpty());

    // A new attempt clears the refusal at once; its login is good.
    fill_dialog(*d, server(), QStringLiteral("demo"));
    d->accept();
    EXPECT_EQ(d->error_text(), QString());
    ASSERT_TRUE(spin_until([&] { return session_->state() == THubSession::State::kLoggedIn; }));
    EXPECT_EQ(d->error_text(), QString());
    EXPECT_EQ(settings_->value("login/servers").toStringList(), QStringList{server()});
}

TEST(HubviewAddress, SplitsAtTheLastColon)
{
    struct Case {
        const char *in;
        bool ok;
        const char *host;
        quint16 port;
    };
    for (const Case &c : {Case{"127.0.0.1:6000", true, "127.0.0.1", 6000}, Case{"host:1", true, "host", 1},
                          Case{"host", false, "", 0}, Case{":6000", false, "", 0}, Case{"host:0", false, "", 0},
                          Case{"host:70000", false, "", 0}, Case{"host:x", false, "", 0}}) {
        QString host;
        quint16 port = 0;
        EXPECT_EQ(hub_split_address(QString::fromLatin1(c.in), host, port), c.ok) << c.in;
        if (c.ok) {
            EXPECT_EQ(host, QString::fromLatin1(c.host)) << c.in;
            EXPECT_EQ(port, c.port) << c.in;
        }
    }
}

} // namespace
