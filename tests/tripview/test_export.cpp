// "Export evidence…" from the clip dialog: the package that dvrtool export
// writes (the same writer), built off the window thread while the recording
// plays, checked by sha256sum and compared file by file with dvrtool's; a
// cancel leaves nothing.
#include "tripview_fixture.h"

#include "_form_clip.h"
#include "_form_export.h"

#include <QDesktopServices>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMap>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>
#include <QTimeEdit>
#include <QToolButton>
#include <QUrl>

namespace {

const QStringList kSet{"--size", "176x144", "--fps-char", "a", "--channels", "2", "--length", "30"};

// The clip dialog with the range, then its "Export evidence…".
void export_range(TPlayerFixture &fx, QTime from, QTime to)
{
    fx.child<QToolButton>("RzToolButton8")->click();
    TForm_clip *dialog = fx.form->clip_form();
    QVERIFY(dialog->isVisible());
    dialog->findChild<QTimeEdit *>("RzDateTimePicker1")->setTime(from);
    dialog->findChild<QTimeEdit *>("RzDateTimePicker2")->setTime(to);
    dialog->findChild<QPushButton *>("EXPORT")->click();
    QVERIFY(!dialog->isVisible());
}

// A file name without the moment of the cut ("2027-01-03 05'12'00-1.mp4" → "1.mp4").
QString without_time(QString name)
{
    static const QRegularExpression stamp(QStringLiteral("^\\d{4}-\\d{2}-\\d{2} \\d{2}'\\d{2}'\\d{2}-"));
    return name.remove(stamp);
}

// name (without the time) → the manifest's line text after the name.
QMap<QString, QString> manifest(const QString &folder, const QString &file)
{
    QFile f(folder + '/' + file);
    QMap<QString, QString> out;
    if (!f.open(QIODevice::ReadOnly))
        return out;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const int gap = line.indexOf("  ");
        if (gap > 0)
            out[without_time(QString::fromUtf8(line.mid(gap + 2)))] = QString::fromUtf8(line.left(gap));
    }
    return out;
}

// header.json without its moment of writing and with the file names
// without the moment of the cut.
QJsonObject header_of(const QString &folder)
{
    QFile f(folder + "/header.json");
    if (!f.open(QIODevice::ReadOnly))
        return {};
    QJsonObject h = QJsonDocument::fromJson(f.readAll()).object();
    h.remove("created_utc");
    for (const char *list : {"clips", "audio"}) {
        QJsonArray a = h[list].toArray();
        for (qsizetype i = 0; i < a.size(); ++i) {
            QJsonObject o = a[i].toObject();
            o["file"] = without_time(o["file"].toString());
            a[i] = o;
        }
        h[list] = a;
    }
    return h;
}

int run_in(const QString &folder, const QString &program, const QStringList &args, QByteArray *out = nullptr)
{
    QProcess p;
    p.setWorkingDirectory(folder);
    p.start(program, args);
    if (!p.waitForFinished(120000))
        return -1;
    if (out)
        *out = p.readAllStandardOutput() + p.readAllStandardError();
    return p.exitCode();
}

} // namespace

// Catches what the "Open folder" button asks the desktop to open.
class TOpenCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    void open(const QUrl &url) { opened << url; }
};

class TestExport : public QObject {
    Q_OBJECT
private slots:
    void package_equals_dvrtool_export();
    void cancel_leaves_nothing();
};

void TestExport::package_equals_dvrtool_export()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("export-same/set"), kSet);
    QCOMPARE(files.size(), 2);
    TPlayerFixture fx("export-same");
    const QString out = fresh_dir("export-same/out");
    fx.player->set_save_settings(out, out, QStringLiteral("flv"));
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));

    TEvidenceExport &exporter = fx.player->evidence();
    QSignalSpy finished(&exporter, &TEvidenceExport::finished);
    QSignalSpy failed(&exporter, &TEvidenceExport::failed);
    QSignalSpy progress(&exporter, &TEvidenceExport::progress);
    export_range(fx, QTime(8, 0, 5), QTime(8, 0, 15));
    QVERIFY(exporter.running());
    TForm_export *window = fx.form->export_form();
    QVERIFY(window->isVisible());
    // The window goes on working while the package is written.
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty() || !failed.isEmpty(); }, 60000));
    QVERIFY2(failed.isEmpty(), failed.isEmpty() ? "" : qPrintable(failed.at(0).at(0).toString()));
    const QString folder = finished.at(0).at(0).toString();
    QCOMPARE(folder, out + "/evidence 2011-06-01 08'00'05-08'00'15");
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.first().at(1).toInt(), 10);

    // The window ends with the folder and a button that opens it.
    QCOMPARE(window->findChild<QLabel *>("Label_export_folder")->text(), folder);
    auto *open = window->findChild<QPushButton *>("Button_export_open");
    QVERIFY(open->isVisible());
    TOpenCatcher catcher;
    QDesktopServices::setUrlHandler("file", &catcher, "open");
    open->click();
    QDesktopServices::unsetUrlHandler("file");
    QCOMPARE(catcher.opened, QList<QUrl>{QUrl::fromLocalFile(folder)});

    // sha256sum accepts it.
    QByteArray said;
    QCOMPARE(run_in(folder, "sha256sum", {"--strict", "-c", "MANIFEST.sha256"}, &said), 0);

    // dvrtool export of the same range writes the same files.
    const QString other = out + "/dvrtool";
    QCOMPARE(run_in(out, bin_dir() + "/dvrtool",
                    {"export", files[0], "--from", "08:00:05", "--to", "08:00:15", "--out", other}, &said),
             0);
    const QMap<QString, QString> ours = manifest(folder, "MANIFEST.sha256"),
                                 theirs = manifest(other, "MANIFEST.sha256");
    QCOMPARE(ours.keys(), theirs.keys());
    QCOMPARE(ours.keys(),
             (QStringList{"1.mp4", "1.wav", "2.mp4", "MANIFEST.sizes", "header.json", "track.csv", "track.gpx"}));
    // The names and the writing time differ: the sizes list and the header
    // are compared without them, every other file by its hash.
    for (const QString &name : ours.keys())
        if (name != "MANIFEST.sizes" && name != "header.json")
            QVERIFY2(ours[name] == theirs[name], qPrintable(name));
    QCOMPARE(manifest(folder, "MANIFEST.sizes"), manifest(other, "MANIFEST.sizes"));
    QCOMPARE(header_of(folder), header_of(other));
    QVERIFY(!header_of(folder)["clips"].toArray().isEmpty());
}

void TestExport::cancel_leaves_nothing()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("export-cancel/set"), kSet);
    TPlayerFixture fx("export-cancel");
    const QString out = fresh_dir("export-cancel/out");
    fx.player->set_save_settings(out, out, QStringLiteral("flv"));
    QVERIFY(fx.double_click_file(files[0]));
    QVERIFY(fx.wait_reports(2, 1));

    TEvidenceExport &exporter = fx.player->evidence();
    QSignalSpy cancelled(&exporter, &TEvidenceExport::cancelled);
    QSignalSpy finished(&exporter, &TEvidenceExport::finished);
    export_range(fx, QTime(8, 0, 2), QTime(8, 0, 28));
    // Cancel at once, before the window thread hears anything of it.
    fx.form->export_form()->findChild<QPushButton *>("Button_export_cancel")->click();
    QVERIFY(QTest::qWaitFor([&] { return !cancelled.isEmpty() || !finished.isEmpty(); }, 60000));
    QCOMPARE(cancelled.size(), 1);
    QCOMPARE(finished.size(), 0);
    QVERIFY(!exporter.running());
    // No package folder, no file of it, nothing else in the clip folder.
    QCOMPARE(QDir(out).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList());
    QVERIFY(fx.form->export_form()->findChild<QLabel *>("Label_export")->text().contains("cancelled"));

    // A new export after it runs to its end.
    export_range(fx, QTime(8, 0, 2), QTime(8, 0, 8));
    QVERIFY(QTest::qWaitFor([&] { return !finished.isEmpty(); }, 60000));
    QCOMPARE(QDir(out).entryList(QDir::Dirs | QDir::NoDotAndDotDot),
             QStringList{"evidence 2011-06-01 08'00'02-08'00'08"});
}

QTEST_MAIN(TestExport)
#include "test_export.moc"
