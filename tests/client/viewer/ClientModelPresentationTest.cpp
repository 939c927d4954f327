// The client model's session timers, viewport reporting and its input router's wiring, on virtual time.
#include <gtest/gtest.h>

#include "ClientModelSupport.h"

namespace orvanta::testing {
namespace {

using client::ClientModel;
using client::SurfaceKey;
using client::ViewportMetrics;
using Phase = protocol::KeyInput::Phase;
using namespace std::chrono_literals;

SurfaceKey press(std::uint32_t code, std::string text = {}, bool repeat = false) {
    return {SurfaceKey::Phase::press, code, std::move(text), repeat};
}

constexpr std::uint32_t kX11W = 25;

class ClientModelSessionTest : public ClientModelTest {
protected:
    void SetUp() override {
        addHost();
        present();
        connectAndWelcome();
        fresh();
    }
    std::vector<std::string> clipboardSent() {
        std::vector<std::string> sent;
        for (const auto& message : fresh()) {
            if (const auto* text = message.as<protocol::ClipboardText>()) sent.push_back("text " + text->text);
            if (message.as<protocol::ClipboardImage>()) sent.push_back("image");
        }
        return sent;
    }
    void poll() { executor.advance(client::SessionTimers::kClipboardPollInterval); }
    std::shared_ptr<FakeView> view(double width, double height, double scale = 1.5) {
        return std::make_shared<FakeView>(ViewportMetrics{{0, 0, width, height}, scale});
    }
};

TEST_F(ClientModelSessionTest, SendsWhatIsCopiedOncePerNewContent) {
    board->userCopies("hello");
    poll();
    board->userCopies("hello");
    poll();
    board->userCopies(std::nullopt, pngWithHeader(2, 2));
    poll();
    board->userCopies("hello");
    poll();
    EXPECT_EQ(clipboardSent(), (std::vector<std::string>{"text hello", "image", "text hello"}));

    // What clipboard sync wrote came from a peer and is not echoed.
    hub->attach("peer", {[](const auto&) {}, [] {}});
    hub->receive({{"type", "clipboard"}, {"origin", "other"}, {"seq", 1}, {"text", "from peer"}}, "peer");
    ASSERT_EQ(board->text, "from peer");
    poll();
    EXPECT_TRUE(clipboardSent().empty());

    settings->set(ClientModel::kSendClipboardKey, false);
    board->userCopies("private");
    poll();
    settings->set(ClientModel::kSendClipboardKey, true);
    poll();
    EXPECT_TRUE(clipboardSent().empty()) << "the change was taken while sending was off";

    model->connection().disconnect();
    model->connect();
    run();
    hostSays(protocol::Welcome{"S", "TICKET"});
    EXPECT_EQ(clipboardSent(), std::vector<std::string>{"text private"}) << "each new session gets the pasteboard once";
}

TEST_F(ClientModelSessionTest, CopiesWhileNotStreamingAreNoticedButNotSent) {
    hostSays(protocol::Notice{protocol::NoticeKind::locked});
    board->userCopies("while locked");
    poll();
    hostSays(protocol::Notice{protocol::NoticeKind::unlocked});
    poll();
    EXPECT_TRUE(clipboardSent().empty());
    board->userCopies("after");
    poll();
    EXPECT_EQ(clipboardSent(), std::vector<std::string>{"text after"});
}

TEST_F(ClientModelSessionTest, CountsFramesEachSecondUntilTheSessionStopsTakingInput) {
    for (int i = 0; i < 3; ++i) frame();
    executor.advance(client::SessionTimers::kFpsInterval);
    EXPECT_EQ(model->fps()(), 3);
    frame();
    executor.advance(client::SessionTimers::kFpsInterval);
    EXPECT_EQ(model->fps()(), 1);
    frame();
    hostSays(protocol::ErrorMessage{4004, "busy"});
    EXPECT_EQ(model->fps()(), 0);
    executor.advance(client::SessionTimers::kFpsInterval * 3);
    EXPECT_EQ(model->fps()(), 0);
}

TEST_F(ClientModelTest, TellsTheHostTheLastViewportWhenNothingIsShown) {
    const struct {
        std::optional<double> scale;
        protocol::Viewport hello;
    } cases[] = {{1.5, {1920, 1098}}, {std::nullopt, {2560, 1464}}};
    for (const auto& c : cases) {
        screenScale = c.scale;
        addHost();
        model->connect();
        run();
        EXPECT_EQ(fresh<protocol::Hello>().at(0).viewport, c.hello);
        model->connection().disconnect();
    }
}

TEST_F(ClientModelSessionTest, MeasuresTheSurfaceElseTheWindowElseADefault) {
    EXPECT_EQ(model->viewport().currentViewport(), (ViewportMetrics{{0, 0, 1280, 684}, 1.5}));
    auto window = view(1000, 800, 1);
    model->viewport().setWindow(window);
    EXPECT_EQ(model->viewport().currentViewport(), (ViewportMetrics{{0, 0, 1000, 764}, 1}));
    window->value->bounds.height = 120;
    EXPECT_EQ(model->viewport().currentViewport(), (ViewportMetrics{{0, 0, 1000, 100}, 1}));
    auto surface = view(900, 600, 2);
    model->viewport().surfaceGeometryChanged(surface, false);
    EXPECT_EQ(model->viewport().currentViewport(), (ViewportMetrics{{0, 0, 1000, 100}, 1}))
        << "the window's estimate while the surface's size may still change";
    executor.advance(client::ViewportReporter::kViewportDebounce);
    EXPECT_EQ(model->viewport().currentViewport(), (ViewportMetrics{{0, 0, 900, 600}, 2}))
        << "the surface once it has settled";
    fresh<protocol::ViewportUpdate>();

    model->viewport().surfaceGeometryChanged(surface, false);
    model->clientSideWillHide();
    model->setPresented(false);
    surface->value->bounds.width = 10;
    EXPECT_EQ(model->viewport().currentViewport(), (ViewportMetrics{{0, 0, 900, 600}, 2})) << "the size last shown";
    executor.advance(1s);
    EXPECT_TRUE(fresh<protocol::ViewportUpdate>().empty()) << "hiding cancels the pending update";
}

TEST_F(ClientModelSessionTest, SendsTheViewportOnceItSettles) {
    auto surface = view(1000, 500);
    model->viewport().surfaceGeometryChanged(surface, false);
    executor.advance(100ms);
    surface->value->bounds = {0, 0, 800, 400};
    model->viewport().surfaceGeometryChanged(surface, false);
    executor.advance(299ms);
    EXPECT_TRUE(fresh<protocol::ViewportUpdate>().empty());
    executor.advance(1ms);
    EXPECT_EQ(fresh<protocol::ViewportUpdate>(), (std::vector<protocol::ViewportUpdate>{{1200, 600}}));
    EXPECT_EQ(debug->lines.back(), "viewport: settled 800x400pt x1.5 -> 1200x600px");

    // A forced request inside the window forces the update finally sent, unchanged as it is.
    model->viewport().surfaceGeometryChanged(surface, true);
    model->viewport().surfaceGeometryChanged(surface, false);
    executor.advance(client::ViewportReporter::kViewportDebounce);
    EXPECT_EQ(fresh<protocol::ViewportUpdate>().size(), 1u);
    model->viewport().surfaceGeometryChanged(surface, false);
    executor.advance(client::ViewportReporter::kViewportDebounce);
    EXPECT_TRUE(fresh<protocol::ViewportUpdate>().empty());
}

TEST_F(ClientModelSessionTest, IgnoresGeometryThatCannotBeShownAndKeepsThePendingUpdate) {
    auto shown = view(640, 480, 1);
    model->viewport().surfaceGeometryChanged(shown, false);
    model->viewport().surfaceGeometryChanged(std::make_shared<FakeView>(std::nullopt), false);
    model->viewport().surfaceGeometryChanged(view(0, 480), false);
    executor.advance(client::ViewportReporter::kViewportDebounce);
    EXPECT_EQ(fresh<protocol::ViewportUpdate>(), (std::vector<protocol::ViewportUpdate>{{640, 480}}));

    model->setShowingConnectScreen(true);
    model->viewport().surfaceGeometryChanged(view(300, 300), false);
    model->setShowingConnectScreen(false);
    hostSays(protocol::ErrorMessage{4004, "busy"});
    model->viewport().surfaceGeometryChanged(view(400, 400), false);
    executor.advance(1s);
    EXPECT_TRUE(fresh<protocol::ViewportUpdate>().empty());
}

TEST_F(ClientModelSessionTest, ReturningToTheSessionAsksForAKeyFrame) {
    model->setShowingConnectScreen(true);
    run();
    EXPECT_EQ(windowState->calls.back(), "end");
    EXPECT_EQ(fresh<protocol::PointerInput>().at(0).action, "cancel") << "hiding releases input";
    model->setShowingConnectScreen(false);
    run();
    EXPECT_EQ(fresh<protocol::RequestKeyframe>().size(), 1u);
    EXPECT_EQ(debug->lines.back(), "side: client again, keyframe requested (state connected)");

    model->connection().disconnect();
    model->connect();
    run();
    hostSays(protocol::Busy{});
    model->clientSideWillHide();
    model->setPresented(false);
    present();
    EXPECT_TRUE(fresh<protocol::RequestKeyframe>().empty()) << "busy takes no input";
}

// The router is the model's: it reads the model's gates, and the session's release of held keys
// reaches its game keys.
TEST_F(ClientModelSessionTest, TheInputRouterFollowsTheModel) {
    model->inputRouter().setGameKeyboard(true);
    model->inputRouter().handle(press(kX11W, "w"));
    model->clientSideWillHide();
    run();
    std::vector<std::string> sent;
    for (const auto& key : fresh<protocol::KeyInput>())
        sent.push_back(key.name + (key.phase == Phase::down ? " down" : " up"));
    EXPECT_EQ(sent, (std::vector<std::string>{"w down", "w up"}));

    model->setPresented(false);
    model->inputRouter().handle(press(kX11W, "w"));
    model->setPresented(true);
    hostSays(protocol::Busy{});
    model->inputRouter().handle(press(kX11W, "w"));
    run();
    EXPECT_TRUE(fresh<protocol::KeyInput>().empty()) << "hidden, then busy";
    model->connection().disconnect();
    run();
    EXPECT_FALSE(model->inputRouter().gameKeyboard()()) << "a disconnect turns the game keyboard off";
}

}  // namespace
}  // namespace orvanta::testing
