// The one window as the window manager sees it, on a private X server: it names itself with the
// window's identifier, the same after it was closed and opened again.
#include <xcb/xcb.h>

#include <QTest>

#include <cstdlib>
#include <memory>
#include <string>

#include "support/ManualExecutor.h"
#include "support/MemorySettings.h"
#include "support/QtWidgetsApp.h"
#include "ui/UnifiedWindow.h"

namespace orvanta::ui {
namespace {

class BlankClientLayer final : public ClientLayer {
public:
    using ClientLayer::ClientLayer;
    void setSideVisible(bool) override {}
    void setDiscoveryDenied(bool) override {}
    std::shared_ptr<const client::MeasuredView> videoSurface() const override { return nullptr; }
    void focusVideoSurface() override {}
};

// The window's WM_WINDOW_ROLE as the X server holds it.
std::string windowRole(const std::string& display, const QWidget& window) {
    xcb_connection_t* c = xcb_connect(display.c_str(), nullptr);
    const char name[] = "WM_WINDOW_ROLE";
    auto* atom = xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, sizeof name - 1, name), nullptr);
    std::string role;
    if (atom) {
        auto* reply = xcb_get_property_reply(
            c, xcb_get_property(c, 0, xcb_window_t(window.winId()), atom->atom, XCB_ATOM_STRING, 0, 256), nullptr);
        if (reply) {
            role.assign(static_cast<const char*>(xcb_get_property_value(reply)),
                        std::size_t(xcb_get_property_value_length(reply)));
            std::free(reply);
        }
        std::free(atom);
    }
    xcb_disconnect(c);
    return role;
}

TEST(UnifiedWindowTest, TheWindowNamesItselfWithTheWindowsIdentifierAtEveryOpening) {
    ORVANTA_REQUIRE_SCREENS();
    testing::ManualExecutor main;
    auto state = UnifiedWindowState::create(main, {}, nullptr);
    UnifiedWindow window(UnifiedWindowParts{
        .state = state,
        .defaults = std::make_shared<testing::MemorySettings>(),
        .clientSide = [](QWidget* parent) -> ClientLayer* { return new BlankClientLayer(parent); },
        .clientCommands = [](QMenuBar*, QMenu*, QMenu*, std::function<void()>) { return std::vector<QMenu*>{}; },
        .hostSide = {},
        .settingsPage = {},
        .firstShown = {},
        .fittingHeight = {},
        .frameHeight = {},
    });
    for (int opening = 1; opening <= 2; ++opening) {
        SCOPED_TRACE(opening);
        window.openWindow();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
        EXPECT_EQ(windowRole(display, window), UnifiedWindowState::kWindowID);
        window.close();
        ASSERT_TRUE(QTest::qWaitFor([&] { return !window.isVisible(); }));
    }
}

}  // namespace
}  // namespace orvanta::ui
