// The pictures of the player control: copies of odd-sized pictures keep the
// colour of their last column and line, and every picture the core hands
// out carries the stamp of the frame it was decoded from.
#include "tripview_fixture.h"

#include "media_report.h"
#include "picture_store.h"
#include "qt_pictures.h"
#include "rec_format.h"
#include "time_code.h"
#include "yuv_image.h"

#include <QFile>
#include <QMap>
#include <QSignalSpy>
#include <QTest>

#include <vector>

namespace {

// A width x height picture in planes of exactly the core's size: chroma of
// the halves rounded up. Luma is grey; the last chroma column and the last
// chroma line are red, the rest is neutral.
struct TOddPicture {
    int w, h, cw, ch;
    std::vector<uint8_t> y, u, v;
    TOddPicture(int width, int height)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2), y(size_t(w * h), 128),
          u(size_t(cw * ch), 128), v(size_t(cw * ch), 128)
    {
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c)
                if (r == ch - 1 || c == cw - 1) {
                    u[size_t(r * cw + c)] = 90;
                    v[size_t(r * cw + c)] = 240;
                }
    }
    TFramePicture picture(qint64 stamp)
    {
        TFramePicture p = qtpictures::packed_picture(y.data(), u.data(), v.data(), w, h);
        p.timestamp = stamp;
        return p;
    }
};

// Frames of a recording file as the library reports them: the payloads in order.
std::vector<QByteArray> payloads(const QString &file)
{
    QFile f(file);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const QByteArray all = f.readAll();
    const auto *b = reinterpret_cast<const uint8_t *>(all.constData());
    std::vector<QByteArray> out;
    size_t p = dvr::rec::kHeaderSize;
    while (p + dvr::rec::kVideoHeaderSize <= size_t(all.size())) {
        const dvr::rec::VideoHeader h = dvr::rec::parse_video_header(b + p);
        p += dvr::rec::kVideoHeaderSize + size_t(h.info_length);
        if (p + size_t(h.payload_length) > size_t(all.size()))
            break;
        out.push_back(all.mid(qsizetype(p), h.payload_length));
        p += size_t(h.payload_length + dvr::rec::video_padding(h.payload_length));
    }
    return out;
}

int time_code(const TYuvFrame &f)
{
    return dvrgen::read_time_code(reinterpret_cast<const uint8_t *>(f.planes.constData()), f.width, f.width, f.height);
}

} // namespace

class TestPictureStore : public QObject {
    Q_OBJECT
private slots:
    void odd_sizes_keep_their_last_chroma();
    void key_frames_are_found_in_their_units();
    void pictures_carry_the_stamps_of_their_frames();
    void frames_after_a_flush_wait_for_a_key_frame();
    void taken_frames_keep_their_picture_while_new_ones_come();
};

void TestPictureStore::odd_sizes_keep_their_last_chroma()
{
    const QSize sizes[] = {{5, 3}, {7, 8}, {8, 7}, {175, 143}, {2, 2}};
    for (const QSize size : sizes) {
        TOddPicture odd(size.width(), size.height());
        TPictureStore store;
        store.open(1);
        store.put(1, odd.picture(42));
        TYuvFrame f;
        QVERIFY(store.take(1, f));
        QCOMPARE(f.stamp, qint64(42));
        QCOMPARE(store.newest_stamp(1), qint64(42));
        const qsizetype planes_size = qsizetype(odd.w * odd.h + 2 * odd.cw * odd.ch);
        QCOMPARE(TYuvFrame::plane_bytes(odd.w, odd.h), planes_size);
        QVERIFY(f.planes.size() >= planes_size + TYuvFrame::kPadding);
        // The bottom-right chroma sample of both planes came along.
        const auto *planes = reinterpret_cast<const uint8_t *>(f.planes.constData());
        QCOMPARE(planes[odd.w * odd.h + odd.cw * odd.ch - 1], uint8_t(90));
        QCOMPARE(planes[planes_size - 1], uint8_t(240));
        // ... and shows: the bottom-right pixel is reddish, the top-left grey.
        TYuvScaler scaler;
        const QImage image = scaler.convert(f, QSize(odd.w, odd.h));
        QVERIFY(!image.isNull());
        const QColor corner = image.pixelColor(odd.w - 1, odd.h - 1);
        QVERIFY2(corner.red() > corner.blue() + 60, qPrintable(corner.name()));
        if (odd.w > 4 && odd.h > 4) {
            const QColor inside = image.pixelColor(0, 0);
            QVERIFY2(std::abs(inside.red() - inside.blue()) < 16, qPrintable(inside.name()));
        }
    }
}

void TestPictureStore::key_frames_are_found_in_their_units()
{
    const struct {
        std::vector<uint8_t> bytes;
        bool key;
    } cases[] = {
        {{0, 0, 0, 1, 0x67, 1, 2, 0, 0, 1, 0x68, 3, 0, 0, 1, 0x65, 9}, true}, // SPS, PPS, IDR
        {{0, 0, 0, 1, 0x09, 0x10, 0, 0, 0, 1, 0x65, 9}, true},                // delimiter, IDR
        {{0, 0, 0, 1, 0x41, 9, 9, 9}, false},                                 // other slice
        {{0, 0, 0, 1, 0x02, 0x80, 0x00, 0xF0}, false},                        // the video-loss placeholder
        {{0, 0, 1, 0x06, 5, 0, 0, 1, 0x41, 0, 0, 1, 0x65}, false},            // first slice is not IDR
        {{}, false},
    };
    for (const auto &c : cases)
        QCOMPARE(media_report::h264_key_frame(c.bytes.data(), c.bytes.size()), c.key);
}

// Frames pushed with stamps through the control into the core come back as
// pictures carrying those stamps; the placeholder's black picture carries its
// own. The stamp leads to the frame, so the time code of every picture is
// the time code of the frame pushed with its stamp.
void TestPictureStore::pictures_carry_the_stamps_of_their_frames()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(
        fresh_dir("store-stamps/set"),
        {"--size", "176x144", "--fps-char", "a", "--audio", "none", "--channels", "1", "--length", "3"});
    QCOMPARE(files.size(), 1);
    const std::vector<QByteArray> frames = payloads(files[0]);
    QCOMPARE(frames.size(), size_t(30));

    TSightboxForm control(bin_dir() + "/libvidhub.so");
    QVERIFY(control.core_loaded());
    const int id = control.controlex(TSightboxForm::kOpenPicture, 0, 0, 1, {});
    static const uint8_t placeholder[8] = {0x00, 0x00, 0x00, 0x01, 0x02, 0x80, 0x00, 0xF0};
    const qint64 kPlaceholderStamp = 1000;
    const auto push = [&](const void *bytes, int len, qint64 stamp) {
        control.controlex(TSightboxForm::kFrame, 0, 0, 0,
                          QString::asprintf("media=%lld,len=%d,fr=10,file_id=%d,pos=200,encoder=0,pts=%lld,",
                                            static_cast<long long>(reinterpret_cast<intptr_t>(bytes)), len, id,
                                            static_cast<long long>(stamp)));
    };
    QMap<qint64, int> expected; // stamp -> time code of its frame
    for (size_t k = 0; k < frames.size(); ++k) {
        const qint64 stamp = qint64(k) + 1;
        if (k == 15)
            push(placeholder, sizeof placeholder, kPlaceholderStamp);
        push(frames[k].constData(), int(frames[k].size()), stamp);
        expected[stamp] = 28800 * 10 + int(k); // 08:00:00.0 on, a tenth a frame
    }

    QMap<qint64, int> seen; // stamp -> time code read from the picture
    (void)QTest::qWaitFor(
        [&] { // what came is checked below
            const TYuvFrame f = control.shown_frame(0);
            if (f.width > 0)
                seen[f.stamp] = time_code(f);
            return seen.contains(qint64(frames.size()) - 1); // the last is held until more input comes
        },
        20000);
    QVERIFY2(seen.size() >= 10, qPrintable(QString::number(seen.size())));
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.key() == kPlaceholderStamp) {
            QCOMPARE(it.value(), -1); // black
            continue;
        }
        QVERIFY2(expected.contains(it.key()), qPrintable(QString::number(it.key())));
        QCOMPARE(it.value(), expected[it.key()]);
    }
    control.release();
}

// After a flush (pause, speed change, seek) the frames up to the next key
// frame lack their reference pictures: they are held back, and what shows
// next is the key frame's picture, never a picture of mixed content.
void TestPictureStore::frames_after_a_flush_wait_for_a_key_frame()
{
    if (!have_dvrgen())
        QSKIP("dvrgen is not built");
    const QStringList files = make_set(fresh_dir("store-flush/set"), {"--size", "176x144", "--fps-char", "a", "--audio",
                                                                      "none", "--channels", "1", "--length", "3"});
    const std::vector<QByteArray> frames = payloads(files.value(0));
    QCOMPARE(frames.size(), size_t(30));
    TSightboxForm control(bin_dir() + "/libvidhub.so");
    const int id = control.controlex(TSightboxForm::kOpenPicture, 0, 0, 1, {});
    const auto push = [&](size_t k) {
        control.controlex(TSightboxForm::kFrame, 0, 0, 0,
                          QString::asprintf("media=%lld,len=%d,fr=10,file_id=%d,pos=200,encoder=0,pts=%lld,",
                                            static_cast<long long>(reinterpret_cast<intptr_t>(frames[k].constData())),
                                            int(frames[k].size()), id, static_cast<long long>(k) + 1));
    };
    for (size_t k = 0; k < 8; ++k)
        push(k);
    QVERIFY(QTest::qWaitFor([&] { return control.shown_frame(0).stamp >= 1; }, 20000));
    control.controlex(TSightboxForm::kFlush, -1, id, 0, {});
    for (size_t k = 14; k < frames.size(); ++k) // 08:00:01.4 on; the key frame of 08:00:02 is frame 20
        push(k);
    QMap<qint64, int> seen;
    (void)QTest::qWaitFor(
        [&] { // what came is checked below
            const TYuvFrame f = control.shown_frame(0);
            seen[f.stamp] = time_code(f);
            return f.stamp >= 29;
        },
        20000);
    QVERIFY2(seen.contains(21) && seen.contains(29), qPrintable(QString::number(seen.lastKey())));
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        QVERIFY2(it.key() <= 8 || it.key() >= 21, qPrintable(QString::number(it.key())));
        if (it.key() >= 21)
            QCOMPARE(it.value(), 28800 * 10 + int(it.key()) - 1);
    }
    control.release();
}

// The store's buffers take turns: a frame a reader holds (one reader taking
// every picture, one taking every third, one holding its first frame
// throughout) keeps its own picture while newer ones are put, and every take
// gives the newest picture whole.
void TestPictureStore::taken_frames_keep_their_picture_while_new_ones_come()
{
    constexpr int kPictures = 12;
    const auto fill_of = [](int n) { return uint8_t(16 + n * 17); };
    // A w x h picture that is `fill` everywhere, the last chroma sample
    // included (its three planes share one buffer of the luma's size).
    const auto uniform = [](int w, int h, uint8_t fill, std::vector<uint8_t> &plane) {
        plane.assign(size_t(w * h), fill);
        TFramePicture p{};
        p.y = p.u = p.v = plane.data();
        p.width = w;
        p.height = h;
        p.y_stride = w;
        p.uv_stride = w / 2;
        return p;
    };
    const auto whole = [](const TYuvFrame &f, uint8_t fill) {
        const auto *b = reinterpret_cast<const uint8_t *>(f.planes.constData());
        for (qsizetype i = 0; i < TYuvFrame::plane_bytes(f.width, f.height); ++i)
            if (b[i] != fill)
                return false;
        return true;
    };
    const struct {
        int every; // the reader takes every n-th picture; 0: only the first
    } readers[] = {{1}, {3}, {0}};
    TPictureStore store;
    store.open(5);
    std::vector<uint8_t> plane;
    TYuvFrame held[3];
    int held_n[3] = {-1, -1, -1};
    for (int n = 0; n < kPictures; ++n) {
        TFramePicture p = uniform(64, 48, fill_of(n), plane);
        p.timestamp = n;
        store.put(5, p);
        for (int r = 0; r < 3; ++r) {
            const bool due = readers[r].every ? n % readers[r].every == 0 : n == 0;
            if (!due)
                continue;
            QVERIFY(store.take(5, held[r]));
            held_n[r] = n;
            QCOMPARE(held[r].stamp, qint64(n));
        }
        // Every frame held so far still shows the picture it was taken with.
        for (int r = 0; r < 3; ++r)
            QVERIFY2(whole(held[r], fill_of(held_n[r])),
                     qPrintable(QStringLiteral("reader %1 after picture %2").arg(r).arg(n)));
    }
    // A change of size in between is taken whole too.
    std::vector<uint8_t> big;
    store.put(5, uniform(128, 96, 200, big));
    QVERIFY(store.take(5, held[0]));
    QCOMPARE(held[0].width, 128);
    QVERIFY(whole(held[0], 200));
    QVERIFY(whole(held[2], fill_of(0)));
    // Lines with room after them (a decoder's aligned planes): the room's
    // bytes stay behind.
    std::vector<uint8_t> padded(size_t(96 * 48), 7);
    for (int row = 0; row < 48; ++row)
        std::fill_n(padded.begin() + row * 96, 64, uint8_t(99));
    TFramePicture strided = uniform(64, 48, 99, big);
    strided.y = strided.u = strided.v = padded.data();
    strided.y_stride = 96;
    strided.uv_stride = 96;
    store.put(5, strided);
    QVERIFY(store.take(5, held[0]));
    QVERIFY(whole(held[0], 99));
}

QTEST_MAIN(TestPictureStore)
#include "test_picture_store.moc"
