// The one window's shell state: which side it shows, whether the settings page stands in for it,
// full screen and the client's immersive video, and a counter that asks the navigation bar to take
// focus. It adopts the window when it appears, follows its moves, resizes, full-screen changes and
// closing, and keeps a remembered frame per side. Everything that switches sides, opens settings or
// enters or leaves immersion goes through it. Main executor only; free of any toolkit.
#pragma once

#include <memory>
#include <optional>
#include <string_view>

#include "base/Executor.h"
#include "base/Published.h"
#include "client/viewer/ClientModel.h"
#include "client/viewer/ViewerHandoffs.h"
#include "ui/AppWindow.h"
#include "ui/SideFrameMemory.h"

namespace orvanta::ui {

class UnifiedWindowState final : public client::WindowStateHandoff,
                                 public std::enable_shared_from_this<UnifiedWindowState> {
    struct Passkey {};

public:
    static constexpr std::string_view kWindowID = "tessaril-main";
    static constexpr std::string_view kHostTitle = "ホスト";
    static constexpr std::string_view kClientTitle = "クライアント";
    static constexpr Size kHostMinimumContentSize{360, 300};
    static constexpr Size kHostDefaultContentSize{760, 520};
    // The navigation bar and its separator, above the settings page's content.
    static constexpr double kSettingsAllowance = 38 + 1;
    // How long the window must stay put before its frame counts as its normal frame.
    static constexpr base::Micros kNormalFrameSettle{400'000};

    static std::shared_ptr<UnifiedWindowState> create(base::Executor& main, std::weak_ptr<client::ClientModel> model,
                                                      std::shared_ptr<client::DebugHandoff> debug);
    UnifiedWindowState(Passkey, base::Executor& main, std::weak_ptr<client::ClientModel> model,
                       std::shared_ptr<client::DebugHandoff> debug);
    ~UnifiedWindowState() override;
    UnifiedWindowState(const UnifiedWindowState&) = delete;
    UnifiedWindowState& operator=(const UnifiedWindowState&) = delete;

    // ---- Published.
    const base::Published<WindowSide>& side() const { return side_; }
    const base::Published<bool>& showingSettings() const { return showingSettings_; }
    const base::Published<int>& navigationRequest() const { return navigationRequest_; }
    const base::Published<bool>& isFullScreen() const { return isFullScreen_; }
    const base::Published<bool>& immersive() const { return immersive_; }

    // ---- Operations.
    void show(WindowSide side);
    void setSettingsVisible(bool visible);
    // The settings page's content height; the window is fitted to it.
    void fitSettings(double height);
    void restoreFrameAfterSettings();
    // False when there is no visible or miniaturised window to bring forward.
    bool bringToFront();
    void focusNavigation();
    // The session's "全画面": enters or leaves full screen unless a transition is under way.
    void toggleFullScreen();
    void videoBecameAvailable(bool autoEnter) override;
    void endImmersiveSession() override;
    void attach(const std::shared_ptr<AppWindow>& window);
    void windowWillClose();
    void updateFullScreen();
    void windowDidResize();
    void applyFrame(WindowSide side, Point topLeft, Size chrome);
    bool hasVisibleWindow() const;

    const SideFrameMemory& memory() const { return memory_; }
    const std::optional<base::Rect>& lastNormalFrame() const { return lastNormalFrame_; }

private:
    struct SettingsFrames {
        base::Rect before;
        base::Rect fitted;
    };

    void observe(AppWindow& window);
    static void stopObserving(AppWindow& window);
    void willEnterFullScreen();
    void didEnterFullScreen();
    void willExitFullScreen();
    void didExitFullScreen();
    void clearNormalFrame();
    void incrementNavigationRequest();
    void log(const std::string& line) const;
    // Runs `fn` on the next turn of the main executor, while this state still exists.
    template <class F>
    void nextTurn(F fn);

    base::Executor& main_;
    std::weak_ptr<client::ClientModel> model_;
    std::shared_ptr<client::DebugHandoff> debug_;

    base::Published<WindowSide> side_{WindowSide::host};
    base::Published<bool> showingSettings_{false};
    base::Published<int> navigationRequest_{0};
    base::Published<bool> isFullScreen_{false};
    base::Published<bool> immersive_{false};
    bool enteringFullScreen_ = false;
    bool exitingFullScreen_ = false;
    bool focusNavigationAfterExit_ = false;
    bool exitAfterEntry_ = false;
    SideFrameMemory memory_;
    std::weak_ptr<AppWindow> window_;
    std::optional<base::Rect> lastNormalFrame_;
    base::TaskHandle normalFrameDebounce_;
    bool sizePendingForAttach_ = false;
    std::optional<double> settingsHeight_;
    std::optional<SettingsFrames> settingsFrames_;
};

}  // namespace orvanta::ui
