// The client side of the one window: the side's title and start-up facts, and the content the
// window places in its client layer. The content shows the connect screen, kept alive while hidden,
// or the session view, made only while a session is on screen and wired to the window state and
// the host-window picker; it tells the window whether a session is shown and hands the model the
// window state and the window it lives in.
#pragma once

#include <QDialog>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Clock.h"
#include "base/Executor.h"
#include "base/Settings.h"
#include "client/ui/SessionView.h"
#include "client/viewer/ClientModel.h"
#include "platform/ServiceBrowser.h"
#include "ui/UnifiedWindow.h"
#include "ui/UnifiedWindowState.h"

namespace orvanta::clipboard {
class ClipboardSync;
}

namespace orvanta::client {

class ConnectView;

namespace ClientWindow {

inline constexpr std::string_view kTitle = "他の端末を見る";

// The debug note of the standalone client's import, when the model's creation ran it.
std::optional<std::string> importNote(const ClientModel& model);

}  // namespace ClientWindow

// Everything the client side's screens are made from.
struct ClientScreens {
    base::Executor& main;
    const base::Clock& clock;
    std::shared_ptr<ClientModel> model;
    std::shared_ptr<ui::UnifiedWindowState> windowState;
    std::shared_ptr<base::Settings> defaults;
    clipboard::ClipboardSync& hub;
    platform::ServiceBrowserFactory browsers;
};

class ClientCommands;

// The client's parts of the one window: its layer and its menu items, made from `screens`.
// `madeCommands` is handed the menu items once the window has built them.
struct ClientWindowParts {
    std::function<ui::ClientLayer*(QWidget* parent)> side;
    ui::MenuFactory commands;
};
ClientWindowParts clientWindowParts(const ClientScreens& screens, std::function<void(ClientCommands*)> madeCommands);

// A widget as the model measures it: its size in points and its device pixel ratio, nothing while
// it is in no window.
class WidgetMeasure final : public MeasuredView {
public:
    explicit WidgetMeasure(QWidget* widget) : widget_(widget) {}
    std::optional<ViewportMetrics> metrics() const override;

private:
    QPointer<QWidget> widget_;
};

class ClientSideContent final : public ui::ClientLayer {
public:
    ClientSideContent(const ClientScreens& screens, QWidget* parent = nullptr);
    ~ClientSideContent() override;

    void setSideVisible(bool visible) override;
    void setDiscoveryDenied(bool denied) override;

    ConnectView* connectView() const { return connectView_; }
    SessionView* sessionView() const { return sessionView_; }
    std::shared_ptr<const MeasuredView> videoSurface() const override;
    void focusVideoSurface() override;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void refresh();
    void makeSessionView();
    void presentWindowPicker(bool shown);
    void reportSessionShown();
    void reportWindow();

    ClientScreens screens_;
    bool sideVisible_ = false;
    bool appeared_ = false;
    ConnectView* connectView_ = nullptr;
    QPointer<SessionView> sessionView_;
    std::shared_ptr<WidgetMeasure> surfaceMeasure_;
    QPointer<QDialog> picker_;
    std::optional<bool> sessionShown_;
    std::shared_ptr<WidgetMeasure> windowMeasure_;
    std::vector<Subscription> subscriptions_;
};

}  // namespace orvanta::client
