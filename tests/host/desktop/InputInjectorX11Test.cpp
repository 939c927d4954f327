// The injector through the XTest backend on a private X server, checked by a window of ours.
#include <gtest/gtest.h>
#include <xcb/xtest.h>

#include "host/desktop/InputInjector.h"
#include "host/desktop/LockUnlocker.h"
#include "platform/x11/X11InputSink.h"
#include "support/FakeSessionState.h"
#include "support/ManualExecutor.h"
#include "support/X11InputProbe.h"
#include "support/XvfbFixture.h"

namespace orvanta::testing {
namespace {

using host::InputInjector;
using Event = X11InputProbe::Event;
using Result = InputInjector::Result;

class InjectorOnX11 : public ::testing::Test {
protected:
    void start(const std::string& display) {
        probe = std::make_unique<X11InputProbe>(display);
        auto opened = platform::x11::X11InputSink::open(executor, display, executor.clock());
        ASSERT_TRUE(opened) << opened.error();
        sink = std::move(*opened);
        probe->settle = [this] { sink->cursorLocation(); };
        injector = std::make_unique<InputInjector>(executor, executor.clock(), *sink, [](std::string) {});
    }
    Result pointer(std::string action, std::optional<double> x = {}, std::optional<double> y = {},
                   std::optional<double> dx = {}, std::optional<double> dy = {}) {
        protocol::PointerInput p;
        p.action = std::move(action);
        p.x = x;
        p.y = y;
        p.dx = dx;
        p.dy = dy;
        return injector->handle(p, "dev");
    }
    Result key(std::string name, bool command = false, std::optional<protocol::KeyInput::Phase> phase = {}) {
        protocol::KeyInput k;
        k.name = std::move(name);
        k.command = command;
        k.phase = phase;
        return injector->handle(k, "dev");
    }

    ManualExecutor executor;
    std::unique_ptr<X11InputProbe> probe;
    std::unique_ptr<platform::x11::X11InputSink> sink;
    std::unique_ptr<InputInjector> injector;
};

TEST_F(InjectorOnX11, PointerMotionButtonsAndWheelReachTheWindow) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    EXPECT_TRUE(sink->trusted());
    EXPECT_EQ(sink->displayBounds(std::nullopt), (base::Rect{0, 0, 1920, 1080}));

    ASSERT_EQ(pointer("move", 0.25, 0.5), Result::ok);
    EXPECT_EQ(probe->ofType(XCB_MOTION_NOTIFY).back().x, 480);
    EXPECT_EQ(sink->cursorLocation(), (platform::DisplayPoint{480, 540}));
    probe->events.clear();

    ASSERT_EQ(pointer("click", 0.5, 0.5), Result::ok);
    ASSERT_EQ(pointer("right", 0.5, 0.5), Result::ok);
    ASSERT_EQ(pointer("middle", 0.5, 0.5), Result::ok);
    ASSERT_EQ(pointer("scroll", std::nullopt, std::nullopt, 0.0, 40.0), Result::ok);  // two notches, 8 px kept
    ASSERT_EQ(pointer("scroll", std::nullopt, std::nullopt, -16.0, 8.0), Result::ok);
    std::vector<std::pair<std::uint8_t, std::uint8_t>> buttons;
    for (const auto& e : probe->collect()) {
        if (e.type == XCB_BUTTON_PRESS || e.type == XCB_BUTTON_RELEASE) buttons.emplace_back(e.type, e.detail);
        if (e.type == XCB_BUTTON_PRESS) {
            EXPECT_EQ(std::pair(e.x, e.y), std::pair(960, 540));
        }
    }
    constexpr std::uint8_t P = XCB_BUTTON_PRESS, R = XCB_BUTTON_RELEASE;
    EXPECT_EQ(buttons, (std::vector<std::pair<std::uint8_t, std::uint8_t>>{{P, 1},
                                                                           {R, 1},
                                                                           {P, 3},
                                                                           {R, 3},
                                                                           {P, 2},
                                                                           {R, 2},
                                                                           {P, 4},
                                                                           {R, 4},
                                                                           {P, 4},
                                                                           {R, 4},
                                                                           {P, 4},
                                                                           {R, 4},
                                                                           {P, 7},
                                                                           {R, 7}}));
    EXPECT_FALSE(probe->anythingPressed());
}

// A device's wheel line (16 px) is one click of the X wheel, whichever way and however many;
// finer amounts add up, and a turn back starts afresh.
TEST_F(InjectorOnX11, EveryWheelLineOfADeviceIsOneWheelClick) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    struct Case {
        std::string name;
        std::vector<std::pair<double, double>> scrolls;  // dx, dy
        std::vector<std::uint8_t> wheelPresses;
    };
    const auto times = [](int n, std::uint8_t button) { return std::vector<std::uint8_t>(n, button); };
    const auto joined = [](std::vector<std::uint8_t> a, const std::vector<std::uint8_t>& b) {
        a.insert(a.end(), b.begin(), b.end());
        return a;
    };
    const std::vector<std::pair<double, double>> fiveDownTenUp{{0, -16}, {0, -16}, {0, -16}, {0, -16}, {0, -16},
                                                               {0, 16},  {0, 16},  {0, 16},  {0, 16},  {0, 16},
                                                               {0, 16},  {0, 16},  {0, 16},  {0, 16},  {0, 16}};
    const std::vector<Case> cases{
        {"one line", {{0, 16}}, {4}},
        {"up, up, down", {{0, 16}, {0, 16}, {0, -16}}, {4, 4, 5}},
        {"five down, ten up", fiveDownTenUp, joined(times(5, 5), times(10, 4))},
        {"sideways", {{16, 0}, {-32, 0}}, {6, 7, 7}},
        {"a trackpad's pixels", {{0, 10}, {0, 10}, {0, 10}, {0, 4}}, {4, 4}},
        {"a line back after a trackpad's rest", {{0, 10}, {0, -16}}, {5}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        probe->events.clear();
        for (const auto& [dx, dy] : c.scrolls) {
            protocol::PointerInput input;
            input.action = "scroll";
            input.x = input.y = 0.5;
            input.dx = dx;
            input.dy = dy;
            ASSERT_EQ(injector->handle(input, c.name), Result::ok);
        }
        std::vector<std::uint8_t> presses;
        for (const Event& e : probe->ofType(XCB_BUTTON_PRESS)) presses.push_back(e.detail);
        EXPECT_EQ(presses, c.wheelPresses);
    }
}

// X has no click count: the client below counts presses. A device's lone "double" is two of them,
// the double click this project's client sends (a click, then "double") stays two, and a triple
// click three; a click long before, or far away, is no part of the double click that follows.
TEST_F(InjectorOnX11, ADoubleIsADoubleClickAloneOrAfterTheClickThatBeganIt) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    struct Step {
        std::string action;
        double x = 0.5;
        std::chrono::milliseconds after{0};
    };
    struct Case {
        std::string name;
        std::vector<Step> steps;
        std::size_t presses;
    };
    using namespace std::chrono_literals;
    const std::vector<Case> cases{
        {"double alone", {{"double"}}, 2},
        {"down, up, double, up", {{"down"}, {"up"}, {"double", 0.5, 150ms}, {"up"}}, 2},
        {"click, double", {{"click"}, {"double", 0.5, 150ms}}, 2},
        {"triple", {{"down"}, {"up"}, {"double", 0.5, 100ms}, {"up"}, {"double", 0.5, 100ms}, {"up"}}, 3},
        {"a click long before", {{"click"}, {"double", 0.5, 1s}}, 3},
        {"a click far away", {{"click", 0.1}, {"double", 0.5, 100ms}}, 3},
        {"a right click before", {{"right"}, {"double", 0.5, 100ms}}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        executor.advance(1s);  // no part of the case before
        probe->events.clear();
        for (const Step& step : c.steps) {
            executor.advance(step.after);
            protocol::PointerInput input;
            input.action = step.action;
            input.x = step.x;
            input.y = 0.5;
            ASSERT_EQ(injector->handle(input, "dev"), Result::ok);
        }
        std::size_t leftPresses = 0;
        for (const Event& e : probe->ofType(XCB_BUTTON_PRESS)) leftPresses += e.detail == 1 ? 1 : 0;
        EXPECT_EQ(leftPresses, c.presses);
        EXPECT_FALSE(probe->anythingPressed());
    }
}

TEST_F(InjectorOnX11, KeysWithModifiersAndTextInAnyScriptTypeWithoutChangingTheKeymap) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    const auto keymapBefore = probe->keyboardMapping();

    ASSERT_EQ(key("a", true), Result::ok);
    const auto presses = probe->ofType(XCB_KEY_PRESS);
    ASSERT_EQ(presses.size(), 2u);  // Super, then the key with Super in effect
    EXPECT_NE(presses[1].state & XCB_MOD_MASK_4, 0);
    EXPECT_EQ(probe->typed(), U"a");
    probe->events.clear();

    const std::u32string text = U"Grüße, 日本語 ✓ Ωµ €\U0001F600";
    ASSERT_EQ(key("return"), Result::ok);
    ASSERT_EQ(key("Q"), Result::ok);
    ASSERT_EQ(injector->handle(protocol::TextInput{0, "Grüße, 日本語 ✓ Ωµ €\U0001F600"}, "dev"), Result::ok);
    ASSERT_EQ(key("shift", false, protocol::KeyInput::Phase::down), Result::ok);
    ASSERT_EQ(key("x"), Result::ok);  // typed text ignores a held Shift
    ASSERT_EQ(key("1"), Result::ok);
    ASSERT_EQ(key("shift", false, protocol::KeyInput::Phase::up), Result::ok);
    EXPECT_EQ(probe->typed(), U"Q" + text + U"x1");
    EXPECT_EQ(probe->ofType(XCB_KEY_PRESS).front().detail, 36);  // Return on the default map

    executor.advance(platform::x11::X11InputSink::kSpareHoldTime);
    sink->cursorLocation();  // a round trip: the server has handled the restore
    EXPECT_EQ(probe->keyboardMapping(), keymapBefore);
    EXPECT_FALSE(probe->anythingPressed());
}

TEST_F(InjectorOnX11, FollowsAKeymapThatChangesUnderneath) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    ASSERT_EQ(key("a"), Result::ok);
    const auto a = probe->ofType(XCB_KEY_PRESS).back().detail;
    const auto keymapBefore = probe->keyboardMapping();
    probe->events.clear();
    ASSERT_EQ(injector->handle(protocol::TextInput{0, "ö"}, "dev"), Result::ok);  // bound to a spare key

    // Someone else turns the "a" key into "ä".
    xcb_connection_t* c = probe->connection();
    const std::uint8_t perKey =
        std::uint8_t(keymapBefore.size() / (xcb_get_setup(c)->max_keycode - xcb_get_setup(c)->min_keycode + 1));
    const std::vector<xcb_keysym_t> umlaut(perKey, XKB_KEY_adiaeresis);
    xcb_change_keyboard_mapping(c, 1, a, perKey, umlaut.data());
    probe->sync();
    sink->cursorLocation();  // the change notice has reached the injecting connection
    ASSERT_EQ(key("a"), Result::ok);
    ASSERT_EQ(key("ä"), Result::ok);
    EXPECT_EQ(probe->typed(), U"öaä") << "the reread keymap keeps the spare's character for its hold";
    EXPECT_EQ(probe->ofType(XCB_KEY_PRESS).back().detail, a);

    const auto offset = std::size_t(a - xcb_get_setup(c)->min_keycode) * perKey;
    xcb_change_keyboard_mapping(c, 1, a, perKey, keymapBefore.data() + offset);
    executor.advance(platform::x11::X11InputSink::kSpareHoldTime);
    sink->cursorLocation();
    EXPECT_EQ(probe->keyboardMapping(), keymapBefore);
}

TEST_F(InjectorOnX11, NothingStaysPressedAfterReleases) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    injector->beginSession("dev");
    ASSERT_EQ(pointer("down", 0.5, 0.5), Result::ok);
    ASSERT_EQ(pointer("drag", 0.6, 0.5), Result::ok);
    ASSERT_EQ(key("control", false, protocol::KeyInput::Phase::down), Result::ok);
    ASSERT_EQ(key("home", false, protocol::KeyInput::Phase::down), Result::ok);
    EXPECT_TRUE(probe->anythingPressed());
    injector->endSession("dev", false);
    EXPECT_FALSE(probe->anythingPressed());

    ASSERT_EQ(pointer("down", 0.5, 0.5), Result::ok);
    ASSERT_EQ(key("shift", false, protocol::KeyInput::Phase::down), Result::ok);
    const auto released = injector->releaseKeys(std::nullopt);
    EXPECT_TRUE(injector->releasePointerInputs(true, released));
    EXPECT_FALSE(probe->anythingPressed());
}

TEST_F(InjectorOnX11, PointerMovesOfAnyDeviceAreCountedWhileSomebodyAsks) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    auto other = platform::x11::XConnection::open(display);
    ASSERT_TRUE(other) << other.error();
    const auto moveFromOutside = [&](std::int16_t x) {
        xcb_test_fake_input((*other)->get(), XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, (*other)->root(), x, 300, 0);
        free(xcb_get_input_focus_reply((*other)->get(), xcb_get_input_focus((*other)->get()), nullptr));
        sink->cursorLocation();  // its reply comes after the news of that move
    };

    EXPECT_EQ(sink->pointerMoves(), std::nullopt) << "the first ask starts the watch";
    sink->cursorLocation();
    const auto still = sink->pointerMoves();
    ASSERT_TRUE(still);
    EXPECT_EQ(sink->pointerMoves(), still);
    moveFromOutside(100);
    moveFromOutside(200);
    const auto moved = sink->pointerMoves();
    ASSERT_TRUE(moved);
    EXPECT_GT(*moved, *still);
    ASSERT_EQ(pointer("move", 0.5, 0.5), Result::ok);
    EXPECT_GT(*sink->pointerMoves(), *moved) << "our own move counts before its news come";

    executor.advance(platform::x11::X11InputSink::kPointerWatchIdle);
    executor.advance(platform::x11::X11InputSink::kPointerWatchIdle);
    moveFromOutside(100);
    EXPECT_EQ(sink->pointerMoves(), std::nullopt) << "a watch nobody asked for ended, and starts anew";
}

// A warp brings no move news; the pointer's earlier location, read without a wait, shows it one
// look later.
TEST_F(InjectorOnX11, EarlierCursorLocationAnswersTheLookBefore) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    auto other = platform::x11::XConnection::open(display);
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(pointer("move", 0.25, 0.5), Result::ok);

    EXPECT_EQ(sink->earlierCursorLocation(), std::nullopt) << "no look before the first";
    sink->cursorLocation();  // a round trip: the server has answered that look
    xcb_warp_pointer((*other)->get(), XCB_NONE, (*other)->root(), 0, 0, 0, 0, 100, 200);
    free(xcb_get_input_focus_reply((*other)->get(), xcb_get_input_focus((*other)->get()), nullptr));
    EXPECT_EQ(sink->earlierCursorLocation(), (platform::DisplayPoint{480, 540}));
    EXPECT_EQ(sink->earlierCursorLocation(), (platform::DisplayPoint{100, 200}));
}

// Warps by another program bring no move news: each still shows at the second look after it, the
// pace of the cursor tick, with no time passing between.
TEST_F(InjectorOnX11, WarpsByAnotherClientShowAtTheSecondLook) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    auto other = platform::x11::XConnection::open(display);
    ASSERT_TRUE(other) << other.error();
    ASSERT_EQ(pointer("move", 0.25, 0.5), Result::ok);
    sink->pointerMoves();  // the first ask starts the watch
    sink->cursorLocation();
    ASSERT_TRUE(sink->pointerMoves());
    EXPECT_EQ(injector->cursorNormalized(), (InputInjector::NormalizedCursor{0.25, 0.5, true}));

    for (int warp = 1; warp <= 10; ++warp) {
        const std::int16_t x = std::int16_t(100 * warp), y = std::int16_t(50 * warp);
        xcb_warp_pointer((*other)->get(), XCB_NONE, (*other)->root(), 0, 0, 0, 0, x, y);
        free(xcb_get_input_focus_reply((*other)->get(), xcb_get_input_focus((*other)->get()), nullptr));
        const InputInjector::NormalizedCursor warped{x / 1920.0, y / 1080.0, true};
        int looks = 1;
        while (injector->cursorNormalized() != warped && looks < 3) ++looks;
        EXPECT_LE(looks, 2) << "warp " << warp << " to " << x << ", " << y;
    }
}

TEST_F(InjectorOnX11, AVanishedServerIsAnErrorNotACrash) {
    ORVANTA_REQUIRE_XVFB();
    auto server = XvfbServer::start();
    ASSERT_TRUE(server) << server.error();
    auto opened = platform::x11::X11InputSink::open(executor, (*server)->display());
    ASSERT_TRUE(opened) << opened.error();
    sink = std::move(*opened);
    injector = std::make_unique<InputInjector>(executor, executor.clock(), *sink, [](std::string) {});
    ASSERT_EQ(pointer("down", 0.5, 0.5), Result::ok);
    (*server)->kill();
    EXPECT_EQ(pointer("move", 0.2, 0.2), Result::rejected);
    EXPECT_EQ(injector->handle(protocol::TextInput{0, "日本"}, "dev"), Result::rejected);
    const auto error = sink->post(platform::KeyEvent{0, true, 0, {}, 0});  // a lost connection shows at once
    ASSERT_FALSE(error);
    EXPECT_EQ(error.error().kind, platform::InputSinkError::Kind::unavailable);
    EXPECT_FALSE(sink->hasEventSource());
    EXPECT_FALSE(injector->releasePointerInputs(true, {}));
    executor.advance(std::chrono::seconds(5));  // the hold check finds the server gone too
}

TEST_F(InjectorOnX11, UnlockTypesThePasswordThroughTheLayout) {
    ORVANTA_REQUIRE_XVFB();
    ASSERT_NO_FATAL_FAILURE(start(display));
    auto connection = platform::x11::XConnection::open(display);
    ASSERT_TRUE(connection);
    platform::x11::X11KeyboardLayout layout(**connection);
    const auto map = host::UnlockKeymap::currentASCIICapable(layout);
    ASSERT_TRUE(map.contains(U'a'));
    EXPECT_EQ(map.at(U'a'), (host::UnlockKeystroke{38, false, false, U'a'}));
    EXPECT_EQ(map.at(U'A'), (host::UnlockKeystroke{38, true, false, U'A'}));
    EXPECT_EQ(map.at(U'!'), (host::UnlockKeystroke{10, true, false, U'!'}));
    const auto keys = layout.typingKeyCodes();
    EXPECT_EQ(std::ranges::find(keys, 79), keys.end());  // keypad 7

    FakeSessionState session;
    session.locked = true;
    host::SystemUnlockEnvironment env(*sink, session, session, [](double) {});
    auto strokes = *host::UnlockKeymap::plan("pA5$wörd中", map);
    EXPECT_EQ(host::LockUnlocker::run(strokes, env, {}), host::UnlockOutcome::stillLocked);
    EXPECT_EQ(probe->typed(), U"pA5$wörd中");
    EXPECT_EQ(probe->ofType(XCB_KEY_PRESS).back().detail, 36);  // Return
    EXPECT_FALSE(probe->anythingPressed());
}

}  // namespace
}  // namespace orvanta::testing
