#include "host/media/Encoder.h"

#include <sched.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <string>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "base/Allocator.h"
#include "base/DispatchQueue.h"
#include "host/transport/Support.h"

namespace orvanta::host {

namespace {

constexpr double kBitsPerPixel = 0.35;
constexpr double kMinBitRate = 12'000'000;
constexpr double kMaxBitRate = 72'000'000;
constexpr int kLengthPrefix = 4;  // x264 writes each unit's size before it when not in Annex B form
constexpr int kMacroblock = 16;
constexpr std::uint8_t kNalTypeMask = 0x1F;
constexpr std::uint8_t kNalSPS = 7;
constexpr std::uint8_t kNalPPS = 8;
// H.264 VUI colour codes, as the H.264 standard numbers them.
constexpr int kBT709 = 1;
constexpr int kSMPTE170M = 6;

// Closing x264 joins its threads: done here, off the owner's queue.
base::DispatchQueue& teardownQueue() {
    static base::DispatchQueue queue("zq2.enc.teardown");
    return queue;
}

// x264 counts rates in kilobits.
int kilobits(std::int64_t bits) { return static_cast<int>(std::clamp<std::int64_t>(bits / 1000, 1, INT32_MAX)); }

}  // namespace

struct Encoder::Session {
    x264_param_t parameters{};
    x264_t* codec = nullptr;
    base::Bytes sps;
    base::Bytes pps;
    // One flag a macroblock: X264_MBINFO_CONSTANT where the picture did not change.
    std::vector<std::uint8_t> macroblocks;

    ~Session() {
        if (codec) x264_encoder_close(codec);
    }

    // The parameter sets the stream uses now, without their length prefixes.
    bool readHeaders() {
        x264_nal_t* units = nullptr;
        int count = 0;
        if (x264_encoder_headers(codec, &units, &count) < 0) return false;
        for (int i = 0; i < count; ++i) {
            if (units[i].i_payload <= kLengthPrefix) continue;
            const base::Bytes unit(units[i].p_payload + kLengthPrefix, units[i].p_payload + units[i].i_payload);
            const std::uint8_t type = unit[0] & kNalTypeMask;
            if (type == kNalSPS) sps = unit;
            if (type == kNalPPS) pps = unit;
        }
        return !sps.empty() && !pps.empty();
    }
};

int EncoderTuning::availableThreads() {
    cpu_set_t cores;
    CPU_ZERO(&cores);
    const int count = sched_getaffinity(0, sizeof cores, &cores) == 0 ? CPU_COUNT(&cores) : 1;
    return std::clamp(count, 1, kMaxThreads);
}

std::int64_t Encoder::initialBitRate(std::int64_t width, std::int64_t height) {
    const double rate =
        static_cast<double>(width) * static_cast<double>(height) * Encoder::kFramesPerSecond * kBitsPerPixel;
    return static_cast<std::int64_t>(std::clamp(rate, kMinBitRate, kMaxBitRate));
}

Encoder::Encoder(std::int64_t width, std::int64_t height, LogSink log, EncoderTuning tuning,
                 std::shared_ptr<EncoderOutputGate> gate)
    : width_(width), height_(height), log_(std::move(log)), tuning_(tuning), gate_(std::move(gate)) {}

Encoder::~Encoder() { invalidate(); }

void Encoder::log(std::string_view line) const {
    if (log_) {
        log_(line);
    } else {
        Log::info(line);
    }
}

void Encoder::markFailed(std::string_view line) {
    {
        std::lock_guard guard(lock_);
        failed_ = true;
    }
    log(line);
}

bool Encoder::failed() const {
    std::lock_guard guard(lock_);
    return failed_;
}

bool Encoder::start() {
    // Odd or tiny sizes never reach x264, which would reject or crop them.
    if (width_ < 2 || height_ < 2 || width_ % 2 != 0 || height_ % 2 != 0 || width_ > 8192 || height_ > 8192) {
        markFailed("encoder create failed: size " + std::to_string(width_) + "x" + std::to_string(height_));
        return false;
    }
    auto session = std::make_shared<Session>();
    x264_param_t& p = session->parameters;
    if (x264_param_default_preset(&p, tuning_.preset, "zerolatency") < 0) {
        markFailed(std::string("encoder create failed: preset ") + tuning_.preset);
        return false;
    }
    p.i_width = static_cast<int>(width_);
    p.i_height = static_cast<int>(height_);
    p.i_csp = X264_CSP_NV12;
    p.i_threads = tuning_.threads;
    p.i_fps_num = kFramesPerSecond;
    p.i_fps_den = 1;
    p.i_timebase_num = 1;
    p.i_timebase_den = 1'000'000;
    p.i_keyint_max = kKeyframeInterval;
    p.i_bframe = 0;
    // The fastest presets turn off what makes a stream High profile; these two keep it High.
    p.b_cabac = 1;
    p.analyse.b_transform_8x8 = 1;
    p.analyse.b_mb_info = 1;
    // Parameter sets travel apart, and access units carry length prefixes instead of start codes.
    p.b_repeat_headers = 0;
    p.b_annexb = 0;
    p.b_aud = 0;
    // Signalled in the SPS so the client converts with the matrix the capture used.
    const int colours = usesBT709(width_, height_) ? kBT709 : kSMPTE170M;
    p.vui.b_fullrange = 0;
    p.vui.i_colorprim = colours;
    p.vui.i_transfer = colours;
    p.vui.i_colmatrix = colours;
    p.i_log_level = X264_LOG_WARNING;
    // Into the host's log: x264 may still speak while it closes, after its owner is gone.
    p.pf_log = [](void*, int, const char* format, va_list arguments) {
        char text[512];
        std::vsnprintf(text, sizeof text, format, arguments);
        std::string line = std::string("encoder x264: ") + text;
        while (!line.empty() && line.back() == '\n') line.pop_back();
        Log::info(line);
    };
    p.rc.i_rc_method = X264_RC_ABR;
    applyBitRate(*session, initialBitRate());
    if (x264_param_apply_profile(&p, "high") < 0) {
        markFailed("encoder create failed: profile high");
        return false;
    }
    session->codec = x264_encoder_open(&p);
    if (!session->codec || !session->readHeaders()) {
        markFailed("encoder create failed: x264 refused " + std::to_string(width_) + "x" + std::to_string(height_));
        return false;
    }
    session->macroblocks.resize(static_cast<std::size_t>((width_ + kMacroblock - 1) / kMacroblock) *
                                static_cast<std::size_t>((height_ + kMacroblock - 1) / kMacroblock));
    std::lock_guard guard(lock_);
    if (invalidated_) return false;
    session_ = std::move(session);
    return true;
}

// Before the codec opens it takes the rate with its settings; once open, x264 reconfigures itself
// before the next frame, without a restart.
void Encoder::applyBitRate(Session& session, std::int64_t rate) {
    x264_param_t& p = session.parameters;
    p.rc.i_bitrate = kilobits(rate);
    p.rc.i_vbv_max_bitrate = kilobits(rate * 3 / 2);
    p.rc.i_vbv_buffer_size = kilobits(dataRateLimitBytes(rate) * 8);
    if (session.codec) {
        if (const int status = x264_encoder_reconfig(session.codec, &p); status < 0) {
            log("encoder AverageBitRate " + std::to_string(rate) + " failed: " + std::to_string(status));
            return;
        }
        session.readHeaders();
    }
    log("encoder " + std::to_string(width_) + "x" + std::to_string(height_) + " bitrate " + std::to_string(rate) +
        " bps, DataRateLimits " + std::to_string(dataRateLimitBytes(rate)) + " bytes/0.5s status 0");
}

void Encoder::forceKeyframe() {
    std::lock_guard guard(lock_);
    if (!invalidated_) forceNext_ = true;
}

void Encoder::setPendingBitRate(std::int64_t rate) {
    std::lock_guard guard(lock_);
    pendingBitRate_ = rate;
}

void Encoder::invalidate() {
    std::shared_ptr<Session> session;
    {
        std::lock_guard guard(lock_);
        invalidated_ = true;
        session = std::move(session_);
    }
    // A submission in progress holds its own reference: the codec closes when it ends. What x264
    // freed goes back to the system at once, not to the next run.
    if (session) {
        teardownQueue().async([session = std::move(session)]() mutable {
            session.reset();
            base::releaseFreeMemory();
        });
    }
}

void Encoder::encode(const std::shared_ptr<const PixelBuffer>& picture, std::uint64_t ptsMicros) {
    std::shared_ptr<Session> session;
    bool forceKey = false;
    std::optional<std::int64_t> rate;
    {
        std::lock_guard guard(lock_);
        if (!session_ || failed_ || invalidated_) return;
        session = session_;
        forceKey = std::exchange(forceNext_, false);
        rate = std::exchange(pendingBitRate_, std::nullopt);
    }
    if (!picture || picture->width() != width_ || picture->height() != height_) {
        skipped_ = true;
        return;
    }
    if (rate) applyBitRate(*session, *rate);
    submit(*session, *picture, ptsMicros, forceKey);
}

bool Encoder::submit(Session& session, const PixelBuffer& picture, std::uint64_t ptsMicros, bool forceKey) {
    x264_picture_t input;
    x264_picture_init(&input);
    input.img.i_csp = X264_CSP_NV12;
    input.img.i_plane = 2;
    input.img.plane[0] = const_cast<std::uint8_t*>(picture.luma());
    input.img.plane[1] = const_cast<std::uint8_t*>(picture.chroma());
    input.img.i_stride[0] = picture.lumaStride();
    input.img.i_stride[1] = picture.chromaStride();
    input.i_pts = static_cast<std::int64_t>(ptsMicros);
    input.i_type = forceKey ? X264_TYPE_IDR : X264_TYPE_AUTO;
    // x264 reads the flags before the call returns (no frame waits inside it), so one array serves
    // every frame.
    if (picture.changed && !skipped_) {
        const int across = static_cast<int>((width_ + kMacroblock - 1) / kMacroblock);
        const int down = static_cast<int>((height_ + kMacroblock - 1) / kMacroblock);
        std::fill(session.macroblocks.begin(), session.macroblocks.end(), X264_MBINFO_CONSTANT);
        const platform::PixelArea& changed = *picture.changed;
        const int left = std::clamp(changed.left / kMacroblock, 0, across);
        const int right = std::clamp((changed.right + kMacroblock - 1) / kMacroblock, left, across);
        for (int row = std::clamp(changed.top / kMacroblock, 0, down);
             row < std::clamp((changed.bottom + kMacroblock - 1) / kMacroblock, 0, down); ++row) {
            std::fill_n(session.macroblocks.begin() + row * across + left, right - left, std::uint8_t{0});
        }
        input.prop.mb_info = session.macroblocks.data();
    }
    skipped_ = false;
    x264_picture_t output;
    x264_nal_t* units = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(session.codec, &units, &count, &input, &output);
    if (size < 0) {
        markFailed("encoder encode failed: " + std::to_string(size));
        return false;
    }
    if (size == 0 || count == 0) return true;
    {
        std::lock_guard guard(lock_);
        if (invalidated_) return true;
    }
    reportParameters(session);
    // The units of one frame lie back to back, each after its size.
    base::Bytes avcc(units[0].p_payload, units[0].p_payload + size);
    const auto pts = static_cast<std::uint64_t>(std::max<std::int64_t>(output.i_pts, 0));
    if (!onEncoded) return true;
    const auto hand = [&] { onEncoded(std::move(avcc), output.b_keyframe != 0, pts); };
    if (gate_) {
        gate_->pass(hand);
    } else {
        hand();
    }
    return true;
}

void Encoder::reportParameters(const Session& session) {
    if (session.sps == lastSPS_ && session.pps == lastPPS_) return;
    lastSPS_ = session.sps;
    lastPPS_ = session.pps;
    if (onParameters) onParameters(session.sps, session.pps);
}

}  // namespace orvanta::host
