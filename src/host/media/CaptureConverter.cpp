#include "host/media/CaptureConverter.h"

#include <algorithm>
#include <cmath>

#include "host/media/NV12Conversion.h"

namespace orvanta::host {

namespace {

int clampInt(double value, int low, int high) {
    if (!std::isfinite(value)) return low;
    return static_cast<int>(std::clamp(value, static_cast<double>(low), static_cast<double>(high)));
}

}  // namespace

CaptureConverter::CaptureConverter(CaptureSize output, int threads, std::shared_ptr<PixelBufferSpares> spares)
    : output_(output),
      threads_(threads),
      spares_(std::move(spares)),
      pool_(std::make_unique<PixelBufferPool>(static_cast<int>(output.width), static_cast<int>(output.height),
                                              kPoolCapacity, spares_)) {}

CaptureConverter::~CaptureConverter() = default;

bool CaptureConverter::prepare(const Area& source, const Area& destination) {
    // Full-range RGB in, video-range YUV out.
    const media::ScaleColours colours{
        .matrix = usesBT709(output_.width, output_.height) ? media::YuvMatrix::bt709 : media::YuvMatrix::bt601,
        .sourceFullRange = true,
        .destinationFullRange = false};
    return scaler_.prepare({.sourceWidth = source.width,
                            .sourceHeight = source.height,
                            .sourceFormat = AV_PIX_FMT_BGR0,
                            .destinationWidth = destination.width,
                            .destinationHeight = destination.height,
                            .destinationFormat = AV_PIX_FMT_NV12,
                            .threads = threads_},
                           colours);
}

void CaptureConverter::record(const platform::ScreenImage& image, const Area& source) {
    ++pictures_;
    const bool follows = image.sequence != 0 && image.sequence == lastSequence_ + 1;
    lastSequence_ = image.sequence;
    const bool moved = converted_ && !(*converted_ == source);
    converted_ = source;
    // After a gap, or from another part of the picture, the changes say nothing about what the
    // buffers hold: this picture is converted in full, and the run starts again after it.
    if (!follows || moved) {
        history_.clear();
        handedOn_ = 0;
        return;
    }
    history_.push_back({pictures_, image.changed});
    if (history_.size() > kHistory) history_.erase(history_.begin());
}

std::optional<platform::PixelArea> CaptureConverter::changedSince(std::uint64_t since) const {
    // The changes of every picture after that one, up to this one, must be known.
    if (since == 0 || history_.empty() || history_.back().picture != pictures_ ||
        history_.front().picture > since + 1) {
        return std::nullopt;
    }
    platform::PixelArea area;
    for (const Change& change : history_) {
        if (change.picture > since) area = area.spanning(change.area);
    }
    return area;
}

// Whole 2×2 blocks of what the buffer lacks, as chroma comes in them.
void CaptureConverter::convertUnscaled(const platform::ScreenImage& image, const Area& from, const Area& to,
                                       PixelBuffer& buffer) {
    const platform::PixelArea source{from.x, from.y, from.x + from.width, from.y + from.height};
    const platform::PixelArea stale = changedSince(buffer.picture)
                                          .value_or(platform::PixelArea::whole(image.width, image.height))
                                          .intersection(source);
    if (!stale.isEmpty()) {
        // From the destination's corner, which is even.
        const int left = (stale.left - from.x) / 2 * 2;
        const int top = (stale.top - from.y) / 2 * 2;
        const int right = std::min((stale.right - from.x + 1) / 2 * 2, to.width);
        const int bottom = std::min((stale.bottom - from.y + 1) / 2 * 2, to.height);
        const int lumaStride = buffer.lumaStride();
        const int chromaStride = buffer.chromaStride();
        convertBGRXToNV12(
            image.pixels.data() + static_cast<std::ptrdiff_t>(from.y + top) * image.stride + (from.x + left) * 4,
            image.stride, right - left, bottom - top,
            {buffer.luma() + static_cast<std::ptrdiff_t>(to.y + top) * lumaStride + to.x + left, lumaStride,
             buffer.chroma() + static_cast<std::ptrdiff_t>((to.y + top) / 2) * chromaStride + to.x + left,
             chromaStride},
            usesBT709(output_.width, output_.height));
    }
    buffer.picture = pictures_;
    const auto handedOnChange = changedSince(handedOn_);
    buffer.changed = handedOnChange
                         ? std::optional(handedOnChange->intersection(source).movedBy(to.x - from.x, to.y - from.y))
                         : std::nullopt;
    handedOn_ = pictures_;
}

std::shared_ptr<PixelBuffer> CaptureConverter::convert(const platform::ScreenImage& image, const base::Rect& source,
                                                       const base::Rect& destination) {
    if (image.width < 1 || image.height < 1) return nullptr;
    Area from;
    from.x = clampInt(std::floor(source.x), 0, image.width - 1);
    from.y = clampInt(std::floor(source.y), 0, image.height - 1);
    from.width = clampInt(std::round(source.width), 1, image.width - from.x);
    from.height = clampInt(std::round(source.height), 1, image.height - from.y);
    const int outW = static_cast<int>(output_.width);
    const int outH = static_cast<int>(output_.height);
    Area to;  // even edges, as the chroma plane has half the resolution
    to.x = clampInt(std::round(destination.x / 2) * 2, 0, outW - 2);
    to.y = clampInt(std::round(destination.y / 2) * 2, 0, outH - 2);
    to.width = clampInt(std::round(destination.width / 2) * 2, 2, outW - to.x);
    to.height = clampInt(std::round(destination.height / 2) * 2, 2, outH - to.y);
    const bool unscaled = from.width == to.width && from.height == to.height;
    if (unscaled) {
        record(image, from);
    } else if (!prepare(from, to)) {
        return nullptr;
    }
    if (drawn_ && !(*drawn_ == to)) {
        // Buffers drawn for another destination have picture where black belongs now.
        pool_ = std::make_unique<PixelBufferPool>(outW, outH, kPoolCapacity, spares_);
        handedOn_ = 0;
    }
    drawn_ = to;

    bool fresh = false;
    auto buffer = pool_->acquire(&fresh);
    if (!buffer) return nullptr;
    if (fresh && !(to == Area{0, 0, outW, outH})) buffer->fillBlack();

    if (unscaled) {
        convertUnscaled(image, from, to, *buffer);
        return buffer;
    }
    const std::uint8_t* first = image.pixels.data() + static_cast<std::ptrdiff_t>(from.y) * image.stride + from.x * 4;
    std::uint8_t* luma = buffer->luma() + static_cast<std::ptrdiff_t>(to.y) * buffer->lumaStride() + to.x;
    std::uint8_t* chroma = buffer->chroma() + static_cast<std::ptrdiff_t>(to.y / 2) * buffer->chromaStride() + to.x;
    buffer->picture = 0;
    buffer->changed.reset();
    handedOn_ = 0;
    const bool ok = scaler_.scale({.data = {first}, .strides = {image.stride}},
                                  {.data = {luma, chroma}, .strides = {buffer->lumaStride(), buffer->chromaStride()}});
    return ok ? buffer : nullptr;
}

}  // namespace orvanta::host
