// The log-in dialog's list of servers used before: most recent first, each
// once, at most TLoginDialog::kMaxServers, kept in the settings for the next
// dialog.
#include "hubview_fixture.h"
#include "login_dialog.h"

#include <QComboBox>

namespace {

using namespace hubtest;

class HubviewServers : public ::testing::Test {
protected:
    void SetUp() override
    {
        ensure_application();
        const fs::path dir = fs::path(DVR_TEST_TMP) / "hubview";
        fs::create_directories(dir);
        settings_ = std::make_unique<QSettings>(QString::fromStdString((dir / "servers.ini").string()),
                                                QSettings::IniFormat);
        settings_->clear();
    }
    // Types `address` into a new dialog's server box and logs in with it:
    // the window keeps what was typed, and the address once it took the login.
    void use(const QString &address)
    {
        TLoginDialog d(*settings_);
        d.findChild<QComboBox *>()->setEditText(address);
        d.remember();
        TLoginDialog::add_recent_server(*settings_, d.server());
    }
    QStringList offered() const { return TLoginDialog(*settings_).recent_servers(); }

    std::unique_ptr<QSettings> settings_;
};

TEST_F(HubviewServers, MostRecentFirstEachOnce)
{
    struct Case {
        QString used;
        QStringList offered;
    };
    const Case cases[] = {
        {"10.0.0.1:6000", {"10.0.0.1:6000"}},
        {"10.0.0.2:6000", {"10.0.0.2:6000", "10.0.0.1:6000"}},
        {" 10.0.0.1:6000 ", {"10.0.0.1:6000", "10.0.0.2:6000"}},
        {"", {"10.0.0.1:6000", "10.0.0.2:6000"}},
    };
    for (const Case &c : cases) {
        use(c.used);
        EXPECT_EQ(offered(), c.offered) << c.used.toStdString();
    }
    // A new dialog starts on the address used last.
    use("10.0.0.2:6000");
    EXPECT_EQ(TLoginDialog(*settings_).server(), QStringLiteral("10.0.0.2:6000"));
}

TEST_F(HubviewServers, OldestAddressesFallOffTheList)
{
    for (int i = 1; i <= TLoginDialog::kMaxServers + 3; ++i)
        use(QStringLiteral("host%1:6000").arg(i));
    const QStringList list = offered();
    ASSERT_EQ(list.size(), TLoginDialog::kMaxServers);
    EXPECT_EQ(list.first(), QStringLiteral("host%1:6000").arg(TLoginDialog::kMaxServers + 3));
    EXPECT_EQ(list.last(), QStringLiteral("host4:6000"));
}

} // namespace
