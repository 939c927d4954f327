// The client's settings rows: this device's name, the per-host display aspect and scale, the cursor
// size, full screen on connect, host audio, clipboard sending and always-on clipboard sharing; and
// those rows as a page of their own, for a window without the host's settings page. Stored settings
// are written the moment they change; the display-aspect rows and the sharing switch call their
// owners.
#pragma once

#include <QScrollArea>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Settings.h"
#include "client/viewer/ClientModel.h"
#include "ui/SettingsRows.h"
#include "ui/UnifiedWindowState.h"

class QLabel;
class QLineEdit;

namespace orvanta::clipboard {
class ClipboardSync;
}

namespace orvanta::client {

class ClientDeviceNameField final : public QWidget {
public:
    static constexpr std::string_view kLabel = "この端末の名前";
    // `computerName` is the placeholder; "Mac" when the system gives none.
    ClientDeviceNameField(std::shared_ptr<base::Settings> defaults, std::optional<std::string> computerName,
                          QWidget* parent = nullptr);
    QLineEdit* field() const { return field_; }

private:
    std::shared_ptr<base::Settings> defaults_;
    QLineEdit* field_;
};

class ClientSettingsSection final : public QWidget {
public:
    static constexpr std::string_view kCursorScaleKey = "tessaril.client.cursorScale";

    ClientSettingsSection(std::shared_ptr<ClientModel> model, clipboard::ClipboardSync& hub,
                          std::shared_ptr<base::Settings> defaults, QWidget* parent = nullptr);
    ~ClientSettingsSection() override;

    ui::SettingsToggle* aspectFit() const { return aspectFit_; }
    ui::ScaleSlider* displayScale() const { return displayScale_; }
    QLabel* target() const { return target_; }
    ui::ScaleSlider* cursorScale() const { return cursorScale_; }
    ui::SettingsToggle* toggle(std::string_view title) const;

private:
    void refresh();
    ui::SettingsToggle* storedToggle(const QString& title, std::string_view key, bool fallback);
    std::optional<HostListStore::Entry> targetEntry() const;

    std::shared_ptr<ClientModel> model_;
    clipboard::ClipboardSync& hub_;
    std::shared_ptr<base::Settings> defaults_;
    QWidget* aspectGroup_ = nullptr;
    ui::SettingsToggle* aspectFit_ = nullptr;
    ui::ScaleSlider* displayScale_ = nullptr;
    QLabel* target_ = nullptr;
    ui::ScaleSlider* cursorScale_ = nullptr;
    std::vector<std::pair<std::string, ui::SettingsToggle*>> toggles_;
    std::vector<std::function<void()>> refreshers_;
    std::vector<base::Settings::ObserverId> settingsObservers_;
    std::vector<Subscription> subscriptions_;
};

// The client's rows as the settings page, in place of the host's page where a window has none; it
// reports its content height so the window fits it.
class ClientSettingsPage final : public QScrollArea {
public:
    ClientSettingsPage(std::shared_ptr<ClientModel> model, clipboard::ClipboardSync& hub,
                       std::shared_ptr<base::Settings> defaults, std::optional<std::string> computerName,
                       std::shared_ptr<ui::UnifiedWindowState> state, QWidget* parent = nullptr);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    std::shared_ptr<ui::UnifiedWindowState> state_;
    QWidget* column_;
};

}  // namespace orvanta::client
