// The cells' scaler: one scaling set-up for a run of pictures of the same
// sizes and one more only when a size changes, cell sizes made even, and the
// pictures it makes equal to a plain scale of the same frame (in YUV, then
// converted at the target size).
#include "qt_pictures.h"
#include "yuv_image.h"

#include <QTest>

extern "C" {
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include <vector>

namespace {

using qtpictures::same_pixels;

// A width x height frame in the store's layout; `seed` changes the content.
TYuvFrame test_frame(int w, int h, int seed)
{
    TYuvFrame f;
    f.width = w;
    f.height = h;
    const int cw = f.chroma_width(), ch = f.chroma_height();
    f.planes = QByteArray(TYuvFrame::plane_bytes(w, h) + TYuvFrame::kPadding, '\0');
    auto *p = reinterpret_cast<uint8_t *>(f.planes.data());
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            p[y * w + x] = uint8_t((x * 3 + y * 5 + seed * 17) & 0xff);
    uint8_t *u = p + w * h, *v = u + cw * ch;
    for (int y = 0; y < ch; ++y)
        for (int x = 0; x < cw; ++x) {
            u[y * cw + x] = uint8_t((x * 7 + seed * 31) & 0xff);
            v[y * cw + x] = uint8_t((y * 11 + seed * 13) & 0xff);
        }
    f.serial = quint64(seed + 1);
    return f;
}

// swscale on contexts of its own, with room for whole blocks of pixels and
// a spare line in every plane it writes.
void sws_once(const uint8_t *const src[4], const int src_stride[4], QSize from, AVPixelFormat to_format, QSize to,
              uint8_t *const dst[4], const int dst_stride[4])
{
    SwsContext *ctx = sws_getContext(from.width(), from.height(), AV_PIX_FMT_YUV420P, to.width(), to.height(),
                                     to_format, SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!ctx)
        return;
    sws_scale(ctx, src, src_stride, 0, from.height(), dst, dst_stride);
    sws_freeContext(ctx);
}

// The frame scaled by contexts of its own: in YUV to the target size, then
// converted to RGB at that size; what every picture must equal.
QImage reference_scale(const TYuvFrame &f, QSize size)
{
    const auto *base = reinterpret_cast<const uint8_t *>(f.planes.constData());
    const int luma = f.width * f.height, chroma = f.chroma_width() * f.chroma_height();
    const uint8_t *src[4] = {base, base + luma, base + luma + chroma, nullptr};
    int src_stride[4] = {f.width, f.chroma_width(), f.chroma_width(), 0};
    const int cw = (size.width() + 1) / 2, ch = (size.height() + 1) / 2;
    const int ys = ((size.width() + 63) / 64) * 64, cs = ((cw + 63) / 64) * 64;
    std::vector<uint8_t> y(size_t(ys) * size_t(size.height() + 1) + 64), u(size_t(cs) * size_t(ch + 1) + 64),
        v(size_t(cs) * size_t(ch + 1) + 64);
    if (size != QSize(f.width, f.height)) {
        uint8_t *mid[4] = {y.data(), u.data(), v.data(), nullptr};
        const int mid_stride[4] = {ys, cs, cs, 0};
        sws_once(src, src_stride, QSize(f.width, f.height), AV_PIX_FMT_YUV420P, size, mid, mid_stride);
        for (int i = 0; i < 3; ++i) {
            src[i] = mid[i];
            src_stride[i] = mid_stride[i];
        }
    }
    const int stride = ((size.width() + 15) / 16) * 16 * 4;
    std::vector<uint8_t> buf(size_t(stride) * size_t(size.height() + 1));
    uint8_t *dst[4] = {buf.data(), nullptr, nullptr, nullptr};
    const int dst_stride[4] = {stride, 0, 0, 0};
    sws_once(src, src_stride, size, AV_PIX_FMT_BGRA, size, dst, dst_stride);
    QImage out(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y)
        memcpy(out.scanLine(y), buf.data() + size_t(y) * size_t(stride), size_t(size.width()) * 4);
    return out;
}

} // namespace

class TestYuvScaler : public QObject {
    Q_OBJECT
private slots:
    void cell_widths_are_even_and_fit();
    void one_context_per_run_of_sizes();
    void an_image_kept_outlives_a_change_of_size();
};

void TestYuvScaler::cell_widths_are_even_and_fit()
{
    const struct {
        QSize picture, box, want;
    } cases[] = {
        {{352, 288}, {352, 288}, {352, 288}}, // the picture's own size
        {{352, 288}, {319, 239}, {292, 238}}, // 292.1 wide: even already; 239 high: made even
        {{352, 288}, {175, 300}, {174, 142}}, // 175 wide, 143 high: both made even
        {{352, 288}, {319, 261}, {318, 260}}, // 319 wide, 261 high: both made even
        {{351, 287}, {351, 287}, {350, 286}}, // an odd picture at its own size
        {{352, 288}, {320, 262}, {320, 262}}, // fits exactly, even already
        {{352, 288}, {0, 100}, {}},           // no room
    };
    for (const auto &c : cases) {
        const QSize got = cell_picture_size(c.picture, c.box);
        QCOMPARE(got, c.want);
        QVERIFY(got.isEmpty() || (got.width() % 2 == 0 && got.height() % 2 == 0 && got.width() <= c.box.width() &&
                                  got.height() <= c.box.height()));
    }
}

void TestYuvScaler::one_context_per_run_of_sizes()
{
    // Target sizes of odd and even widths, a run of pictures at each.
    const QSize sizes[] = {{175, 143}, {176, 144}, {351, 287}, {352, 288}, {704, 576}, {17, 9}};
    constexpr int kRun = 5;
    TYuvScaler scaler;
    quint64 built = 0;
    int seed = 0;
    for (const QSize &size : sizes) {
        for (int i = 0; i < kRun; ++i) {
            const TYuvFrame f = test_frame(352, 288, seed++);
            const QImage image = scaler.convert(f, size);
            QCOMPARE(image.size(), size);
            QVERIFY2(same_pixels(image, reference_scale(f, size)),
                     qPrintable(QStringLiteral("%1x%2 picture %3").arg(size.width()).arg(size.height()).arg(i)));
        }
        QCOMPARE(scaler.contexts_built(), ++built);
    }
    // A change of the picture's own size builds one more, then keeps it.
    for (int i = 0; i < kRun; ++i) {
        const TYuvFrame f = test_frame(351, 287, seed++);
        QVERIFY(same_pixels(scaler.convert(f, {176, 144}), reference_scale(f, {176, 144})));
    }
    QCOMPARE(scaler.contexts_built(), built + 1);
    // A frame that cannot be scaled builds nothing and makes no image.
    TYuvFrame short_planes = test_frame(352, 288, 0);
    short_planes.planes.truncate(100);
    QVERIFY(scaler.convert(short_planes, {176, 144}).isNull());
    QCOMPARE(scaler.contexts_built(), built + 1);
}

void TestYuvScaler::an_image_kept_outlives_a_change_of_size()
{
    // The images share the scaler's buffer: one kept across a change of size
    // (and the scaler's end) still holds its own picture.
    const TYuvFrame first = test_frame(352, 288, 1);
    QImage kept;
    {
        TYuvScaler scaler;
        kept = scaler.convert(first, {175, 143});
        const QImage other = scaler.convert(test_frame(352, 288, 2), {352, 288});
        QVERIFY(!other.isNull());
    }
    QVERIFY(same_pixels(kept, reference_scale(first, {175, 143})));
}

QTEST_MAIN(TestYuvScaler)
#include "test_yuv_scaler.moc"
