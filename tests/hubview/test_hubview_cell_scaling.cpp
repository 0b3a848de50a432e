// A live cell's pictures: one scaling context for a run of same-size
// pictures and one more only when the cell's or the picture's size changes,
// the picture scaled to an even width and height and drawn centred, equal
// to a plain scale of the same frame. No simulator: pictures go straight
// into the store.
#include "hubview_fixture.h"
#include "live_grid.h"
#include "qt_pictures.h"
#include "spin_until.h"

#include <QLabel>

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace {

using qtpictures::same_pixels;

// A w x h picture whose content changes with `seed`, in the core's layout.
struct TTestPicture {
    int w, h, cw, ch;
    std::vector<uint8_t> y, u, v;
    TTestPicture(int width, int height, int seed)
        : w(width), h(height), cw((width + 1) / 2), ch((height + 1) / 2), y(size_t(w * h)), u(size_t(cw * ch)),
          v(size_t(cw * ch))
    {
        for (int r = 0; r < h; ++r)
            for (int c = 0; c < w; ++c)
                y[size_t(r * w + c)] = uint8_t((r * 3 + c * 2 + seed * 29) & 0xff);
        for (int r = 0; r < ch; ++r)
            for (int c = 0; c < cw; ++c) {
                u[size_t(r * cw + c)] = uint8_t((c * 5 + seed * 7) & 0xff);
                v[size_t(r * cw + c)] = uint8_t((r * 9 + seed * 3) & 0xff);
            }
    }
    TFramePicture picture() { return qtpictures::packed_picture(y.data(), u.data(), v.data(), w, h); }
};

// The cell's frame scaled by a scaler of its own: what the cell must show.
QImage reference(TPictureStore &store, TPictureStore::Key key, QSize size)
{
    TYuvFrame f;
    if (!store.take(key, f))
        return {};
    TYuvScaler fresh;
    return fresh.convert(f, size).copy();
}

TEST(HubviewCellScaling, OneContextPerRunOfSizesAndPicturesAsAPlainScale)
{
    hubtest::ensure_application();
    constexpr int kCam = 101, kRun = 4;
    const TPictureStore::Key key = TPictureStore::stream_key(kCam, 0);
    // Cell sizes whose pictures come out odd and even wide, then the
    // picture's own size changes in the last cell.
    const struct {
        QSize cell, picture;
    } cases[] = {
        {{319, 261}, {352, 288}}, // fits 319x261: shown 318x260
        {{320, 240}, {352, 288}}, // fits 292x240
        {{175, 300}, {352, 288}}, // fits 175x143: shown 174x142
        {{176, 144}, {352, 288}}, // a quarter exactly
        {{176, 144}, {704, 576}}, // the same cell, a larger picture
    };
    TPictureStore store;
    store.open(key);
    TLiveCell cell(0);
    cell.set_camera(kCam, QStringLiteral("cam"));
    quint64 built = 0;
    int seed = 0;
    QSize last_cell;
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << c.cell.width() << "x" << c.cell.height() << " picture "
                                        << c.picture.width() << "x" << c.picture.height());
        if (c.cell != last_cell)
            cell.resize(c.cell);
        last_cell = c.cell;
        const QSize want = cell_picture_size(c.picture, c.cell);
        ASSERT_EQ(want.width() % 2, 0);
        ASSERT_EQ(want.height() % 2, 0);
        for (int i = 0; i < kRun; ++i) {
            TTestPicture pic(c.picture.width(), c.picture.height(), seed++);
            store.put(key, pic.picture());
            ASSERT_TRUE(cell.refresh(store));
            const QImage shown = cell.shown_image();
            ASSERT_EQ(shown.size(), want);
            EXPECT_TRUE(same_pixels(shown, reference(store, key, want))) << "picture " << i;
        }
        EXPECT_EQ(cell.scaling_contexts_built(), ++built);
        // Drawn unscaled and centred: the middle of the cell is the middle of the picture.
        const QImage drawn = cell.grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown = cell.shown_image();
        const QPoint at((c.cell.width() - want.width()) / 2, (c.cell.height() - want.height()) / 2);
        for (int y = want.height() / 3; y < want.height() * 2 / 3; y += 7)
            for (int x = want.width() / 4; x < want.width() * 3 / 4; x += 5)
                ASSERT_EQ(drawn.pixel(at + QPoint(x, y)), shown.pixel(x, y)) << x << "," << y;
    }
}

// Pictures put on another thread, as the core's decode threads do, reach
// the cells' painted images through the store's wake alone (nothing calls
// refresh): each cell shows the newest picture of its own camera, scaled to
// its even-width size, drawn centred, with its title drawn over it.
TEST(HubviewGridWake, PicturesPutOnADecodeThreadArePaintedInTheirCells)
{
    hubtest::ensure_application();
    TPictureStore store;
    TLiveGrid grid(store);
    grid.resize(642, 482);
    grid.set_cell_count(4);
    grid.show();
    const struct {
        int cell, cam;
        QSize picture;
    } streams[] = {{0, 101, {352, 288}}, {1, 102, {704, 576}}, {3, 103, {176, 144}}};
    for (const auto &st : streams) {
        grid.show_camera(st.cell, st.cam, QStringLiteral("CH%1").arg(st.cam));
        store.open(TPictureStore::stream_key(st.cam, 0));
    }
    // The cells have their sizes before the pictures come.
    ASSERT_TRUE(hubtest::spin_until([&] { return grid.cell(3)->width() > 100; }, 5000));
    // Three pictures each, the last one's content the one to show.
    constexpr int kRun = 3;
    std::thread decoder([&] {
        for (int i = 0; i < kRun; ++i)
            for (const auto &st : streams) {
                TTestPicture pic(st.picture.width(), st.picture.height(), st.cam + i * 50);
                store.put(TPictureStore::stream_key(st.cam, 0), pic.picture());
            }
    });
    decoder.join();
    for (const auto &st : streams) {
        SCOPED_TRACE(testing::Message() << "camera " << st.cam);
        TLiveCell *cell = grid.cell(st.cell);
        const TPictureStore::Key key = TPictureStore::stream_key(st.cam, 0);
        TYuvFrame newest;
        ASSERT_TRUE(store.take(key, newest));
        const QSize want = cell_picture_size(st.picture, cell->size());
        ASSERT_TRUE(hubtest::spin_until(
            [&] { return cell->pictures_painted() > 0 && same_pixels(cell->shown_image(), reference(store, key, want)); },
            5000));
        EXPECT_EQ(cell->shown_image().size(), want);
        EXPECT_EQ(want.width() % 2, 0);
        // What the cell paints: the picture in its middle, black in the
        // margins beside it, and the title over its top-left corner.
        const QImage drawn = cell->grab().toImage().convertToFormat(QImage::Format_RGB32);
        const QImage shown = cell->shown_image();
        const QPoint at((cell->width() - want.width()) / 2, (cell->height() - want.height()) / 2);
        for (int y = want.height() / 3; y < want.height() * 2 / 3; y += 7)
            for (int x = want.width() / 4; x < want.width() * 3 / 4; x += 5)
                ASSERT_EQ(drawn.pixel(at + QPoint(x, y)), shown.pixel(x, y)) << x << "," << y;
        if (at.x() > 2)
            EXPECT_EQ(drawn.pixel(at.x() - 1, cell->height() / 2), qRgb(0, 0, 0));
        if (at.y() > 2)
            EXPECT_EQ(drawn.pixel(cell->width() / 2, at.y() - 1), qRgb(0, 0, 0));
        QLabel *title = nullptr;
        for (QLabel *l : cell->findChildren<QLabel *>())
            if (l->text() == QStringLiteral("CH%1").arg(st.cam))
                title = l;
        ASSERT_NE(title, nullptr);
        EXPECT_TRUE(title->isVisible());
        // The title's text is drawn: its box holds pixels of the text's white.
        const QImage title_shot = title->grab().toImage();
        bool white = false;
        for (int y = 0; y < title_shot.height() && !white; ++y)
            for (int x = 0; x < title_shot.width() && !white; ++x)
                white = qGray(title_shot.pixel(x, y)) > 200;
        EXPECT_TRUE(white);
    }
    // The store's wake brought them, not the grid's slow look for silent cameras.
    EXPECT_GE(grid.wakes(), 1u);
}

// An idle grid does not wake the window thread: the pull timer runs only
// while some cell shows a camera or a played file, whatever the cell count.
TEST(HubviewGridRefresh, PullsPicturesOnlyWhileACellShowsSomething)
{
    hubtest::ensure_application();
    TPictureStore store;
    TLiveGrid grid(store);
    EXPECT_FALSE(grid.refreshing());
    grid.show_camera(2, 101, QStringLiteral("CH1"));
    EXPECT_TRUE(grid.refreshing());
    grid.set_cell_count(1); // cell 2 goes, and with it the only camera
    EXPECT_FALSE(grid.refreshing());
    grid.show_file(0, 101, 101001, QStringLiteral("CH1 file"));
    EXPECT_TRUE(grid.refreshing());
    grid.set_cell_count(9);
    EXPECT_TRUE(grid.refreshing()); // cell 0 keeps its file
    grid.show_camera(0, 0, QString());
    EXPECT_FALSE(grid.refreshing());
}

} // namespace
