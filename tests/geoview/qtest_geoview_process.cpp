// The map window program started as a process: the words of its command
// line, the single instance per name and exit code 255 for every start-up
// failure. Ports come from the system; each child gets its own runtime folder.
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QUdpSocket>

namespace {

constexpr int kExitTimeoutMs = 30000;
const QString kProgram = QStringLiteral(DVR_BIN_DIR "/geoview");

// A loopback port that was free a moment ago.
int free_port()
{
    // The port is released again when `probe` goes out of scope, so nothing holds it until the
    // child binds it.
    QUdpSocket probe;
    if (!probe.bind(QHostAddress::LocalHost, 0))
        return -1;
    return probe.localPort();
}

bool port_is_taken(int port)
{
    // A failed bind means that another socket holds the port; the tests use this to see that a
    // child is up.
    QUdpSocket probe;
    return !probe.bind(QHostAddress::LocalHost, static_cast<quint16>(port));
}

} // namespace

class TestGeoviewProcess : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void start_failures_data();
    void start_failures();
    void one_instance_per_name();
    void lock_of_an_ended_process_is_taken_over();

private:
    void start(QProcess &process, const QStringList &args, const QStringList &env_changes = {});
    void stop(QProcess &process);

    // One folder serves all cases, so children see each other's lock files, which the
    // single-instance tests need.
    QTemporaryDir runtime_;
};

void TestGeoviewProcess::initTestCase()
{
    QVERIFY(QFileInfo(kProgram).isExecutable());
    QVERIFY(runtime_.isValid());
    // The XDG rules ask for a runtime folder that only its owner can enter (mode 0700).
    QVERIFY(QFile::setPermissions(runtime_.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
}

// `env_changes`: "NAME=value" sets, "NAME" alone removes.
void TestGeoviewProcess::start(QProcess &process, const QStringList &args, const QStringList &env_changes)
{
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime_.path());
    env.insert(QStringLiteral("GEOVIEW_OFFLINE"), QStringLiteral("1"));
    // Applied last, so a row can override the settings above. Only the first = splits a change;
    // the value may hold more of them.
    for (const QString &change : env_changes) {
        const qsizetype eq = change.indexOf('=');
        if (eq < 0)
            env.remove(change);
        else
            env.insert(change.left(eq), change.mid(eq + 1));
    }
    process.setProcessEnvironment(env);
    process.setProcessChannelMode(QProcess::ForwardedOutputChannel);
    process.start(kProgram, args);
    QVERIFY(process.waitForStarted(kExitTimeoutMs));
}

void TestGeoviewProcess::stop(QProcess &process)
{
    // A kill gives the child no chance to tidy up; the takeover test relies on the lock file that
    // stays.
    process.kill();
    QVERIFY(process.waitForFinished(kExitTimeoutMs));
}

void TestGeoviewProcess::start_failures_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QStringList>("env");
    const QString port = QString::number(free_port());
    QTest::newRow("no words") << QStringList{} << QStringList{};
    QTest::newRow("two words") << QStringList{"dorva", "english"} << QStringList{};
    QTest::newRow("four words") << QStringList{"dorva", "english", port, "extra"} << QStringList{};
    // All three words in one argument must fail: the program may not split an argument at its
    // blanks.
    QTest::newRow("three words in one quoted word") << QStringList{"dorva english " + port} << QStringList{};
    QTest::newRow("port out of range") << QStringList{"p1", "english", "70000"} << QStringList{};
    QTest::newRow("language word with a path") << QStringList{"p2", "../gis/english", port} << QStringList{};
    QTest::newRow("no page for the language") << QStringList{"p3", "klingon", port} << QStringList{};
    QTest::newRow("no display") << QStringList{"p4", "english", port}
                                << QStringList{"QT_QPA_PLATFORM=xcb", "DISPLAY", "WAYLAND_DISPLAY"};
}

void TestGeoviewProcess::start_failures()
{
    QFETCH(QStringList, args);
    QFETCH(QStringList, env);
    QProcess process;
    start(process, args, env);
    QVERIFY(process.waitForFinished(kExitTimeoutMs));
    // The exit code means something only after a normal exit, so a crash is ruled out first.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 255);
}

void TestGeoviewProcess::one_instance_per_name()
{
    const int port = free_port();
    QVERIFY(port > 0);
    QProcess first;
    // The quote characters of a word are dropped: the instance is "dorva".
    start(first, {"dor\"va\"", "english", QString::number(port)});
    const QString lock = runtime_.filePath(QStringLiteral("dorva.lock"));
    // The next children may start only when the first holds both lock and port; otherwise one of
    // them could get there before it.
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock) && port_is_taken(port), kExitTimeoutMs);

    QProcess same_name;
    // Another language and another port, so only the name can clash.
    start(same_name, {"dorva", "chinese", QString::number(free_port())});
    QVERIFY(same_name.waitForFinished(kExitTimeoutMs));
    QCOMPARE(same_name.exitCode(), 255);

    QProcess same_port;
    // Another name this time, so only the port can clash.
    start(same_port, {"other", "english", QString::number(port)});
    QVERIFY(same_port.waitForFinished(kExitTimeoutMs));
    QCOMPARE(same_port.exitCode(), 255);

    QCOMPARE(first.state(), QProcess::Running);
    stop(first);
}

void TestGeoviewProcess::lock_of_an_ended_process_is_taken_over()
{
    QProcess first;
    const int port = free_port();
    start(first, {"stale", "english", QString::number(port)});
    const QString lock = runtime_.filePath(QStringLiteral("stale.lock"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(lock) && port_is_taken(port), kExitTimeoutMs);
    stop(first); // killed: the lock file stays behind
    // Without the leftover file the second start would prove nothing about taking over a lock.
    QVERIFY(QFileInfo::exists(lock));

    QProcess second;
    const int port2 = free_port();
    start(second, {"stale", "english", QString::number(port2)});
    // The wait also ends when the child exits, so a refusal shows at once in the next check
    // instead of after 30 seconds.
    QTRY_VERIFY_WITH_TIMEOUT(port_is_taken(port2) || second.state() != QProcess::Running, kExitTimeoutMs);
    QCOMPARE(second.state(), QProcess::Running);
    stop(second);
}

// The test process itself needs no display, even though the program it starts opens a window.
QTEST_GUILESS_MAIN(TestGeoviewProcess)
#include "qtest_geoview_process.moc"
