// The recorded-frames file: where it sits, what it holds, and what a start does with a file that
// is not whole or not ours.
#include "host/desktop/AspectFrames.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "support/FakeIconRenderer.h"
#include "support/FakeWindowSystem.h"
#include "support/ManualExecutor.h"
#include "support/TempDir.h"

namespace orvanta::testing {
namespace {

using host::SavedAspectFrame;

TEST(AspectFramesFileTest, SitsBesideTheArrangementAndReadsBackWhatWasWritten) {
    EXPECT_EQ(host::aspectFramesFile("/s/orvanta/randr-arrangement-_0.json"), "/s/orvanta/aspect-windows-_0.json");
    TempDir dir("frames");
    const auto file = host::aspectFramesFile(dir.path() / "state" / "randr-arrangement-_7.json");
    const std::vector<SavedAspectFrame> frames{
        {{12, 345, "エディタ", {-10.5, 20, 800, 600}}, false, base::Rect{2000, 28, 800, 600}},
        {{13, 346, "Term", {1920, 0, 0, 0}}, true, std::nullopt}};
    ASSERT_TRUE(host::writeAspectFrames(file, frames));
    EXPECT_EQ(host::readAspectFrames(file), frames);
    struct stat info {};
    ASSERT_EQ(stat(file.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_FALSE(std::filesystem::exists(file.string() + ".tmp"));
}

// A file that is not ours or not whole is refused with a reason, logged and set aside at start,
// and nothing is moved.
TEST(AspectFramesFileTest, RefusesCorruptOrForeignFilesAndSetsThemAside) {
    const std::string good = R"({"id":1,"pid":100,"app":"A","x":0,"y":0,"width":10,"height":10,"positionOnly":false})";
    const std::pair<const char*, std::string> cases[] = {
        {"not JSON", "{not json"},
        {"another program's", R"({"kind":"something-else","version":1,"windows":[]})"},
        {"a later version", R"({"kind":"orvanta-aspect-windows","version":2,"windows":[]})"},
        {"no list", R"({"kind":"orvanta-aspect-windows","version":1})"},
        {"a missing field", R"({"kind":"orvanta-aspect-windows","version":1,"windows":[{"id":1}]})"},
        {"init's window", R"({"kind":"orvanta-aspect-windows","version":1,"windows":[)" +
                              std::string(R"({"id":1,"pid":1,"app":"A","x":0,"y":0,"width":1,"height":1,)") +
                              R"("positionOnly":false}]})"},
        {"a placed frame that is not one", R"({"kind":"orvanta-aspect-windows","version":1,"windows":[)" +
                                               std::string(R"({"id":1,"pid":9,"app":"A","x":0,"y":0,"width":1,)") +
                                               R"("height":1,"positionOnly":false,"placed":{"x":0}}]})"},
        {"a negative size", R"({"kind":"orvanta-aspect-windows","version":1,"windows":[)" +
                                std::string(R"({"id":1,"pid":9,"app":"A","x":0,"y":0,"width":-1,"height":1,)") +
                                R"("positionOnly":false}]})"},
    };
    TempDir dir("frames");
    FakeWindowSystem system;
    FakeIconRenderer icons;
    ManualClock clock;
    std::vector<std::string> lines;
    host::WindowManager manager(system, icons, clock, [&](std::string_view line) { lines.emplace_back(line); });
    const auto file = dir.path() / "aspect-windows-_0.json";
    for (const auto& [what, text] : cases) {
        SCOPED_TRACE(what);
        lines.clear();
        std::ofstream(file) << text;
        EXPECT_FALSE(host::readAspectFrames(file));
        EXPECT_EQ(host::findAspectWindowsLeftMoved(manager, file, [&](std::string_view l) { lines.emplace_back(l); }),
                  std::nullopt);
        EXPECT_FALSE(std::filesystem::exists(file));
        EXPECT_TRUE(std::filesystem::exists(file.string() + ".bad"));
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(lines[0].starts_with("display aspect fit: saved window frames unreadable (")) << lines[0];
    }
    std::ofstream(file) << R"({"kind":"orvanta-aspect-windows","version":1,"windows":[)" + good + "]}";
    EXPECT_TRUE(host::readAspectFrames(file));
    EXPECT_EQ(host::findAspectWindowsLeftMoved(manager, dir.path() / "absent.json", [](std::string_view) {}),
              std::nullopt);
}

// A start moves back only the windows that still stand where the run that saved them left them,
// as seen before the display arrangement is recovered: one the user has moved since stays, and so
// does one of a file that does not say where it left the windows, as the runs that wrote those
// left their files behind after every orderly quit.
TEST(AspectFramesFileTest, AStartMovesBackOnlyWindowsStillWhereTheyWereLeft) {
    const auto entry = [](int id, int x, int y, const std::string& placed) {
        return R"({"id":)" + std::to_string(id) + R"(,"pid":100,"app":"A","x":)" + std::to_string(x) + R"(,"y":)" +
               std::to_string(y) + R"(,"width":400,"height":300,"positionOnly":false)" + placed + "}";
    };
    const auto placedAt = [](int x, int y) {
        return R"(,"placed":{"x":)" + std::to_string(x) + R"(,"y":)" + std::to_string(y) +
               R"(,"width":400,"height":300})";
    };
    TempDir dir("frames");
    const auto file = dir.path() / "aspect-windows-_0.json";
    std::ofstream(file) << R"({"kind":"orvanta-aspect-windows","version":1,"windows":[)" +
                               entry(1, 100, 100, placedAt(2000, 50)) + "," + entry(2, 901, 320, placedAt(2500, 100)) +
                               "," + entry(3, 10, 10, "") + "]}";
    FakeWindowSystem system;
    for (const auto& [id, frame] :
         {std::pair{1u, base::Rect{2001, 51, 400, 300}}, std::pair{2u, base::Rect{151, 720, 400, 300}},
          std::pair{3u, base::Rect{300, 300, 400, 300}}}) {
        system.windows.push_back({.id = id, .pid = 100, .appName = "A", .title = "t", .frame = frame});
    }
    FakeIconRenderer icons;
    ManualClock clock;
    host::WindowManager manager(system, icons, clock, [](std::string_view) {});
    std::vector<std::string> lines;
    const host::LogFunction log = [&](std::string_view line) { lines.emplace_back(line); };
    const auto left = host::findAspectWindowsLeftMoved(manager, file, log);
    ASSERT_TRUE(left);
    // The arrangement's recovery takes the display away, and the window manager moves its window.
    system.find(1)->frame = {0, 74, 400, 300};
    EXPECT_EQ(host::putLeftWindowsBack(manager, left, log), 1u);
    EXPECT_EQ(system.find(1)->frame, (base::Rect{100, 100, 400, 300}));
    EXPECT_EQ(system.find(2)->frame, (base::Rect{151, 720, 400, 300}));
    EXPECT_EQ(system.find(3)->frame, (base::Rect{300, 300, 400, 300}));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(lines,
              std::vector<std::string>{"display aspect fit: restored 1 of 3 windows left moved by an earlier run"});
}

}  // namespace
}  // namespace orvanta::testing
