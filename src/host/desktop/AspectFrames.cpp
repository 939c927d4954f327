#include "host/desktop/AspectFrames.h"

#include <cmath>
#include <fstream>
#include <iterator>

#include "base/Json.h"
#include "base/PrivateFile.h"

namespace orvanta::host {

namespace {

constexpr std::string_view kArrangementPrefix = "randr-arrangement-";
constexpr std::string_view kFramesPrefix = "aspect-windows-";
constexpr std::string_view kFittedPrefix = "fitted-window-";
constexpr std::string_view kFramesKind = "orvanta-aspect-windows";
constexpr int kFramesVersion = 1;
constexpr std::uintmax_t kMaxFramesFileBytes = 1 << 20;
constexpr std::size_t kMaxSavedWindows = 4096;

base::Json toJson(const SavedAspectFrame& saved) {
    const auto& w = saved.window;
    base::Json entry{
        {"id", w.id},     {"pid", w.pid},           {"app", w.appName},         {"x", w.frame.x},
        {"y", w.frame.y}, {"width", w.frame.width}, {"height", w.frame.height}, {"positionOnly", saved.positionOnly}};
    if (const auto& p = saved.placed)
        entry["placed"] = {{"x", p->x}, {"y", p->y}, {"width", p->width}, {"height", p->height}};
    return entry;
}

std::optional<double> finiteNumber(const base::Json& object, const char* key) {
    if (!object.contains(key) || !object[key].is_number()) return std::nullopt;
    const double value = object[key].get<double>();
    return std::isfinite(value) ? std::optional(value) : std::nullopt;
}

// Files written before the entries said where the windows were left have no "placed": such an
// entry reads as not placed.
std::expected<std::optional<base::Rect>, std::string> placedFromJson(const base::Json& entry) {
    if (!entry.contains("placed")) return std::nullopt;
    const auto& placed = entry["placed"];
    if (!placed.is_object()) return std::unexpected("a window entry's placed frame is not an object");
    const auto x = finiteNumber(placed, "x"), y = finiteNumber(placed, "y");
    const auto width = finiteNumber(placed, "width"), height = finiteNumber(placed, "height");
    if (!x || !y || !width || !height || *width < 0 || *height < 0) {
        return std::unexpected("a window entry's placed frame is not a frame");
    }
    return base::Rect{*x, *y, *width, *height};
}

std::expected<SavedAspectFrame, std::string> frameFromJson(const base::Json& entry) {
    const auto number = [&](const char* key) { return finiteNumber(entry, key); };
    if (!entry.is_object()) return std::unexpected("a window entry is not an object");
    const auto id = number("id"), pid = number("pid"), x = number("x"), y = number("y");
    const auto width = number("width"), height = number("height");
    if (!id || !pid || !x || !y || !width || !height || !entry.contains("app") || !entry["app"].is_string() ||
        !entry.contains("positionOnly") || !entry["positionOnly"].is_boolean()) {
        return std::unexpected("a window entry lacks a field or has one of the wrong type");
    }
    if (*id < 1 || *id > UINT32_MAX || *id != std::floor(*id) || *pid < 2 || *pid > INT32_MAX ||
        *pid != std::floor(*pid) || *width < 0 || *height < 0) {
        return std::unexpected("a window entry holds an impossible value");
    }
    auto placed = placedFromJson(entry);
    if (!placed) return std::unexpected(placed.error());
    return SavedAspectFrame{{static_cast<std::uint32_t>(*id), static_cast<std::int32_t>(*pid),
                             entry["app"].get<std::string>(), base::Rect{*x, *y, *width, *height}},
                            entry["positionOnly"].get<bool>(),
                            *placed};
}

std::expected<std::string, std::string> readSmallFile(const std::filesystem::path& file) {
    std::error_code ec;
    const auto size = std::filesystem::file_size(file, ec);
    if (ec) return std::unexpected("cannot read " + file.string() + ": " + ec.message());
    if (size > kMaxFramesFileBytes) return std::unexpected(file.string() + " is too large");
    std::ifstream in(file, std::ios::binary);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (!in && !in.eof()) return std::unexpected("cannot read " + file.string());
    return text;
}

std::filesystem::path besideArrangement(const std::filesystem::path& arrangementFile, std::string_view prefix) {
    if (arrangementFile.empty()) return {};
    std::string name = arrangementFile.filename().string();
    if (name.starts_with(kArrangementPrefix)) name.erase(0, kArrangementPrefix.size());
    return arrangementFile.parent_path() / (std::string(prefix) + name);
}

// Whether a window is still where the run that saved it left it, its origin within 2 points. An
// entry without that place is never moved: the runs that wrote such files also left them behind
// after putting every window back, so the frames in them are most likely stale, and moving a
// window the user has placed since does more harm than leaving one where it is.
bool standsWhereLeft(const SavedAspectFrame& saved, const base::Rect& live) {
    const auto& placed = saved.placed;
    return placed && framesMatch(base::Rect{placed->x, placed->y, live.width, live.height}, live);
}

std::optional<LeftWindows> findLeftWindows(WindowManager& manager, const std::filesystem::path& file,
                                           const LogFunction& log, std::string feature) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) return std::nullopt;
    auto frames = readAspectFrames(file);
    if (!frames) {
        // Kept for whoever wants to look at it; it never stands in the way of the next save.
        const auto aside = file.string() + ".bad";
        std::filesystem::rename(file, aside, ec);
        if (ec) std::filesystem::remove(file, ec);
        log(feature + ": saved window frames unreadable (" + frames.error() + "), set aside as " + aside);
        return std::nullopt;
    }
    LeftWindows left{file, std::move(feature), frames->size(), {}};
    for (const auto& saved : *frames) {
        const auto live = manager.aspectWindow(saved.window.id);
        if (live && live->pid == saved.window.pid && standsWhereLeft(saved, live->frame)) left.inPlace.push_back(saved);
    }
    return left;
}

}  // namespace

std::filesystem::path aspectFramesFile(const std::filesystem::path& arrangementFile) {
    return besideArrangement(arrangementFile, kFramesPrefix);
}

std::filesystem::path fittedWindowFile(const std::filesystem::path& arrangementFile) {
    return besideArrangement(arrangementFile, kFittedPrefix);
}

std::expected<void, std::string> writeAspectFrames(const std::filesystem::path& file,
                                                   const std::vector<SavedAspectFrame>& frames) {
    base::Json windows = base::Json::array();
    for (const auto& frame : frames) windows.push_back(toJson(frame));
    const std::string text =
        base::Json{{"kind", kFramesKind}, {"version", kFramesVersion}, {"windows", std::move(windows)}}.dump();
    if (file.empty()) return std::unexpected(std::string("no folder to keep the window frames in"));
    std::error_code ec;
    std::filesystem::create_directories(file.parent_path(), ec);
    if (auto written = base::writePrivateFile(file, text); !written)
        return std::unexpected(written.error().description());
    return {};
}

std::expected<std::vector<SavedAspectFrame>, std::string> readAspectFrames(const std::filesystem::path& file) {
    auto text = readSmallFile(file);
    if (!text) return std::unexpected(text.error());
    const auto json = base::Json::parse(*text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return std::unexpected("not JSON");
    if (json.value("kind", std::string()) != kFramesKind || !json.contains("version") ||
        json["version"] != kFramesVersion) {
        return std::unexpected("not a window frames file of this version");
    }
    if (!json.contains("windows") || !json["windows"].is_array() || json["windows"].size() > kMaxSavedWindows) {
        return std::unexpected("no usable window list");
    }
    std::vector<SavedAspectFrame> frames;
    for (const auto& entry : json["windows"]) {
        auto frame = frameFromJson(entry);
        if (!frame) return std::unexpected(frame.error());
        frames.push_back(std::move(*frame));
    }
    return frames;
}

void removeAspectFrames(const std::filesystem::path& file) {
    std::error_code ec;
    std::filesystem::remove(file, ec);
}

std::optional<LeftWindows> findAspectWindowsLeftMoved(WindowManager& manager, const std::filesystem::path& file,
                                                      const LogFunction& log) {
    return findLeftWindows(manager, file, log, "display aspect fit");
}

std::optional<LeftWindows> findFittedWindowLeftMoved(WindowManager& manager, const std::filesystem::path& file,
                                                     const LogFunction& log) {
    return findLeftWindows(manager, file, log, "window fit");
}

std::size_t putLeftWindowsBack(WindowManager& manager, const std::optional<LeftWindows>& left, const LogFunction& log) {
    if (!left) return 0;
    std::size_t restored = 0;
    std::vector<SavedAspectFrame> unrestored;
    for (const auto& saved : left->inPlace) {
        const auto result = manager.applyAspectFrame({saved.window.pid, saved.window.id}, saved.window.frame,
                                                     saved.positionOnly, false, [] { return true; });
        if (result.matches) {
            ++restored;
        } else {
            unrestored.push_back(saved);
            unrestored.back().placed = result.actual;
        }
    }
    // A window that would not go back keeps its entry for the next start, to be moved from where
    // it stands now.
    std::error_code ec;
    if (unrestored.empty()) {
        std::filesystem::remove(left->file, ec);
    } else if (auto kept = writeAspectFrames(left->file, unrestored); !kept) {
        log(left->feature + ": window frames not saved: " + kept.error());
    }
    log(left->feature + ": restored " + std::to_string(restored) + " of " + std::to_string(left->saved) +
        " windows left moved by an earlier run");
    return restored;
}

}  // namespace orvanta::host
