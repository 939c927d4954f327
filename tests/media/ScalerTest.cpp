#include "media/Scaler.h"

extern "C" {
#include <libavutil/frame.h>
}

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace orvanta::media {
namespace {

constexpr std::uint8_t kUntouched = 0xA5;

// A solid BGRX picture.
std::vector<std::uint8_t> solidBgrx(int width, int height, std::array<std::uint8_t, 3> rgb) {
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(width) * height * 4);
    for (std::size_t i = 0; i < pixels.size(); i += 4) {
        pixels[i] = rgb[2];
        pixels[i + 1] = rgb[1];
        pixels[i + 2] = rgb[0];
    }
    return pixels;
}

// NV12 in planes whose rows are wider than the picture, the margin filled with kUntouched.
struct Nv12 {
    Nv12(int w, int h)
        : width(w),
          height(h),
          stride(w + 8),
          luma(static_cast<std::size_t>(stride) * h, kUntouched),
          chroma(static_cast<std::size_t>(stride) * (h / 2), kUntouched) {}
    DestinationPlanes planes() { return {.data = {luma.data(), chroma.data()}, .strides = {stride, stride}}; }
    std::array<int, 3> yuvAt(int x, int y) const {
        const std::size_t c = static_cast<std::size_t>(y / 2) * stride + x / 2 * 2;
        return {luma[static_cast<std::size_t>(y) * stride + x], chroma[c], chroma[c + 1]};
    }
    bool marginsUntouched() const {
        for (int y = 0; y < height; ++y)
            for (int x = width; x < stride; ++x)
                if (luma[static_cast<std::size_t>(y) * stride + x] != kUntouched) return false;
        return true;
    }
    int width, height, stride;
    std::vector<std::uint8_t> luma, chroma;
};

ScaleShape bgrxToNv12(int sourceWidth, int sourceHeight, int width, int height) {
    return {.sourceWidth = sourceWidth,
            .sourceHeight = sourceHeight,
            .sourceFormat = AV_PIX_FMT_BGR0,
            .destinationWidth = width,
            .destinationHeight = height,
            .destinationFormat = AV_PIX_FMT_NV12};
}

void expectNear(const std::array<int, 3>& actual, const std::array<int, 3>& expected) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_LE(std::abs(actual[i] - expected[i]), 2) << "component " << i;
}

// One scaler through every case: the colours differ from case to case while the shape stays, so
// each case holds only when changed colours reach the conversion already made.
TEST(ScalerTest, ColoursChangedWithoutANewShapeTakeEffect) {
    struct Case {
        ScaleColours colours;
        std::array<std::uint8_t, 3> rgb;
        std::array<int, 3> yuv;
    };
    const Case cases[] = {
        {{YuvMatrix::bt601, true, false}, {255, 0, 0}, {81, 90, 240}},
        {{YuvMatrix::bt709, true, false}, {255, 0, 0}, {63, 102, 240}},
        {{YuvMatrix::bt709, true, true}, {255, 0, 0}, {54, 99, 255}},
        {{YuvMatrix::bt601, true, false}, {255, 255, 255}, {235, 128, 128}},
        {{YuvMatrix::bt601, true, true}, {255, 255, 255}, {255, 128, 128}},
    };
    Scaler scaler;
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << "Y " << c.yuv[0] << " Cb " << c.yuv[1] << " Cr " << c.yuv[2]);
        const auto pixels = solidBgrx(4, 4, c.rgb);
        Nv12 out(4, 4);
        ASSERT_TRUE(scaler.prepare(bgrxToNv12(4, 4, 4, 4), c.colours));
        ASSERT_TRUE(scaler.scale({.data = {pixels.data()}, .strides = {16}}, out.planes()));
        expectNear(out.yuvAt(1, 1), c.yuv);
        EXPECT_TRUE(out.marginsUntouched());
    }
}

TEST(ScalerTest, ANewShapeIsMadeAgainAndARefusedOneLeavesNothingPrepared) {
    Scaler scaler;
    const ScaleColours colours{YuvMatrix::bt601, true, false};
    const auto small = solidBgrx(4, 4, {0, 0, 0});
    Nv12 same(4, 4);
    ASSERT_TRUE(scaler.prepare(bgrxToNv12(4, 4, 4, 4), colours));
    ASSERT_TRUE(scaler.scale({.data = {small.data()}, .strides = {16}}, same.planes()));

    // Larger and scaled down: every destination pixel written, none beyond.
    const auto large = solidBgrx(16, 12, {255, 255, 255});
    Nv12 halved(8, 6);
    ASSERT_TRUE(scaler.prepare(bgrxToNv12(16, 12, 8, 6), colours));
    ASSERT_TRUE(scaler.scale({.data = {large.data()}, .strides = {64}}, halved.planes()));
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 8; ++x) expectNear(halved.yuvAt(x, y), {235, 128, 128});
    EXPECT_TRUE(halved.marginsUntouched());

    // The conversion made before must not run on planes of another size.
    EXPECT_FALSE(scaler.prepare(bgrxToNv12(0, 4, 4, 4), colours));
    Nv12 refused(4, 4);
    EXPECT_FALSE(scaler.scale({.data = {small.data()}, .strides = {16}}, refused.planes()));
    EXPECT_EQ(refused.luma[0], kUntouched);

    EXPECT_FALSE(Scaler().scale({.data = {small.data()}, .strides = {16}}, refused.planes()));
}

// A decoded picture converts from its own buffers into 32-bit pixels lent to the scaler, none
// written beside or after the rows.
TEST(ScalerTest, FrameWithItsOwnBuffersScalesIntoLentPixels) {
    std::unique_ptr<AVFrame, void (*)(AVFrame*)> frame(av_frame_alloc(), [](AVFrame* f) { av_frame_free(&f); });
    frame->format = AV_PIX_FMT_YUV420P;
    frame->width = 4;
    frame->height = 4;
    ASSERT_EQ(av_frame_get_buffer(frame.get(), 0), 0);
    for (int plane = 0; plane < 3; ++plane) {
        const int rows = plane == 0 ? 4 : 2;
        for (int y = 0; y < rows; ++y)
            std::fill_n(frame->data[plane] + y * frame->linesize[plane], rows, plane == 0 ? 235 : 128);
    }
    // The last row ends where the memory does, as a window's backing store may.
    constexpr int kWidth = 6, kHeight = 6, kStride = kWidth * 4 + 12;
    std::vector<std::uint8_t> pixels(static_cast<std::size_t>(kStride) * (kHeight - 1) + kWidth * 4, kUntouched);
    Scaler scaler;
    ASSERT_TRUE(scaler.prepare({.sourceWidth = 4,
                                .sourceHeight = 4,
                                .sourceFormat = AV_PIX_FMT_YUV420P,
                                .destinationWidth = kWidth,
                                .destinationHeight = kHeight,
                                .destinationFormat = AV_PIX_FMT_RGB32,
                                .threads = 2},
                               {YuvMatrix::bt709, false, true}));
    ASSERT_TRUE(scaler.scale(*frame, {.data = {pixels.data()}, .strides = {kStride}}));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < (y + 1 < kHeight ? kStride : kWidth * 4); ++x) {
            const std::uint8_t value = pixels[static_cast<std::size_t>(y) * kStride + x];
            if (x < kWidth * 4) {
                EXPECT_GE(value, 253) << x << "," << y;  // video-range white is white
            } else {
                EXPECT_EQ(value, kUntouched) << x << "," << y;
            }
        }
    }
}

}  // namespace
}  // namespace orvanta::media
