#include "media/Scaler.h"

extern "C" {
#include <libavutil/buffer.h>
#include <libavutil/frame.h>
#include <libavutil/imgutils.h>
#include <libavutil/mem.h>
#include <libavutil/opt.h>
#include <libswscale/swscale.h>
}

#include <algorithm>
#include <array>
#include <utility>

namespace orvanta::media {

namespace {

// libswscale's vector loops write rows in whole blocks: past the width of a row whose length is
// no multiple of a block, into the caller's pixels beside the picture or, on the last row, past
// the end of its memory. Rows of whole blocks are written in place; others go through rows of
// the scaler's own, padded, and are copied out.
constexpr int kBlockBytes = 64;

bool wholeBlocks(AVPixelFormat format, int width) {
    std::array<int, 4> lengths{};
    if (av_image_fill_linesizes(lengths.data(), format, width) < 0) return false;
    for (const int length : lengths) {
        if (length % kBlockBytes != 0) return false;
    }
    return true;
}

// A frame without a buffer of its own would be copied by libswscale (an input) or given one (an
// output); a buffer that frees nothing lends it the caller's memory instead. Only the reference
// is taken, so the size is not read.
void lend(AVFrame& frame, AVPixelFormat format, int width, int height, const Planes<std::uint8_t>& planes, int flags) {
    frame.format = format;
    frame.width = width;
    frame.height = height;
    for (std::size_t i = 0; i < planes.data.size(); ++i) {
        frame.data[i] = planes.data[i];
        frame.linesize[i] = planes.strides[i];
    }
    frame.buf[0] = av_buffer_create(
        planes.data[0], 1, [](void*, std::uint8_t*) {}, nullptr, flags);
}

}  // namespace

Scaler::Scaler() : source_(av_frame_alloc()), destination_(av_frame_alloc()) {}

Scaler::~Scaler() {
    release();
    av_frame_free(&source_);
    av_frame_free(&destination_);
}

bool Scaler::prepare(const ScaleShape& shape, const ScaleColours& colours) {
    if (!context_ || shape_ != shape) {
        release();
        context_ = sws_alloc_context();
        if (!context_ || !configure(shape)) {
            release();
            return false;
        }
        if (!wholeBlocks(shape.destinationFormat, shape.destinationWidth) &&
            av_image_alloc(padded_.data.data(), padded_.strides.data(), shape.destinationWidth, shape.destinationHeight,
                           shape.destinationFormat, kBlockBytes) < 0) {
            release();
            return false;
        }
        shape_ = shape;
    }
    if (colours_ != colours) {
        const int* coefficients =
            sws_getCoefficients(colours.matrix == YuvMatrix::bt709 ? SWS_CS_ITU709 : SWS_CS_ITU601);
        sws_setColorspaceDetails(context_, coefficients, colours.sourceFullRange ? 1 : 0, coefficients,
                                 colours.destinationFullRange ? 1 : 0, 0, 1 << 16, 1 << 16);
        colours_ = colours;
    }
    return true;
}

bool Scaler::configure(const ScaleShape& shape) {
    // An option out of its range (a size of 0) is refused here, not left at its default.
    const std::pair<const char*, std::int64_t> options[] = {
        {"srcw", shape.sourceWidth},      {"srch", shape.sourceHeight},      {"src_format", shape.sourceFormat},
        {"dstw", shape.destinationWidth}, {"dsth", shape.destinationHeight}, {"dst_format", shape.destinationFormat},
        {"sws_flags", SWS_BILINEAR},      {"threads", shape.threads},
    };
    for (const auto& [name, value] : options) {
        if (av_opt_set_int(context_, name, value, 0) < 0) return false;
    }
    return sws_init_context(context_, nullptr, nullptr) >= 0;
}

void Scaler::release() {
    sws_freeContext(context_);
    context_ = nullptr;
    av_freep(&padded_.data[0]);
    padded_ = {};
    shape_.reset();
    colours_.reset();
}

bool Scaler::scale(const AVFrame& source, const DestinationPlanes& destination) {
    if (!context_) return false;
    const bool padded = padded_.data[0] != nullptr;
    lend(*destination_, shape_->destinationFormat, shape_->destinationWidth, shape_->destinationHeight,
         padded ? padded_ : destination, 0);
    const bool scaled = destination_->buf[0] && sws_scale_frame(context_, destination_, &source) >= 0;
    av_frame_unref(destination_);
    if (scaled && padded) {
        DestinationPlanes to = destination;
        std::array<const std::uint8_t*, 4> from{};
        std::copy(padded_.data.begin(), padded_.data.end(), from.begin());
        av_image_copy(to.data.data(), to.strides.data(), from.data(), padded_.strides.data(), shape_->destinationFormat,
                      shape_->destinationWidth, shape_->destinationHeight);
    }
    return scaled;
}

bool Scaler::scale(const SourcePlanes& source, const DestinationPlanes& destination) {
    if (!context_) return false;
    Planes<std::uint8_t> input;
    for (std::size_t i = 0; i < input.data.size(); ++i) {
        // Read only: the buffer is marked so.
        input.data[i] = const_cast<std::uint8_t*>(source.data[i]);
        input.strides[i] = source.strides[i];
    }
    lend(*source_, shape_->sourceFormat, shape_->sourceWidth, shape_->sourceHeight, input, AV_BUFFER_FLAG_READONLY);
    const bool scaled = source_->buf[0] && scale(*source_, destination);
    av_frame_unref(source_);
    return scaled;
}

}  // namespace orvanta::media
