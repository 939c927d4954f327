#include "host/media/CaptureConverter.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <deque>
#include <random>
#include <vector>

namespace orvanta::host {
namespace {

struct Patch {
    std::array<std::uint8_t, 3> rgb;
    std::array<int, 3> bt709;  // Y, Cb, Cr in video range
    std::array<int, 3> bt601;
};

// Reference values of the two matrices at 8 bits, video range.
const Patch kPatches[] = {
    {{255, 255, 255}, {235, 128, 128}, {235, 128, 128}}, {{0, 0, 0}, {16, 128, 128}, {16, 128, 128}},
    {{255, 0, 0}, {63, 102, 240}, {81, 90, 240}},        {{0, 255, 0}, {173, 42, 26}, {145, 54, 34}},
    {{0, 0, 255}, {32, 240, 118}, {41, 240, 110}},       {{255, 255, 0}, {219, 16, 138}, {210, 16, 146}},
    {{0, 255, 255}, {188, 154, 16}, {170, 166, 16}},     {{255, 0, 255}, {78, 214, 230}, {106, 202, 222}},
    {{128, 128, 128}, {126, 128, 128}, {126, 128, 128}}, {{200, 120, 40}, {129, 85, 166}, {132, 81, 169}},
    {{30, 90, 160}, {87, 165, 99}, {85, 168, 97}},
};
constexpr int kPatchWidth = 32;

// Side-by-side patches, each a column the picture's height, as BGRX.
std::vector<std::uint8_t> patches(int width, int height) {
    std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(width) * height * 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto& rgb = kPatches[static_cast<std::size_t>(x / kPatchWidth) % std::size(kPatches)].rgb;
            std::uint8_t* p = bgrx.data() + (static_cast<std::size_t>(y) * width + x) * 4;
            p[0] = rgb[2];
            p[1] = rgb[1];
            p[2] = rgb[0];
        }
    }
    return bgrx;
}

TEST(CaptureConverterTest, PatchesConvertToTheMatrixColoursExactly) {
    struct Size {
        int width, height;
        bool bt709;
    };
    for (const Size size : {Size{1280, 720, true}, Size{640, 360, false}}) {
        const auto bgrx = patches(size.width, size.height);
        CaptureConverter converter({size.width, size.height});
        const platform::ScreenImage image{bgrx, size.width, size.height, size.width * 4, 0};
        const base::Rect whole{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
        auto frame = converter.convert(image, whole, whole);
        ASSERT_TRUE(frame);
        for (std::size_t i = 0; i < std::size(kPatches); ++i) {
            const auto& expected = size.bt709 ? kPatches[i].bt709 : kPatches[i].bt601;
            const int x = static_cast<int>(i) * kPatchWidth + kPatchWidth / 2;
            for (const int y : {0, size.height / 2, size.height - 1}) {
                const std::uint8_t* chroma = frame->chroma() + (y / 2) * frame->chromaStride() + x / 2 * 2;
                const std::array<int, 3> got{frame->luma()[y * frame->lumaStride() + x], chroma[0], chroma[1]};
                EXPECT_EQ(got, expected) << "patch " << i << " at row " << y << " of " << size.width;
            }
        }
    }
}

// Every pixel of a noisy picture against the matrix in floating point: each luma value from its own
// pixel and each chroma pair from its own 2×2 block, at widths that end in and off a whole vector.
TEST(CaptureConverterTest, EveryPixelTakesItsOwnPlace) {
    struct Size {
        int width, height;
        double kr, kb;
    };
    for (const Size size :
         {Size{1280, 720, 0.2126, 0.0722}, Size{1366, 768, 0.2126, 0.0722}, Size{638, 360, 0.299, 0.114}}) {
        std::mt19937 random(7);
        std::vector<std::uint8_t> bgrx(static_cast<std::size_t>(size.width) * size.height * 4);
        for (auto& byte : bgrx) byte = static_cast<std::uint8_t>(random());
        CaptureConverter converter({size.width, size.height});
        const platform::ScreenImage image{bgrx, size.width, size.height, size.width * 4, 0};
        const base::Rect whole{0, 0, static_cast<double>(size.width), static_cast<double>(size.height)};
        auto frame = converter.convert(image, whole, whole);
        ASSERT_TRUE(frame);
        const double kg = 1 - size.kr - size.kb;
        auto channel = [&](int x, int y, int c) {
            return static_cast<double>(bgrx[(static_cast<std::size_t>(y) * size.width + x) * 4 + c]);
        };
        auto lumaOf = [&](double b, double g, double r) { return size.kr * r + kg * g + size.kb * b; };
        int worst = 0;
        for (int y = 0; y < size.height; ++y) {
            for (int x = 0; x < size.width; ++x) {
                const double expected = 16 + 219.0 / 255 * lumaOf(channel(x, y, 0), channel(x, y, 1), channel(x, y, 2));
                worst = std::max(worst, std::abs(frame->luma()[y * frame->lumaStride() + x] -
                                                 static_cast<int>(std::lround(expected))));
            }
        }
        for (int y = 0; y < size.height; y += 2) {
            for (int x = 0; x < size.width; x += 2) {
                double mean[3] = {};
                for (int c = 0; c < 3; ++c)
                    mean[c] =
                        (channel(x, y, c) + channel(x + 1, y, c) + channel(x, y + 1, c) + channel(x + 1, y + 1, c)) / 4;
                const double l = lumaOf(mean[0], mean[1], mean[2]);
                const double cb = 128 + 224.0 / 255 * (mean[0] - l) / (2 * (1 - size.kb));
                const double cr = 128 + 224.0 / 255 * (mean[2] - l) / (2 * (1 - size.kr));
                const std::uint8_t* pair = frame->chroma() + (y / 2) * frame->chromaStride() + x;
                worst = std::max(worst, std::abs(pair[0] - static_cast<int>(std::lround(cb))));
                worst = std::max(worst, std::abs(pair[1] - static_cast<int>(std::lround(cr))));
            }
        }
        EXPECT_LE(worst, 1) << size.width << "x" << size.height << ": off by rounding at most";
    }
}

// A stream that numbers its images tells what changed; converting only that into whatever picture
// a pooled buffer holds gives the picture a full conversion gives, however the buffers come round
// (some held a while by the encoder), and also after an image the converter never saw or one that
// came unnumbered. Each buffer tells where it differs from the one handed on before, when it can.
TEST(CaptureConverterTest, ChangedAreasBringAnyHeldPictureUpToDate) {
    constexpr int kWidth = 72;  // whole vectors and a rest
    constexpr int kHeight = 48;
    const base::Rect whole{0, 0, kWidth, kHeight};
    std::mt19937 random(3);
    std::vector<std::uint8_t> screen(static_cast<std::size_t>(kWidth) * kHeight * 4);
    auto repaint = [&](const platform::PixelArea& area) {
        for (int y = area.top; y < area.bottom; ++y) {
            for (int x = area.left * 4; x < area.right * 4; ++x)
                screen[static_cast<std::size_t>(y) * kWidth * 4 + x] = static_cast<std::uint8_t>(random());
        }
    };
    auto span = [&](int length) {
        const int begin = static_cast<int>(random() % length);
        return std::pair{begin, begin + 1 + static_cast<int>(random() % static_cast<unsigned>(length - begin))};
    };
    auto box = [&] {
        const auto [left, right] = span(kWidth);
        const auto [top, bottom] = span(kHeight);
        return platform::PixelArea{left, top, right, bottom};
    };
    auto fullyConverted = [&] {
        return CaptureConverter({kWidth, kHeight}).convert({screen, kWidth, kHeight, kWidth * 4, 0}, whole, whole);
    };
    // Every pixel of `after` that differs from `before` lies in `area` (chroma by its 2×2 block).
    auto differsOnlyIn = [&](const PixelBuffer& before, const PixelBuffer& after, const platform::PixelArea& area) {
        const platform::PixelArea blocks{area.left / 2, area.top / 2, (area.right + 1) / 2, (area.bottom + 1) / 2};
        auto inside = [](const platform::PixelArea& a, int x, int y) {
            return x >= a.left && x < a.right && y >= a.top && y < a.bottom;
        };
        for (int y = 0; y < kHeight; ++y) {
            for (int x = 0; x < kWidth; ++x) {
                if (before.luma()[y * before.lumaStride() + x] != after.luma()[y * after.lumaStride() + x] &&
                    !inside(area, x, y))
                    return false;
                if (before.chroma()[(y / 2) * before.chromaStride() + x] !=
                        after.chroma()[(y / 2) * after.chromaStride() + x] &&
                    !inside(blocks, x / 2, y / 2))
                    return false;
            }
        }
        return true;
    };
    repaint(platform::PixelArea::whole(kWidth, kHeight));
    CaptureConverter converter({kWidth, kHeight});
    std::deque<std::shared_ptr<PixelBuffer>> held;
    std::shared_ptr<PixelBuffer> previous;
    std::uint64_t sequence = 0;
    int told = 0;
    for (int step = 0; step < 300; ++step) {
        if (step % 37 == 36) {  // an image that went by unconverted
            repaint(box());
            ++sequence;
        }
        const platform::PixelArea changed = box();
        repaint(changed);
        ++sequence;
        const bool numbered = step % 53 != 52;
        auto frame =
            converter.convert({screen, kWidth, kHeight, kWidth * 4, 0, numbered ? sequence : 0, changed}, whole, whole);
        ASSERT_TRUE(frame);
        auto expected = fullyConverted();
        for (int y = 0; y < kHeight; ++y) {
            ASSERT_TRUE(std::equal(frame->luma() + y * frame->lumaStride(),
                                   frame->luma() + y * frame->lumaStride() + kWidth,
                                   expected->luma() + y * expected->lumaStride()))
                << "luma row " << y << " at step " << step;
        }
        for (int y = 0; y < kHeight / 2; ++y) {
            ASSERT_TRUE(std::equal(frame->chroma() + y * frame->chromaStride(),
                                   frame->chroma() + y * frame->chromaStride() + kWidth,
                                   expected->chroma() + y * expected->chromaStride()))
                << "chroma row " << y << " at step " << step;
        }
        if (!numbered) EXPECT_FALSE(frame->changed) << "step " << step;
        if (frame->changed && previous) {
            ++told;
            EXPECT_TRUE(differsOnlyIn(*previous, *frame, *frame->changed)) << "step " << step;
        }
        previous = std::move(expected);
        held.push_back(std::move(frame));
        while (held.size() > random() % 3) held.pop_front();
    }
    EXPECT_GT(told, 250);
}

}  // namespace
}  // namespace orvanta::host
