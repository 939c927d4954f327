// The input router over a real session on virtual time, with the model's gates played by a stand-in.
#include <gtest/gtest.h>

#include "client/session/SessionTestSupport.h"
#include "client/viewer/InputRouter.h"

namespace orvanta::testing {
namespace {

using client::SurfaceKey;
using client::SurfacePointer;
using Phase = protocol::KeyInput::Phase;

SurfaceKey press(std::uint32_t code, std::string text = {}, bool repeat = false) {
    return {SurfaceKey::Phase::press, code, std::move(text), repeat};
}
SurfaceKey release(std::uint32_t code, bool repeat = false) { return {SurfaceKey::Phase::release, code, {}, repeat}; }

constexpr std::uint32_t kX11A = 38, kX11C = 54, kX11W = 25, kX11ShiftL = 50, kX11ControlL = 37, kX11Return = 36;

struct StandInGates final : client::SessionGates {
    bool shown = true;
    bool input = true;
    bool sessionShown() const override { return shown; }
    bool takesInput() const override { return input; }
};

class InputRouterTest : public SessionTest {
protected:
    void SetUp() override {
        manager->input().takeHeldKeyNames = [this] { return router.takeHeldKeyNames(); };
        connectAndWelcome();
        fresh();
    }
    using SessionTest::fresh;
    template <class T>
    std::vector<T> fresh() {
        std::vector<T> found;
        for (const auto& message : SessionTest::fresh()) {
            if (const auto* typed = message.as<T>()) found.push_back(*typed);
        }
        return found;
    }
    void handle(std::initializer_list<client::SurfaceInput> inputs) {
        for (const auto& input : inputs) router.handle(input);
        run();
    }

    StandInGates gates;
    client::InputRouter router{*manager, gates};
};

TEST_F(InputRouterTest, RoutesPointerAndMappedKeys) {
    handle({SurfacePointer{"move", client::NormalizedPoint{0.25, 0.75}, std::nullopt, std::nullopt},
            SurfacePointer{"scroll", std::nullopt, 3, -16}});
    const auto pointers = fresh<protocol::PointerInput>();
    ASSERT_EQ(pointers.size(), 2u);
    EXPECT_EQ(pointers[0].action, "move");
    EXPECT_EQ(pointers[0].x, 0.25);
    EXPECT_EQ(pointers[0].y, 0.75);
    EXPECT_EQ(pointers[1].x, std::nullopt);
    EXPECT_EQ(pointers[1].dy, -16);

    handle({press(kX11ShiftL), press(kX11A, "A"), release(kX11A), release(kX11ShiftL), press(kX11ControlL),
            press(kX11C, "\x03"), release(kX11C), release(kX11ControlL), press(kX11Return, "\r")});
    std::vector<std::string> sent;
    for (const auto& message : SessionTest::fresh()) {
        if (const auto* text = message.as<protocol::TextInput>()) sent.push_back("text " + text->value);
        if (const auto* key = message.as<protocol::KeyInput>()) {
            sent.push_back("key " + key->name + (key->control ? " control" : "") + (key->phase ? " phased" : ""));
        }
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"text A", "key c control", "key return"}));
}

TEST_F(InputRouterTest, GameKeysGoDownAndUpAndAreReleasedWithInput) {
    router.setGameKeyboard(true);
    run();
    EXPECT_EQ(fresh<protocol::PointerInput>().at(0).action, "cancel") << "switching releases input";
    handle({press(kX11ShiftL), press(kX11W, "W"), release(kX11W, true), press(kX11W, "W", true), release(kX11W),
            press(kX11A, "A")});
    manager->input().releaseInput();
    run();
    std::vector<std::string> sent;
    for (const auto& key : fresh<protocol::KeyInput>()) {
        sent.push_back(key.name + (key.phase == Phase::down ? " down" : " up") + (key.shift ? " shift" : ""));
    }
    EXPECT_EQ(sent, (std::vector<std::string>{"shift down shift", "w down shift", "w up shift", "a down shift",
                                              "shift up", "a up"}));
    EXPECT_TRUE(router.gameKeys().order().empty());

    // The host let go of Shift: keys typed after that carry no stale flag.
    handle({press(kX11A, "a"), release(kX11ShiftL)});
    const auto keys = fresh<protocol::KeyInput>();
    ASSERT_EQ(keys.size(), 1u);
    EXPECT_EQ(keys[0].name, "a");
    EXPECT_FALSE(keys[0].shift);
    EXPECT_EQ(keys[0].phase, Phase::down);
}

TEST_F(InputRouterTest, DropsKeysWhenTheSessionCannotTakeThem) {
    router.setGameKeyboard(true);
    hostSays(protocol::Notice{protocol::NoticeKind::locked});
    fresh();
    handle({press(kX11W, "w")});
    EXPECT_TRUE(fresh<protocol::KeyInput>().empty()) << "game keys while locked";
    router.setGameKeyboard(false);
    hostSays(protocol::Notice{protocol::NoticeKind::unlocked});
    router.setLocalInputSuspended(true);
    handle({press(kX11A, "a")});
    router.setLocalInputSuspended(false);
    gates.shown = false;
    handle({press(kX11A, "a")});
    gates.shown = true;
    gates.input = false;
    handle({press(kX11A, "a")});
    EXPECT_TRUE(fresh<protocol::TextInput>().empty());
    gates.input = true;
    handle({press(kX11A, "a")});
    EXPECT_EQ(fresh<protocol::TextInput>().size(), 1u) << "taken again once every gate is open";
}

}  // namespace
}  // namespace orvanta::testing
