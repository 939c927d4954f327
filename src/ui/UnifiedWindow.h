// The application's one window, shared by the host side and the client side: the navigation bar
// with the side tabs and the settings button, the host layer, the client layer and the settings
// page in place of either, the menu bar with the client's commands and the quit command. The sides,
// the page and the client's commands come from the parts; the window knows neither side. The
// window state drives it; closing it hides it and releases it from the state, and the process goes
// on (the host keeps listening). Opening it again makes it a new window to the state.
#pragma once

#include <QMainWindow>
#include <QPointer>

#include <functional>
#include <memory>
#include <vector>

#include "base/Published.h"
#include "base/Settings.h"
#include "client/viewer/ViewerHandoffs.h"
#include "ui/Theme.h"
#include "ui/UnifiedWindowState.h"

class QAbstractButton;
class QMenu;
class QMenuBar;

namespace orvanta::ui {

class QtAppWindow;
class ThemeController;

// The host/client tabs of the navigation bar; only the shown side's tab takes focus, and the
// arrow keys switch sides.
class WindowSidePicker final : public QWidget {
public:
    WindowSidePicker(std::shared_ptr<UnifiedWindowState> state, QWidget* parent = nullptr);
    QAbstractButton* tab(WindowSide side) const;

private:
    void refresh();

    std::shared_ptr<UnifiedWindowState> state_;
    QAbstractButton* host_;
    QAbstractButton* client_;
    std::vector<base::Subscription> subscriptions_;
};

// The bar across the top: the side tabs and "設定", or "セッションに戻る" alone while the settings
// page covers a running session.
class WindowNavigation final : public QWidget {
public:
    WindowNavigation(std::shared_ptr<UnifiedWindowState> state, QWidget* parent = nullptr);
    void setReturnToSession(bool returnToSession);
    WindowSidePicker* picker() const { return picker_; }
    QAbstractButton* button() const { return button_; }

private:
    void refresh();

    std::shared_ptr<UnifiedWindowState> state_;
    WindowSidePicker* picker_;
    QAbstractButton* button_;
    bool returnToSession_ = false;
    std::vector<base::Subscription> subscriptions_;
};

// Makes a layer's widget as a child of `parent`.
using LayerFactory = std::function<QWidget*(QWidget* parent)>;

// The client side as the window places it in its client layer.
class ClientLayer : public QWidget {
public:
    using QWidget::QWidget;

    // Whether the client side is the one shown (client side selected, settings closed).
    virtual void setSideVisible(bool visible) = 0;
    virtual void setDiscoveryDenied(bool denied) = 0;
    virtual std::shared_ptr<const client::MeasuredView> videoSurface() const = 0;
    virtual void focusVideoSurface() = 0;
    // Told at the first showing and after every change whether a session is on screen.
    std::function<void(bool)> sessionVisibilityChanged;
};

// Adds the client's items to the bar's standard menus `file` and `application` and its own menus
// after them; `openWindow` brings back the window when there is none to bring forward. Answers the
// menus of its own, whose shortcuts go on working while the bar is hidden.
using MenuFactory = std::function<std::vector<QMenu*>(QMenuBar* bar, QMenu* file, QMenu* application,
                                                      std::function<void()> openWindow)>;

struct UnifiedWindowParts {
    std::shared_ptr<UnifiedWindowState> state;
    // The stored settings the theme follows.
    std::shared_ptr<base::Settings> defaults;
    // The client side, made once.
    std::function<ClientLayer*(QWidget* parent)> clientSide;
    MenuFactory clientCommands;
    // The host side; an empty stand-in when none is given.
    LayerFactory hostSide;
    // The settings page, made at each opening.
    LayerFactory settingsPage;
    // Once, when the window is first shown (the host starts there).
    std::function<void()> firstShown;
    // The fitting height of the first screen's content at a width; the content's own size hint when unset.
    std::function<double(double width)> fittingHeight;
    // The height the window manager's frame adds to the window, known before it is first shown; the
    // frame it has now when unset.
    std::function<double(const QWidget& window)> frameHeight;
};

class UnifiedWindow final : public QMainWindow {
public:
    static constexpr char kTitle[] = "Orvanta";

    explicit UnifiedWindow(UnifiedWindowParts parts);
    ~UnifiedWindow() override;

    // Brings the window forward, or shows it as a new window at the size a new window gets.
    void openWindow();
    // Whether the local network is known to be closed to discovery.
    void setDiscoveryDenied(bool denied);

    ClientLayer* clientSide() const { return client_; }
    WindowNavigation* navigation() const { return navigation_; }
    QWidget* hostLayer() const { return host_; }

protected:
    void showEvent(QShowEvent* event) override;

private:
    void buildMenus();
    int menuBarHeight() const;
    void refresh();
    void sessionVisibilityChanged(bool shown);

    UnifiedWindowParts parts_;
    std::shared_ptr<UnifiedWindowState> state_;
    std::unique_ptr<ThemeController> theme_;
    WindowNavigation* navigation_ = nullptr;
    QWidget* navigationSeparator_ = nullptr;
    QWidget* layers_ = nullptr;
    QWidget* host_ = nullptr;
    ClientLayer* client_ = nullptr;
    QPointer<QWidget> settings_;
    std::shared_ptr<QtAppWindow> appWindow_;
    bool clientSession_ = false;
    bool shownOnce_ = false;
    std::vector<base::Subscription> subscriptions_;
};

}  // namespace orvanta::ui
