// Where the player keeps playset.ini: beside a build's program, in the user's
// configuration folder for an installed one (even when root could write there).
#include "install_layout.h"
#include "playset.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

// Each case makes its own folder under one temporary root, stores a path through one
// TPlaySettings, then checks both where the file landed and what a new object reads back.
class TestPlayset : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void build_folder_keeps_the_file_beside_the_program();
    void installed_program_writes_into_the_config_folder();

private:
    QTemporaryDir tmp_{QStringLiteral(DVR_TEST_TMP "/playset-XXXXXX")};
};

void TestPlayset::initTestCase()
{
    QVERIFY(tmp_.isValid());
    // Set before either case builds a TPlaySettings, so the configuration folder lies inside the
    // temporary root and the user's own settings stay out of the test.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(tmp_.path() + "/config"));
}

void TestPlayset::build_folder_keeps_the_file_beside_the_program()
{
    const QString bin = tmp_.path() + "/build/bin";
    QVERIFY(QDir().mkpath(bin));
    TPlaySettings settings(bin);
    settings.set_recpath(QStringLiteral("/media/rec"));
    QCOMPARE(settings.file_path(), bin + "/playset.ini");
    QVERIFY(QFile::exists(bin + "/playset.ini"));
    // A second object, built after the write, must return the path, so a value held only in the
    // first one would not pass.
    QCOMPARE(TPlaySettings(bin).recpath(), QStringLiteral("/media/rec"));
}

void TestPlayset::installed_program_writes_into_the_config_folder()
{
    const QString usr = tmp_.path() + "/root/usr";
    const QString bin = usr + "/bin";
    QVERIFY(QDir().mkpath(bin));
    // The private folder marks the tree as installed.
    QVERIFY(QDir().mkpath(QFile::decodeName(dvr_library_folder_of(QFile::encodeName(bin).toStdString()).c_str())));
    TPlaySettings settings(bin);
    settings.set_recpath(QStringLiteral("/media/rec"));
    const QString expected = tmp_.path() + "/config/tripview/playset.ini";
    QCOMPARE(settings.file_path(), expected);
    QVERIFY(QFile::exists(expected));
    // This bin folder was just made by the test and can be written, so the missing file shows that
    // the layout decides the place, not a failed write.
    QVERIFY(!QFile::exists(bin + "/playset.ini"));
    QCOMPARE(TPlaySettings(bin).recpath(), QStringLiteral("/media/rec"));
}

QTEST_GUILESS_MAIN(TestPlayset)
#include "test_playset.moc"
