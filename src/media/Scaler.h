// One libswscale conversion, set up again only when its shape changes: sizes, pixel formats and
// threads, with the YUV side's matrix and each side's range. The memory of both sides is lent to
// libswscale for each call, so that neither is copied; nothing outside the destination's rows of
// the picture's width is written.
#pragma once

extern "C" {
#include <libavutil/pixfmt.h>
}

#include <array>
#include <cstdint>
#include <optional>

struct SwsContext;
struct AVFrame;

namespace orvanta::media {

struct ScaleShape {
    int sourceWidth = 0;
    int sourceHeight = 0;
    AVPixelFormat sourceFormat = AV_PIX_FMT_NONE;
    int destinationWidth = 0;
    int destinationHeight = 0;
    AVPixelFormat destinationFormat = AV_PIX_FMT_NONE;
    int threads = 1;
    bool operator==(const ScaleShape&) const = default;
};

enum class YuvMatrix { bt601, bt709 };

// Full range, or video range (luma 16–235) where false.
struct ScaleColours {
    YuvMatrix matrix = YuvMatrix::bt601;
    bool sourceFullRange = true;
    bool destinationFullRange = true;
    bool operator==(const ScaleColours&) const = default;
};

// Planes as FFmpeg lays them out for the format, in memory the caller owns.
template <class Byte>
struct Planes {
    std::array<Byte*, 4> data{};
    std::array<int, 4> strides{};
};
using SourcePlanes = Planes<const std::uint8_t>;
using DestinationPlanes = Planes<std::uint8_t>;

class Scaler {
public:
    Scaler();
    ~Scaler();
    Scaler(const Scaler&) = delete;
    Scaler& operator=(const Scaler&) = delete;

    // False when libswscale refuses the shape; nothing is prepared then.
    bool prepare(const ScaleShape& shape, const ScaleColours& colours);

    // The prepared conversion into `destination`, from a frame that holds its own buffers or from
    // planes of the prepared source size. False when it failed or nothing is prepared.
    bool scale(const AVFrame& source, const DestinationPlanes& destination);
    bool scale(const SourcePlanes& source, const DestinationPlanes& destination);

private:
    bool configure(const ScaleShape& shape);
    void release();

    SwsContext* context_ = nullptr;
    std::optional<ScaleShape> shape_;
    std::optional<ScaleColours> colours_;
    AVFrame* source_ = nullptr;
    AVFrame* destination_ = nullptr;
    DestinationPlanes padded_;  // rows written first when the destination's are not whole blocks
};

}  // namespace orvanta::media
