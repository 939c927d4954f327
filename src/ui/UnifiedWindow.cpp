#include "ui/UnifiedWindow.h"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QGridLayout>
#include <QKeyEvent>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>
#include <utility>

#include "ui/QtAppWindow.h"
#include "ui/ThemeStyles.h"

namespace orvanta::ui {
namespace {

constexpr int kTabSpacing = 16;
constexpr int kNavigationSpacing = 12;
constexpr int kUnderline = 2;
constexpr int kMinimumWidth = 360;
constexpr int kMinimumHeight = 300;

// A label 38 points high whose whole box takes clicks; selected, its text is the text colour and an
// accent bar runs along its bottom.
class BarButton final : public QAbstractButton {
public:
    explicit BarButton(const QString& text, QWidget* parent) : QAbstractButton(parent) {
        setText(text);
        setCheckable(true);
        setCursor(Qt::PointingHandCursor);
        setFixedHeight(int(Theme::kNavigationHeight));
    }
    void setSelected(bool selected, bool highlighted) {
        setChecked(selected);
        highlighted_ = highlighted;
        update();
    }
    QSize sizeHint() const override {
        return {fontMetrics().horizontalAdvance(text()) + 4, int(Theme::kNavigationHeight)};
    }

    std::function<void(int key)> onArrow;

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setPen(Theme::color(highlighted_ ? ThemeColour::text : ThemeColour::muted));
        painter.drawText(rect(), Qt::AlignCenter, text());
        if (isChecked())
            painter.fillRect(0, height() - kUnderline, width(), kUnderline, Theme::color(ThemeColour::accent));
    }
    void nextCheckState() override {}
    void keyPressEvent(QKeyEvent* event) override {
        if ((event->key() == Qt::Key_Left || event->key() == Qt::Key_Right) && onArrow) {
            onArrow(event->key());
            event->accept();
            return;
        }
        QAbstractButton::keyPressEvent(event);
    }

private:
    bool highlighted_ = false;
};

}  // namespace

// ---------------------------------------------------------------------------------------------

WindowSidePicker::WindowSidePicker(std::shared_ptr<UnifiedWindowState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kTabSpacing);
    auto* host = new BarButton(qtText(UnifiedWindowState::kHostTitle), this);
    auto* client = new BarButton(qtText(UnifiedWindowState::kClientTitle), this);
    host->setObjectName("hostTab");
    client->setObjectName("clientTab");
    host_ = host;
    client_ = client;
    layout->addWidget(host, 0, Qt::AlignVCenter);
    layout->addWidget(client, 0, Qt::AlignVCenter);
    connect(host, &QAbstractButton::clicked, this, [this] { state_->show(WindowSide::host); });
    connect(client, &QAbstractButton::clicked, this, [this] { state_->show(WindowSide::client); });
    const auto arrow = [this](int key) {
        const WindowSide side = key == Qt::Key_Left ? WindowSide::host : WindowSide::client;
        state_->show(side);
        tab(side)->setFocus(Qt::OtherFocusReason);
    };
    host->onArrow = arrow;
    client->onArrow = arrow;
    const auto again = [this](const auto&) { refresh(); };
    subscriptions_.push_back(state_->side().observe(again));
    subscriptions_.push_back(state_->showingSettings().observe(again));
    refresh();
}

QAbstractButton* WindowSidePicker::tab(WindowSide side) const { return side == WindowSide::host ? host_ : client_; }

void WindowSidePicker::refresh() {
    for (const auto side : {WindowSide::host, WindowSide::client}) {
        auto* button = static_cast<BarButton*>(tab(side));
        const bool current = state_->side()() == side;
        const bool selected = current && !state_->showingSettings()();
        button->setSelected(selected, selected);
        button->setFocusPolicy(current ? Qt::StrongFocus : Qt::NoFocus);
    }
}

WindowNavigation::WindowNavigation(std::shared_ptr<UnifiedWindowState> state, QWidget* parent)
    : QWidget(parent), state_(std::move(state)) {
    setObjectName("navigation");
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Base);
    auto* outer = new QHBoxLayout(this);
    outer->setContentsMargins(int(DesktopLayout::kPadding), 0, int(DesktopLayout::kPadding), 0);
    auto* bar = new QWidget(this);
    bar->setMaximumWidth(int(DesktopLayout::kMaxWidth));
    auto* layout = new QHBoxLayout(bar);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kNavigationSpacing);
    picker_ = new WindowSidePicker(state_, bar);
    auto* button = new BarButton({}, bar);
    button->setObjectName("navigationButton");
    button->setFocusPolicy(Qt::StrongFocus);
    button_ = button;
    layout->addWidget(picker_);
    layout->addStretch();
    layout->addWidget(button_);
    outer->addWidget(bar, 1);
    connect(button, &QAbstractButton::clicked, this, [this] { state_->setSettingsVisible(!returnToSession_); });
    const auto again = [this](const auto&) { refresh(); };
    subscriptions_.push_back(state_->showingSettings().observe(again));
    subscriptions_.push_back(
        state_->navigationRequest().observe([this](int) { button_->setFocus(Qt::OtherFocusReason); }));
    refresh();
}

void WindowNavigation::setReturnToSession(bool returnToSession) {
    returnToSession_ = returnToSession;
    refresh();
}

void WindowNavigation::refresh() {
    picker_->setVisible(!returnToSession_);
    auto* button = static_cast<BarButton*>(button_);
    button->setText(returnToSession_ ? "セッションに戻る" : "設定");
    const bool settings = state_->showingSettings()();
    button->setSelected(!returnToSession_ && settings, settings);
    button->updateGeometry();
}

// ---------------------------------------------------------------------------------------------

UnifiedWindow::UnifiedWindow(UnifiedWindowParts parts) : parts_(std::move(parts)), state_(parts_.state) {
    setWindowTitle(kTitle);
    setObjectName("unifiedWindow");
    // The one window's identifier, by which the window manager tells it apart across openings.
    setWindowRole(qtText(UnifiedWindowState::kWindowID));
    // Closing the window leaves the host serving; only the quit command ends the process.
    QApplication::setQuitOnLastWindowClosed(false);
    setAttribute(Qt::WA_QuitOnClose, false);
    theme_ = std::make_unique<ThemeController>(parts_.defaults);

    auto* central = new QWidget(this);
    auto* column = new QVBoxLayout(central);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    navigation_ = new WindowNavigation(state_, central);
    navigationSeparator_ = new SeparatorLine(central);
    column->addWidget(navigation_);
    column->addWidget(navigationSeparator_);
    layers_ = new QWidget(central);
    auto* stack = new QGridLayout(layers_);
    stack->setContentsMargins(0, 0, 0, 0);
    host_ = parts_.hostSide ? parts_.hostSide(layers_) : new QWidget(layers_);
    host_->setObjectName(host_->objectName().isEmpty() ? QString("hostSide") : host_->objectName());
    client_ = parts_.clientSide(layers_);
    client_->sessionVisibilityChanged = [this](bool shown) { sessionVisibilityChanged(shown); };
    stack->addWidget(host_, 0, 0);
    stack->addWidget(client_, 0, 0);
    column->addWidget(layers_, 1);
    setCentralWidget(central);
    setAutoFillBackground(true);

    appWindow_ = std::make_shared<QtAppWindow>(this, central);
    appWindow_->findVideoSurface = [this] { return client_->videoSurface(); };
    appWindow_->focusSurface = [this] { client_->focusVideoSurface(); };
    buildMenus();
    // The menu bar is inside this window, so the least content height counts it.
    central->setMinimumSize(kMinimumWidth, kMinimumHeight - menuBarHeight());

    const auto again = [this](const auto&) { refresh(); };
    subscriptions_.push_back(state_->side().observe(again));
    subscriptions_.push_back(state_->showingSettings().observe(again));
    subscriptions_.push_back(state_->immersive().observe(again));
    subscriptions_.push_back(state_->isFullScreen().observe(again));
    refresh();
}

UnifiedWindow::~UnifiedWindow() = default;

void UnifiedWindow::buildMenus() {
    auto* application = menuBar()->addMenu(kTitle);
    auto* file = menuBar()->addMenu("ファイル");
    const std::vector<QMenu*> clientMenus =
        parts_.clientCommands(menuBar(), file, application, [this] { openWindow(); });
    application->addSeparator();
    auto* quit = application->addAction("Orvantaを終了", qApp, &QCoreApplication::quit);
    quit->setShortcut(QKeySequence::Quit);
    // The bar hides in full screen; its shortcuts must go on working.
    for (QMenu* menu : {application, file}) addActions(menu->actions());
    for (QMenu* menu : clientMenus) addActions(menu->actions());
}

int UnifiedWindow::menuBarHeight() const { return menuBar()->isHidden() ? 0 : menuBar()->sizeHint().height(); }

void UnifiedWindow::refresh() {
    const WindowSide side = state_->side()();
    const bool settings = state_->showingSettings()();
    const bool immersive = state_->immersive()();
    const bool barShown = !immersive && (side == WindowSide::host || !clientSession_ || settings);
    navigation_->setVisible(barShown);
    navigationSeparator_->setVisible(barShown);
    navigation_->setReturnToSession(side == WindowSide::client && clientSession_ && settings);
    menuBar()->setVisible(!state_->isFullScreen()());

    host_->setVisible(side == WindowSide::host && !settings);
    const bool clientVisible = side == WindowSide::client && !settings;
    client_->setSideVisible(clientVisible);
    client_->setVisible(clientVisible);
    if (settings && !settings_) {
        settings_ = parts_.settingsPage(layers_);
        static_cast<QGridLayout*>(layers_->layout())->addWidget(settings_, 0, 0);
        settings_->show();
    } else if (!settings && settings_) {
        delete settings_.data();
    }
}

void UnifiedWindow::sessionVisibilityChanged(bool shown) {
    if (clientSession_ && !shown && state_->side()() == WindowSide::client) state_->setSettingsVisible(false);
    clientSession_ = shown;
    refresh();
}

void UnifiedWindow::setDiscoveryDenied(bool denied) { client_->setDiscoveryDenied(denied); }

void UnifiedWindow::openWindow() {
    if (state_->bringToFront()) return;
    const QScreen* screen = this->screen() ? this->screen() : QGuiApplication::primaryScreen();
    const auto visibleHeight = screen ? std::optional<double>(screen->availableGeometry().height()) : std::nullopt;
    const double frame =
        parts_.frameHeight ? parts_.frameHeight(*this) : frameGeometry().height() - geometry().height();
    const QWidget* content = centralWidget();
    const double visibleWidth = screen ? screen->availableGeometry().width() : kNewWindowWidth;
    const double fitting = parts_.fittingHeight ? parts_.fittingHeight(std::min(kNewWindowWidth, visibleWidth))
                           : content->hasHeightForWidth() ? content->heightForWidth(int(kNewWindowWidth))
                                                          : content->sizeHint().height();
    const double height = newWindowHeight(fitting + menuBarHeight(), visibleHeight, frame);
    resize(int(kNewWindowWidth), int(height));
    show();
    raise();
    activateWindow();
}

void UnifiedWindow::showEvent(QShowEvent* event) {
    QMainWindow::showEvent(event);
    if (!std::exchange(shownOnce_, true) && parts_.firstShown) parts_.firstShown();
    // As a new window: the state adopts it once it is on screen, a turn from now.
    QTimer::singleShot(0, this, [this] { state_->attach(appWindow_); });
}

}  // namespace orvanta::ui
