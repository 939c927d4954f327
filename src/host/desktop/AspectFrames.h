// The frames of windows display aspect fit moved, kept on disk until they are back where they
// were: a file beside the saved display arrangement, one per X display like it, so that a start
// after a crash puts the windows back.
#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "host/desktop/WindowManager.h"

namespace orvanta::host {

// One window's frame to put it back at, as kept on disk, and where this run left the window: a
// start after a crash moves it only while it still stands there, so a window the user has moved
// since keeps its place.
struct SavedAspectFrame {
    AspectWindow window;
    bool positionOnly = false;
    std::optional<base::Rect> placed;
    bool operator==(const SavedAspectFrame&) const = default;
};

// The recorded-frames file kept beside a saved display arrangement file.
std::filesystem::path aspectFramesFile(const std::filesystem::path& arrangementFile);
// The file of the same kind, beside it, for the one window a window fit moved.
std::filesystem::path fittedWindowFile(const std::filesystem::path& arrangementFile);

// Replaces the file atomically, readable by the user only; why not, on failure.
std::expected<void, std::string> writeAspectFrames(const std::filesystem::path& file,
                                                   const std::vector<SavedAspectFrame>& frames);
// Why the file is not a frames file of ours, when it is not.
std::expected<std::vector<SavedAspectFrame>, std::string> readAspectFrames(const std::filesystem::path& file);
// Nothing kept any more.
void removeAspectFrames(const std::filesystem::path& file);

// What a run that ended without restoring its windows left on disk, read at start before the
// display arrangement is recovered: a window manager moves the windows off a display that goes,
// so which windows still stand where that run left them can only be seen before.
struct LeftWindows {
    std::filesystem::path file;
    std::string feature;                    // who moved the windows, in the log
    std::size_t saved = 0;                  // the windows the file holds
    std::vector<SavedAspectFrame> inPlace;  // those still where the run left them
    bool operator==(const LeftWindows&) const = default;
};

// Reads the file display aspect fit keeps; none without one. A file that cannot be read is logged
// and set aside.
std::optional<LeftWindows> findAspectWindowsLeftMoved(WindowManager& manager, const std::filesystem::path& file,
                                                      const LogFunction& log);
// The same for the window a window fit had moved.
std::optional<LeftWindows> findFittedWindowLeftMoved(WindowManager& manager, const std::filesystem::path& file,
                                                     const LogFunction& log);
// After the arrangement has been recovered: puts the windows still in place back at their frames
// and removes the file, which keeps only a window that would not go back. Returns how many are back.
std::size_t putLeftWindowsBack(WindowManager& manager, const std::optional<LeftWindows>& left, const LogFunction& log);

}  // namespace orvanta::host
