// The real host end to end on loopback at 1080p, from the drawing, with the settings a user has:
// the test-host program (blackout covers up, the capture composing the windows beneath them)
// serving a private Xvfb with openbox, where an X client draws a full-screen window 60 times a
// second and paints the uptime of each drawing into it; a device reads the video channel,
// acknowledges every frame as a client does and reads the drawing's uptime back from the decoded
// pictures. Three pictures: a page scrolling in a window ("scroll"), a whole screen scrolling
// ("screen"), and a picture where nothing stays the same ("video"). In the same run, after each
// host phase, a bare serial pipeline of the same steps draws the same way: Damage wake-up with
// the host's pacing rule, a copy of the damaged rows, NV12 conversion of the damaged area and
// libx264 with the project's parameters, told what changed. Reported for both, per picture:
// draw-to-received (host) and draw-to-encoded (bare) p50 and p95 and their ratios; their stages
// (draw to grab, grab to received or encoded); frames a second; CPU in cores (the host process;
// the bare pipeline's threads, without the drawing); the load average. Then, once, the first
// picture's wait from the video channel's authentication and its age, the idle host's CPU and
// wake-ups with the device still connected, and the host's resident memory.
//
// ORVANTA_TEST_HOST names the test-host program when it was not built alongside (configure with
// -DORVANTA_TESTS=ON -DORVANTA_BENCH=ON); ORVANTA_BENCH_SECONDS sets each drawing phase (10 s);
// ORVANTA_BENCH_HOST_CPUS ("0,1") pins the host and the bare pipeline to those cores;
// ORVANTA_BENCH_PICTURES ("scroll,video") measures only those pictures.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/eventfd.h>
#include <sys/ipc.h>
#include <sys/resource.h>
#include <sys/shm.h>
#include <time.h>
#include <unistd.h>
#include <xcb/damage.h>
#include <xcb/shm.h>
#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "BenchDesktop.h"
#include "BenchFigures.h"
#include "BenchHost.h"
#include "host/media/Encoder.h"
#include "host/media/NV12Conversion.h"
#include "platform/x11/FramePacer.h"
#include "protocol/StreamConfig.h"
#include "support/FakeHostDevice.h"
#include "support/H264TestDecoder.h"
#include "support/LoopbackDevice.h"
#include "support/TestHostProcess.h"

namespace {

using namespace orvanta;
using namespace orvanta::bench;
using namespace std::chrono_literals;
using platform::x11::Reply;

constexpr auto kIdleSettle = 1s;
constexpr auto kIdleMeasured = 5s;
constexpr auto kFrameInterval = 16'667us;
constexpr auto kPipelineStart = 1s;  // the host's pipeline starts and sends its first keyframe
constexpr int kFrameBytes = kWidth * kHeight * 4;

int drawingSeconds() {
    const char* configured = std::getenv("ORVANTA_BENCH_SECONDS");
    return configured ? std::atoi(configured) : 10;
}

// Whether ORVANTA_BENCH_PICTURES ("scroll,video") names the picture; all are measured without it.
bool measured(const std::string& picture) {
    const char* listed = std::getenv("ORVANTA_BENCH_PICTURES");
    if (!listed) return true;
    std::istringstream list(listed);
    for (std::string name; std::getline(list, name, ',');) {
        if (name == picture) return true;
    }
    return false;
}

// The cores ORVANTA_BENCH_HOST_CPUS lists ("0,1"), if it is set.
std::optional<cpu_set_t> measuredCores() {
    const char* listed = std::getenv("ORVANTA_BENCH_HOST_CPUS");
    if (!listed) return std::nullopt;
    cpu_set_t cores;
    CPU_ZERO(&cores);
    std::istringstream list(listed);
    for (std::string core; std::getline(list, core, ',');) CPU_SET(std::stoi(core), &cores);
    return cores;
}

// Every thread of a process onto the measured cores; threads it starts later inherit them.
void pinHost(pid_t pid) {
    const auto cores = measuredCores();
    if (!cores) return;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        ::sched_setaffinity(std::stoi(task.path().filename().string()), sizeof *cores, &*cores);
    }
}

// A process's user and system time in seconds, from /proc.
double processCpuSeconds(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    double ticks = 0;
    for (int index = 3; fields >> field && index <= 15; ++index) {
        if (index == 14 || index == 15) ticks += std::stod(field);  // utime, stime
    }
    return ticks / static_cast<double>(::sysconf(_SC_CLK_TCK));
}

// This thread's CPU seconds so far.
double threadCpuSeconds() {
    timespec at{};
    ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &at);
    return static_cast<double>(at.tv_sec) + static_cast<double>(at.tv_nsec) / 1e9;
}

// This process's CPU seconds so far, all its threads.
double ownCpuSeconds() {
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// How often a process's threads have been woken so far: their context switches, from /proc.
double processWakeUps(pid_t pid) {
    double switches = 0;
    for (const auto& task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task")) {
        std::ifstream status(task.path() / "status");
        for (std::string line; std::getline(status, line);) {
            if (line.find("_ctxt_switches:") != std::string::npos)
                switches += std::stod(line.substr(line.find(':') + 1));
        }
    }
    return switches;
}

double loadAverage() {
    double load = 0;
    ::getloadavg(&load, 1);
    return load;
}

std::string hello(const std::string& token) {
    return orvanta::testing::padHello(token, "bench-device", kWidth, kHeight, 60);
}

enum class Picture { scroll, screen, video };

const char* nameOf(Picture picture) {
    switch (picture) {
        case Picture::scroll:
            return "scroll";
        case Picture::screen:
            return "screen";
        case Picture::video:
            return "video";
    }
    return "";
}

// Paints the drawing's uptime into a BGRX picture, where readStamp finds it.
void stamp(std::uint32_t* pixels, int stride, std::uint64_t drawn) {
    for (int bit = 0; bit < kStampBits; ++bit) {
        const std::uint32_t shade = (drawn >> bit) & 1 ? 0xFFFFFFu : 0;
        for (int y = 0; y < kStampBlock; ++y)
            std::fill_n(
                pixels + static_cast<std::ptrdiff_t>(kDocumentTop + y) * stride + kDocumentLeft + bit * kStampBlock,
                kStampBlock, shade);
    }
}

// The uptime painted by stamp(), read from a BGRX picture.
std::uint64_t readStampBGRX(const std::uint8_t* pixels, int stride) {
    std::uint64_t drawn = 0;
    for (int bit = 0; bit < kStampBits; ++bit) {
        const std::uint8_t* centre = pixels + static_cast<std::ptrdiff_t>(kDocumentTop + kStampBlock / 2) * stride +
                                     (kDocumentLeft + bit * kStampBlock + kStampBlock / 2) * 4;
        if (centre[1] > 128) drawn |= std::uint64_t{1} << bit;
    }
    return drawn;
}

// Draws the pictures into a full-screen window, each drawing stamped with its uptime. The scrolling
// page is put in one request of its changed part, as Desktop draws it; the whole-screen pictures
// are put from shared memory in one request each, as video players and full-screen scrolling do.
class Drawer {
public:
    Drawer(platform::x11::XConnection& x, xcb_window_t window) : x_(x), window_(window) {
        gc_ = xcb_generate_id(x.get());
        xcb_create_gc(x.get(), gc_, window, 0, nullptr);
        desktop_.drawAll(x, gc_, window);
        // Two frames, written in turn: the server is done with one before it is written again.
        shmid_ = ::shmget(IPC_PRIVATE, 2 * kFrameBytes, IPC_CREAT | 0600);
        memory_ = static_cast<std::uint32_t*>(::shmat(shmid_, nullptr, 0));
        segment_ = xcb_generate_id(x.get());
        xcb_shm_attach(x.get(), segment_, static_cast<std::uint32_t>(shmid_), 0);
        Desktop::sync(x);
        ::shmctl(shmid_, IPC_RMID, nullptr);
        makePage();
        makeTexture();
    }
    ~Drawer() {
        xcb_shm_detach(x_.get(), segment_);
        Desktop::sync(x_);
        ::shmdt(memory_);
    }

    void draw(Picture picture, int frame) {
        if (picture == Picture::scroll) return desktop_.draw(x_, gc_, frame, true, window_);
        std::uint32_t* pixels = memory_ + (frame % 2) * (kFrameBytes / 4);
        if (picture == Picture::screen) {
            const int offset = (frame * kScrollRows) % (kPageRows - kHeight);
            std::copy_n(page_.data() + static_cast<std::ptrdiff_t>(offset) * kWidth, kWidth * kHeight, pixels);
        } else {
            renderVideo(pixels, frame);
        }
        stamp(pixels, kWidth, now());
        xcb_shm_put_image(x_.get(), window_, gc_, kWidth, kHeight, 0, 0, kWidth, kHeight, 0, 0, 24,
                          XCB_IMAGE_FORMAT_Z_PIXMAP, 0, segment_,
                          static_cast<std::uint32_t>((frame % 2) * kFrameBytes));
        xcb_flush(x_.get());
    }

private:
    static constexpr int kPageRows = 4320;
    static constexpr int kScrollRows = 8;
    static constexpr int kTextureSide = 2048;  // a power of two

    // A long page of text lines and pictures, as wide as the screen.
    void makePage() {
        page_.assign(static_cast<std::size_t>(kWidth) * kPageRows, 0xFFFFFFu);
        std::mt19937 random(17);
        std::uniform_int_distribution<int> glyph(3, 9), space(1, 4), shade(0, 90);
        for (int line = 0; line * 20 + 16 < kPageRows; ++line) {
            if (line % 24 == 12) {  // a picture across the page
                for (int y = line * 20; y < std::min(kPageRows, line * 20 + 200); ++y)
                    for (int x = 200; x < kWidth - 200; ++x)
                        page_[static_cast<std::size_t>(y) * kWidth + x] =
                            static_cast<std::uint32_t>((x / 3 % 256) << 16 | (y % 256) << 8 | (x + y) / 5 % 256);
                line += 10;
                continue;
            }
            for (int x = 40; x < kWidth - 60;) {
                const int w = glyph(random);
                const auto ink = static_cast<std::uint32_t>(shade(random) * 0x010101);
                for (int y = line * 20 + 4; y < line * 20 + 15; ++y)
                    for (int i = 0; i < w; ++i)
                        if ((i + y) % 3) page_[static_cast<std::size_t>(y) * kWidth + x + i] = ink;
                x += w + space(random) + (random() % 9 == 0 ? 8 : 0);
            }
        }
    }

    // Smooth colours with grain, for a picture that pans and flickers as film does.
    void makeTexture() {
        texture_.resize(static_cast<std::size_t>(kTextureSide) * kTextureSide);
        std::mt19937 random(23);
        std::uniform_int_distribution<int> grain(0, 23);
        for (int y = 0; y < kTextureSide; ++y) {
            for (int x = 0; x < kTextureSide; ++x) {
                const int r = 128 + static_cast<int>(90 * std::sin(x * 0.011) * std::cos(y * 0.007)) + grain(random);
                const int g = 120 + static_cast<int>(80 * std::sin((x + y) * 0.005)) + grain(random);
                const int b = 110 + static_cast<int>(70 * std::cos(x * 0.004 - y * 0.009)) + grain(random);
                texture_[static_cast<std::size_t>(y) * kTextureSide + x] = static_cast<std::uint32_t>(
                    std::clamp(r, 0, 255) << 16 | std::clamp(g, 0, 255) << 8 | std::clamp(b, 0, 255));
            }
        }
        for (auto& noise : flicker_) noise = static_cast<std::uint32_t>(grain(random) * 0x010101 / 3);
    }

    void renderVideo(std::uint32_t* pixels, int frame) {
        const int dx = frame * 5;
        const int dy = frame * 3;
        const auto mask = static_cast<std::size_t>(kTextureSide - 1);
        for (int y = 0; y < kHeight; ++y) {
            const std::uint32_t* row = texture_.data() + ((static_cast<std::size_t>(y + dy) & mask) * kTextureSide);
            const std::uint32_t* noise = flicker_.data() + ((y * 7 + frame * 131) % (kFlicker - kWidth));
            std::uint32_t* out = pixels + static_cast<std::ptrdiff_t>(y) * kWidth;
            for (int x = 0; x < kWidth; ++x) out[x] = row[static_cast<std::size_t>(x + dx) & mask] ^ noise[x];
        }
    }

    static constexpr int kFlicker = 8192;

    platform::x11::XConnection& x_;
    xcb_window_t window_;
    xcb_gcontext_t gc_ = 0;
    Desktop desktop_;
    int shmid_ = -1;
    std::uint32_t* memory_ = nullptr;
    xcb_shm_seg_t segment_ = 0;
    std::vector<std::uint32_t> page_;
    std::vector<std::uint32_t> texture_;
    std::array<std::uint32_t, kFlicker> flicker_{};
};

// A drawing's way through a pipeline: drawn, grabbed (the frame's presentation time), and
// received or encoded; in microseconds of the uptime clock, which all processes share.
struct Passage {
    std::uint64_t drawn = 0;
    std::uint64_t grabbed = 0;
    std::uint64_t done = 0;
};

// Milliseconds of one stage of each passage.
std::vector<double> stage(const std::vector<Passage>& passages, std::uint64_t Passage::*from,
                          std::uint64_t Passage::*to) {
    std::vector<double> times;
    for (const auto& passage : passages) {
        if (passage.*to >= passage.*from) times.push_back(static_cast<double>(passage.*to - passage.*from) / 1000);
    }
    return times;
}

// The device's reading side: every video frame acknowledged at once; from the decoded pictures (on
// a thread of their own, so decoding never delays a read), each drawing's first arrival.
class FrameReader {
public:
    explicit FrameReader(orvanta::testing::LoopbackSession& session) : session_(session) {
        thread_ = std::thread([this] {
            while (auto packet = session_.nextPacket()) {
                const auto type = packet->header().type;
                if (type == protocol::PacketType::config) {
                    if (auto config = protocol::StreamConfig::decode(*packet))
                        post({config->sps, config->pps, 0, 0, true});
                    continue;
                }
                if (type != protocol::PacketType::video) continue;
                const auto arrived = now();
                session_.ack(packet->header());
                post({base::Bytes(packet->payload().begin(), packet->payload().end()),
                      {},
                      arrived,
                      packet->header().ptsMicros,
                      false});
                std::lock_guard guard(mutex_);
                if (arrivals_.empty()) first_ = {arrived, packet->header().ptsMicros};
                arrivals_.push_back(arrived);
            }
            post({{}, {}, 0, 0, false});  // the end
        });
        decoding_ = std::thread([this] { decode(); });
    }
    ~FrameReader() {
        session_.close();
        thread_.join();
        decoding_.join();
    }

    // The first video frame's arrival and presentation time, once it came.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first() {
        std::lock_guard guard(mutex_);
        return first_;
    }
    std::size_t framesBetween(std::uint64_t from, std::uint64_t to) {
        std::lock_guard guard(mutex_);
        return static_cast<std::size_t>(
            std::ranges::count_if(arrivals_, [&](auto at) { return at >= from && at < to; }));
    }
    // The drawings that first arrived in [from, to); waits for the decoder to catch up.
    std::vector<Passage> passagesBetween(std::uint64_t from, std::uint64_t to) {
        std::unique_lock guard(mutex_);
        decoded_.wait_for(guard, 5s, [&] { return queue_.empty(); });
        std::vector<Passage> found;
        for (const auto& passage : passages_) {
            if (passage.done >= from && passage.done < to) found.push_back(passage);
        }
        return found;
    }

private:
    struct Item {
        base::Bytes bytes;  // an access unit, or the SPS
        base::Bytes pps;
        std::uint64_t arrived = 0;
        std::uint64_t pts = 0;
        bool config = false;
    };

    void post(Item item) {
        std::lock_guard guard(mutex_);
        queue_.push_back(std::move(item));
        queued_.notify_one();
    }

    void decode() {
        std::unique_ptr<orvanta::testing::H264Decoder> decoder;
        std::uint64_t lastStamp = 0;
        for (;;) {
            Item item;
            {
                std::unique_lock guard(mutex_);
                if (queue_.empty()) decoded_.notify_all();
                queued_.wait(guard, [&] { return !queue_.empty(); });
                item = std::move(queue_.front());
                queue_.pop_front();
            }
            if (item.config) {
                decoder = std::make_unique<orvanta::testing::H264Decoder>(std::pair(item.bytes, item.pps));
                continue;
            }
            if (item.bytes.empty()) return;
            const AVFrame* frame = decoder ? decoder->decode(item.bytes) : nullptr;
            if (!frame) continue;
            const std::uint64_t drawn = readStamp(frame->data[0], frame->linesize[0]);
            // A picture of a drawing already seen (a pointer move, a repeat) is no new arrival.
            if (drawn <= lastStamp || drawn > item.arrived) continue;
            lastStamp = drawn;
            std::lock_guard guard(mutex_);
            passages_.push_back({drawn, item.pts, item.arrived});
        }
    }

    orvanta::testing::LoopbackSession& session_;
    std::mutex mutex_;
    std::condition_variable queued_;
    std::condition_variable decoded_;
    std::deque<Item> queue_;
    std::optional<std::pair<std::uint64_t, std::uint64_t>> first_;
    std::vector<std::uint64_t> arrivals_;
    std::vector<Passage> passages_;
    std::thread thread_;
    std::thread decoding_;
};

// The same steps as the host's pipeline, serially on one thread, without the host around them: a
// Damage wake-up paced by the host's rule, a shared-memory copy of the damaged rows of the window,
// NV12 conversion of the damaged area and libx264 with the project's parameters, told what changed.
class BarePipeline {
public:
    BarePipeline(const std::string& display, xcb_window_t window) : wake_(::eventfd(0, EFD_CLOEXEC)) {
        thread_ = std::thread([this, display, window] { run(display, window); });
    }
    ~BarePipeline() {
        stop();
        ::close(wake_);
    }

    void stop() {
        stopping_ = true;
        const std::uint64_t one = 1;
        [[maybe_unused]] auto written = ::write(wake_, &one, sizeof one);
        if (thread_.joinable()) thread_.join();
    }
    std::vector<Passage> passagesBetween(std::uint64_t from, std::uint64_t to) {
        std::lock_guard guard(mutex_);
        std::vector<Passage> found;
        for (const auto& passage : passages_) {
            if (passage.done >= from && passage.done < to) found.push_back(passage);
        }
        return found;
    }
    std::size_t framesBetween(std::uint64_t from, std::uint64_t to) {
        std::lock_guard guard(mutex_);
        return static_cast<std::size_t>(
            std::ranges::count_if(encoded_, [&](auto at) { return at >= from && at < to; }));
    }

private:
    void run(const std::string& display, xcb_window_t window) {
        if (const auto cores = measuredCores()) ::sched_setaffinity(0, sizeof *cores, &*cores);
        auto opened = platform::x11::XConnection::open(display);
        if (!opened) return;
        auto& x = **opened;
        xcb_connection_t* c = x.get();
        xcb_prefetch_extension_data(c, &xcb_damage_id);
        const std::uint8_t damageEvent = xcb_get_extension_data(c, &xcb_damage_id)->first_event;
        Reply<xcb_damage_query_version_reply_t>(
            xcb_damage_query_version_reply(c, xcb_damage_query_version(c, 1, 1), nullptr));
        Reply<xcb_xfixes_query_version_reply_t>(
            xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 4, 0), nullptr));
        const xcb_damage_damage_t damage = xcb_generate_id(c);
        xcb_damage_create(c, damage, window, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
        const xcb_xfixes_region_t region = xcb_generate_id(c);
        xcb_xfixes_create_region(c, region, 0, nullptr);
        const int shmid = ::shmget(IPC_PRIVATE, kFrameBytes, IPC_CREAT | 0600);
        auto* memory = static_cast<std::uint8_t*>(::shmat(shmid, nullptr, 0));
        const xcb_shm_seg_t segment = xcb_generate_id(c);
        xcb_shm_attach(c, segment, static_cast<std::uint32_t>(shmid), 0);
        xcb_flush(c);
        Desktop::sync(x);
        ::shmctl(shmid, IPC_RMID, nullptr);

        host::Encoder encoder(kWidth, kHeight, [](std::string_view) {});
        encoder.start();
        auto picture = std::make_shared<host::PixelBuffer>(kWidth, kHeight);
        Passage current;
        std::uint64_t lastStamp = 0;
        encoder.onEncoded = [&](base::Bytes, bool, std::uint64_t) {
            const std::uint64_t at = now();
            std::lock_guard guard(mutex_);
            encoded_.push_back(at);
            if (current.drawn <= lastStamp || current.drawn > at) return;
            lastStamp = current.drawn;
            current.done = at;
            passages_.push_back(current);
        };

        platform::x11::FramePacer pacer(static_cast<std::uint64_t>(kFrameInterval.count()));
        bool dirty = true;  // the first picture at once
        bool whole = true;
        while (!stopping_) {
            while (Reply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
                if ((event->response_type & 0x7F) == damageEvent + XCB_DAMAGE_NOTIFY) dirty = true;
            }
            const std::uint64_t at = now();
            if (dirty && pacer.allows(at)) {
                dirty = false;
                platform::PixelArea box = platform::PixelArea::whole(kWidth, kHeight);
                xcb_damage_subtract(c, damage, XCB_NONE, region);
                Reply<xcb_xfixes_fetch_region_reply_t> fetched(
                    xcb_xfixes_fetch_region_reply(c, xcb_xfixes_fetch_region(c, region), nullptr));
                if (fetched && !whole) {
                    const auto extents = fetched->extents;
                    box =
                        platform::PixelArea{extents.x, extents.y, extents.x + extents.width, extents.y + extents.height}
                            .intersection(platform::PixelArea::whole(kWidth, kHeight));
                }
                box = {box.left / 2 * 2, box.top / 2 * 2, (box.right + 1) / 2 * 2, (box.bottom + 1) / 2 * 2};
                if (box.isEmpty()) continue;
                const auto offset = static_cast<std::uint32_t>(box.top) * kWidth * 4;
                Reply<xcb_shm_get_image_reply_t> copied(
                    xcb_shm_get_image_reply(c,
                                            xcb_shm_get_image(c, window, 0, static_cast<std::int16_t>(box.top), kWidth,
                                                              static_cast<std::uint16_t>(box.bottom - box.top), ~0u,
                                                              XCB_IMAGE_FORMAT_Z_PIXMAP, segment, offset),
                                            nullptr));
                if (!copied) break;
                // Grabbed once copied, as the host's pictures are stamped when their composition ends.
                current = {readStampBGRX(memory, kWidth * 4), now(), 0};
                const int stride = picture->lumaStride();
                host::convertBGRXToNV12(
                    memory + offset + box.left * 4, kWidth * 4, box.right - box.left, box.bottom - box.top,
                    {picture->luma() + static_cast<std::ptrdiff_t>(box.top) * stride + box.left, stride,
                     picture->chroma() + static_cast<std::ptrdiff_t>(box.top / 2) * stride + box.left, stride},
                    true);
                picture->changed = whole ? std::nullopt : std::optional(box);
                whole = false;
                encoder.encode(picture, at);
                pacer.grabbed(at);
                continue;
            }
            const std::uint64_t wait = dirty ? pacer.wait(now()) : 100'000;
            pollfd fds[] = {{xcb_get_file_descriptor(c), POLLIN, 0}, {wake_, POLLIN, 0}};
            const timespec timeout{static_cast<time_t>(wait / 1'000'000), static_cast<long>(wait % 1'000'000 * 1'000)};
            ::ppoll(fds, 2, &timeout, nullptr);
        }
        encoder.invalidate();
        xcb_shm_detach(c, segment);
        xcb_damage_destroy(c, damage);
        Desktop::sync(x);
        ::shmdt(memory);
    }

    const int wake_;
    std::atomic<bool> stopping_{false};
    std::thread thread_;
    std::mutex mutex_;
    std::vector<Passage> passages_;
    std::vector<std::uint64_t> encoded_;
};

// A top-level window the window manager shows full screen, for the pictures to be drawn in.
std::optional<xcb_window_t> fullScreenWindow(platform::x11::XConnection& x) {
    xcb_connection_t* c = x.get();
    const xcb_window_t window = xcb_generate_id(c);
    const std::uint32_t black = 0;
    xcb_create_window(c, XCB_COPY_FROM_PARENT, window, x.root(), 0, 0, kWidth, kHeight, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, &black);
    const xcb_atom_t fullScreen = x.atom("_NET_WM_STATE_FULLSCREEN");
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, window, x.atom("_NET_WM_STATE"), XCB_ATOM_ATOM, 32, 1, &fullScreen);
    xcb_map_window(c, window);
    for (int attempt = 0; attempt < 2000; ++attempt) {  // 20 s: openbox is slow on a busy machine
        Reply<xcb_translate_coordinates_reply_t> place(
            xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, x.root(), 0, 0), nullptr));
        Reply<xcb_get_geometry_reply_t> size(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
        if (place && size && place->dst_x == 0 && place->dst_y == 0 && size->width == kWidth && size->height == kHeight)
            return window;
        std::this_thread::sleep_for(10ms);
    }
    return std::nullopt;
}

// Draws `picture` 60 times a second for the phase; the uptimes it began and ended, and the
// drawing thread's CPU seconds.
struct Drawn {
    std::uint64_t from = 0;
    std::uint64_t to = 0;
    double cpu = 0;
};

Drawn drawFor(Drawer& drawer, Picture picture, int seconds) {
    Drawn drawn{now(), 0, 0};
    const double cpuBefore = threadCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    int frame = 0;
    for (auto next = start; next < start + std::chrono::seconds(seconds); next += kFrameInterval) {
        std::this_thread::sleep_until(next);
        drawer.draw(picture, ++frame);
    }
    drawn.to = now();
    drawn.cpu = threadCpuSeconds() - cpuBefore;
    return drawn;
}

// One pipeline's figures for one picture.
void report(benchmark::State& state, const std::string& prefix, const std::vector<Passage>& passages,
            std::size_t frames, double seconds, double cpu, double load) {
    const auto total = stage(passages, &Passage::drawn, &Passage::done);
    state.counters[prefix + "_p50_ms"] = percentile(total, 0.5);
    state.counters[prefix + "_p95_ms"] = percentile(total, 0.95);
    state.counters[prefix + "_draw_to_grab_p50_ms"] =
        percentile(stage(passages, &Passage::drawn, &Passage::grabbed), 0.5);
    state.counters[prefix + "_grab_to_done_p50_ms"] =
        percentile(stage(passages, &Passage::grabbed, &Passage::done), 0.5);
    state.counters[prefix + "_fps"] = static_cast<double>(frames) / seconds;
    state.counters[prefix + "_cpu_cores"] = cpu / seconds;
    state.counters[prefix + "_load"] = load;
}

void BM_HostEndToEnd1080p(benchmark::State& state) {
    auto bench = startHostBench();
    if (!bench) return state.SkipWithError(bench.error().c_str());
    platform::x11::XConnection& x = *bench->x;
    // The pictures are drawn in a window, as applications draw: the host's blackout covers (on by
    // default) hide the screen, and the capture composes the windows beneath them.
    const auto window = fullScreenWindow(x);
    if (!window) return state.SkipWithError("the window manager did not show the window full screen");
    Drawer drawer(x, *window);
    const int seconds = drawingSeconds();
    char home[] = "/tmp/orvanta-bench-host-XXXXXX";
    if (!::mkdtemp(home)) return state.SkipWithError("no temporary folder");

    for (auto _ : state) {
        bool first = true;
        for (const Picture picture : {Picture::scroll, Picture::screen, Picture::video}) {
            const std::string name = nameOf(picture);
            if (!measured(name)) continue;
            auto host =
                orvanta::testing::TestHostProcess::start(bench->program, home, {"DISPLAY=" + bench->server->display()});
            if (!host) return state.SkipWithError(("test-host: " + host.error()).c_str());
            pinHost((*host)->pid());
            const auto paired = orvanta::testing::postPair(
                (*host)->loopbackPort(), orvanta::testing::pairBody((*host)->pairCode(), "bench-device"));
            auto session = orvanta::testing::LoopbackSession::open((*host)->loopbackPort(),
                                                                   hello(paired.body.value("deviceToken", "")), false);
            if (!session) return state.SkipWithError("no session");
            const std::uint64_t authenticated = now();
            std::vector<Passage> hostPassages;
            std::size_t hostFrames = 0;
            double hostCpu = 0;
            double hostLoad = 0;
            {
                FrameReader reader(**session);
                std::this_thread::sleep_for(kPipelineStart);
                if (const auto firstFrame = reader.first(); first && firstFrame) {
                    state.counters["first_frame_wait_ms"] =
                        static_cast<double>(firstFrame->first - authenticated) / 1000;
                    state.counters["first_frame_age_ms"] =
                        static_cast<double>(firstFrame->first - firstFrame->second) / 1000;
                }
                hostLoad = loadAverage();
                const double cpuBefore = processCpuSeconds((*host)->pid());
                const Drawn drawn = drawFor(drawer, picture, seconds);
                hostCpu = processCpuSeconds((*host)->pid()) - cpuBefore;
                hostFrames = reader.framesBetween(drawn.from, drawn.to);
                hostPassages = reader.passagesBetween(drawn.from, drawn.to);

                if (first) {  // still screen, device connected
                    std::this_thread::sleep_for(kIdleSettle);
                    const double idleBefore = processCpuSeconds((*host)->pid());
                    const double wakeUpsBefore = processWakeUps((*host)->pid());
                    std::this_thread::sleep_for(kIdleMeasured);
                    const double idleSeconds = std::chrono::duration<double>(kIdleMeasured).count();
                    state.counters["idle_cpu_percent"] =
                        (processCpuSeconds((*host)->pid()) - idleBefore) / idleSeconds * 100;
                    state.counters["idle_wakeups_per_s"] =
                        (processWakeUps((*host)->pid()) - wakeUpsBefore) / idleSeconds;
                    state.counters["host_rss_MB"] = processStatusMegabytes((*host)->pid(), "VmRSS:");
                    state.counters["host_rss_peak_MB"] = processStatusMegabytes((*host)->pid(), "VmHWM:");
                }
            }
            session->reset();
            (*host)->terminate();
            report(state, name + "_host", hostPassages, hostFrames, seconds, hostCpu, hostLoad);

            const double bareLoad = loadAverage();
            BarePipeline bare(bench->server->display(), *window);
            std::this_thread::sleep_for(kPipelineStart);
            // The bare pipeline's threads (its own and x264's) are this process's, but for the drawing.
            const double cpuBefore = ownCpuSeconds();
            const Drawn drawn = drawFor(drawer, picture, seconds);
            const double bareCpu = ownCpuSeconds() - cpuBefore - drawn.cpu;
            bare.stop();
            report(state, name + "_bare", bare.passagesBetween(drawn.from, drawn.to),
                   bare.framesBetween(drawn.from, drawn.to), seconds, bareCpu, bareLoad);

            for (const char* which : {"_p50", "_p95"}) {
                state.counters[name + which + "_ratio"] =
                    state.counters[name + "_host" + which + "_ms"] / state.counters[name + "_bare" + which + "_ms"];
            }
            state.counters[name + "_cpu_ratio"] =
                state.counters[name + "_host_cpu_cores"] / state.counters[name + "_bare_cpu_cores"];
            first = false;
        }
    }
    std::filesystem::remove_all(home);
}
BENCHMARK(BM_HostEndToEnd1080p)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
