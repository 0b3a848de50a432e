// The record tree: labels, the tree order, folders without recordings, the
// removable disk, and double clicks that must do nothing.
#include "record_tree.h"
#include "tripview_fixture.h"

#include <QDir>
#include <QFile>
#include <QTest>
#include <QTreeWidget>

namespace {
// Creates the folder with its parents and one empty file per name; a file already there is cut to
// zero bytes. QVERIFY returns only from this helper, so after a failed open the test is marked
// failed but the caller still runs on.
void touch(const QString &dir, const QStringList &names)
{
    QDir().mkpath(dir);
    for (const QString &n : names) {
        QFile f(dir + '/' + n);
        QVERIFY(f.open(QIODevice::WriteOnly));
    }
}

QStringList labels(QTreeWidget *tree)
{
    QStringList out;
    for (QTreeWidgetItem *item : all_items(tree))
        out << item->text(0);
    return out;
}
} // namespace

// The first cases call the listing and naming functions directly; the last three go through a
// TPlayerFixture and read the tree widget. Each slot ending in _data fills the rows for the slot
// of the same name, which runs once per row.
class TestRecordTree : public QObject {
    Q_OBJECT
private slots:
    void labels_of_names_data();
    void labels_of_names();
    void order_by_start_then_channel();
    void root_labels_data();
    void root_labels();
    void removable_mounts_data();
    void removable_mounts();
    void folder_without_recordings_gives_empty_tree();
    void folder_button_keeps_recpath();
    void double_click_on_root_or_empty_space_does_nothing();
};

void TestRecordTree::labels_of_names_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("label");
    QTest::newRow("channel 1") << "110601-080000-090000-1000p.h264"
                               << "08:00:00 - 09:00:00 CH1";
    // The end is earlier than the start because the recording runs past midnight; the label shows
    // both times as they stand.
    QTest::newRow("channel b") << "110601-235959-005959-b000p.h264"
                               << "23:59:59 - 00:59:59 CHb";
    // Six dashes fill the place of the end time between the two separators, so the channel
    // character keeps its position at index 21.
    QTest::newRow("open end") << "110601-080000--------1000p.h264"
                              << "08:00:00 - --:--:-- CH1";
    // Names outside the layout are shown as they are, never read past.
    QTest::newRow("short") << "x.h264"
                           << "x.h264";
    // As long as a valid name, so a check of the length alone would not catch it: the separators
    // have to be looked at too.
    QTest::newRow("no dashes") << "110601x080000x090000x1000p.h264"
                               << "110601x080000x090000x1000p.h264";
}

void TestRecordTree::labels_of_names()
{
    QFETCH(QString, name);
    QFETCH(QString, label);
    QCOMPARE(record_label(name), label);
}

void TestRecordTree::order_by_start_then_channel()
{
    const QString dir = fresh_dir("tree-order");
    // The names are given out of order. Channel a must come after the digits, and notes.txt must
    // drop out of the list.
    touch(dir, {"110601-080000-090000-2000p.h264", "110601-080000-090000-1000p.h264", "110601-070000-080000-3000p.h264",
                "110601-070000-080000-1000p.h264", "110601-080000-090000-a000p.h264", "notes.txt"});
    QStringList got;
    for (const TRecordEntry &e : list_records(dir))
        got << e.label;
    QCOMPARE(got, (QStringList{"07:00:00 - 08:00:00 CH1", "07:00:00 - 08:00:00 CH3", "08:00:00 - 09:00:00 CH1",
                               "08:00:00 - 09:00:00 CH2", "08:00:00 - 09:00:00 CHa"}));
    // The end times differ, 09:00:00 and 10:00:00, yet the result is 0: only start and channel
    // count.
    QCOMPARE(record_compare("08:00:00 - 09:00:00 CH1", "08:00:00 - 10:00:00 CH1"), 0);
    QCOMPARE(record_compare("08:00:00 - 09:00:00 CH2", "08:00:00 - 09:00:00 CH1"), 1);
    // The start decides before the channel, so 07:00:00 on CH2 comes ahead of 08:00:00 on CH1.
    QCOMPARE(record_compare("07:00:00 - 09:00:00 CH2", "08:00:00 - 08:30:00 CH1"), -1);
}

void TestRecordTree::root_labels_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("label");
    QTest::newRow("unix") << "/data/rec"
                          << "/rec";
    // The slash at the end must not yield an empty last part; the label is the same as without it.
    QTest::newRow("trailing slash") << "/data/rec/"
                                    << "/rec";
    // The label keeps the separator found in the path, here a backslash.
    QTest::newRow("windows") << "C:\\rec"
                             << "\\rec";
}

void TestRecordTree::root_labels()
{
    QFETCH(QString, folder);
    QFETCH(QString, label);
    QCOMPARE(root_label(folder), label);
}

void TestRecordTree::removable_mounts_data()
{
    QTest::addColumn<QByteArray>("mounts");
    QTest::addColumn<QStringList>("removable"); // devices marked removable in the fake /sys
    QTest::addColumn<QString>("mount");
    QTest::newRow("none") << QByteArray("/dev/sda1 / ext4 rw 0 0\nproc /proc proc rw 0 0\n") << QStringList{}
                          << QString();
    // Mount tables write a blank as the octal escape \040, and the expected path has it decoded.
    // No device is flagged here, so the place under /media is enough.
    QTest::newRow("media") << QByteArray("/dev/sda1 / ext4 rw 0 0\n/dev/sdc1 /media/usb\\040disk vfat rw 0 0\n")
                           << QStringList{} << "/media/usb disk";
    // /mnt/card is not under a media folder, so only the flag of sdb can select it. It is expected
    // although /media/x would also qualify by its path.
    QTest::newRow("removable flag")
        << QByteArray("/dev/sda1 / ext4 rw 0 0\n/dev/sdb /mnt/card vfat rw 0 0\n/dev/sdc1 /media/x vfat rw 0 0\n")
        << QStringList{"sdb"} << "/mnt/card";
    QTest::newRow("run media") << QByteArray("/dev/sdd1 /run/media/op/DVR vfat rw 0 0\n") << QStringList{}
                               << "/run/media/op/DVR";
}

void TestRecordTree::removable_mounts()
{
    QFETCH(QByteArray, mounts);
    QFETCH(QStringList, removable);
    QFETCH(QString, mount);
    const QString dir = fresh_dir("removable");
    QFile table(dir + "/mounts");
    QVERIFY(table.open(QIODevice::WriteOnly));
    table.write(mounts);
    table.close();
    // A flag file is written for each device named in the rows, partitions included, holding 1
    // only for those the row lists.
    for (const QString &dev : QStringList{"sda", "sda1", "sdb", "sdc1", "sdd1"}) {
        QDir().mkpath(dir + "/block/" + dev);
        QFile flag(dir + "/block/" + dev + "/removable");
        QVERIFY(flag.open(QIODevice::WriteOnly));
        flag.write(removable.contains(dev) ? "1\n" : "0\n");
    }
    QCOMPARE(find_removable_mount(dir + "/mounts", dir + "/block"), mount);
}

void TestRecordTree::folder_without_recordings_gives_empty_tree()
{
    TPlayerFixture fx("tree-empty");
    const QString dir = fresh_dir("tree-empty-folder");
    // The second name follows the recording layout but ends in .avi, so the extension alone must
    // keep it out.
    touch(dir, {"readme.txt", "110601-080000-090000-1000p.avi"});
    fx.player->list_folder(dir);
    auto *tree = fx.child<QTreeWidget>("RzTreeView1");
    QCOMPARE(labels(tree), QStringList{"/tree-empty-folder"});
    QCOMPARE(tree->topLevelItem(0)->childCount(), 0);
}

void TestRecordTree::folder_button_keeps_recpath()
{
    TPlayerFixture fx("tree-recpath");
    const QString dir = fresh_dir("tree-recpath-folder");
    touch(dir, {"110601-080000-090000-1000p.h264"});
    QCOMPARE(fx.player->recpath(), QString());
    fx.player->choose_folder(dir);
    QCOMPARE(fx.player->recpath(), dir);
    // New settings read from the fixture's work folder show that the choice was stored, not just
    // kept by the player.
    QCOMPARE(TPlaySettings(fx.work).recpath(), dir);
    QCOMPARE(labels(fx.child<QTreeWidget>("RzTreeView1")),
             (QStringList{"/tree-recpath-folder", "08:00:00 - 09:00:00 CH1 (damaged)"})); // an empty file
    // A cancelled chooser gives an empty folder: nothing changes.
    fx.player->choose_folder(QString());
    QCOMPARE(fx.player->recpath(), dir);
}

void TestRecordTree::double_click_on_root_or_empty_space_does_nothing()
{
    TPlayerFixture fx("tree-dblclick");
    const QString dir = fresh_dir("tree-dblclick-folder");
    touch(dir, {"110601-080000-090000-1000p.h264"});
    fx.player->list_folder(dir);
    auto *tree = fx.child<QTreeWidget>("RzTreeView1");
    // The rectangle is in viewport coordinates, which is why the clicks below go to the viewport
    // and not to the tree itself.
    const QRect root = tree->visualItemRect(tree->topLevelItem(0));
    // The second point is meant to fall below the two rows, the root and its one recording, where
    // no item lies.
    for (const QPoint at : {root.center(), QPoint(100, 280)}) {
        QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, at);
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, at);
    }
    // An empty log means that neither the library nor the player control was called, not even to
    // stop or close something.
    QVERIFY(fx.log.calls.isEmpty());
    QVERIFY(!fx.player->state().playing);
}

QTEST_MAIN(TestRecordTree)
#include "test_record_tree.moc"
