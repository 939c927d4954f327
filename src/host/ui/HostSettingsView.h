// The settings page of the one window: appearance, this device's name, the login item, the local
// address, high resolution and blackout, the client's rows, the permissions and the diagnostic
// summary. Made at each opening and dropped at closing; it reports its content height so the
// window can fit it.
#pragma once

#include <QWidget>

#include <functional>
#include <memory>
#include <string>

#include "base/Settings.h"
#include "host/ui/HostScreenSource.h"
#include "host/ui/LoginItem.h"
#include "host/ui/PermissionCenter.h"
#include "ui/UnifiedWindowState.h"

class QAbstractButton;
class QLabel;
class QScrollArea;

namespace orvanta::host::ui {

// What the page is made from besides the host.
struct SettingsPageParts {
    std::shared_ptr<PermissionCenter> permissions;
    std::shared_ptr<base::Settings> defaults;
    // The client side's rows on the page: this device's name, and the client's section among the
    // screen rows (left out when unset).
    std::function<QWidget*()> deviceNameField;
    std::function<QWidget*()> clientSection;
    std::shared_ptr<orvanta::ui::UnifiedWindowState> windowState;
    std::function<LoginItem()> loginItem = LoginItem::standard;
    std::function<void(std::string_view)> log;
    std::string appVersion;
    std::string appBuild;
};

// The permission list's order on the page, and each one's title and purpose.
std::string_view permissionTitle(HostPermission permission);
std::string_view permissionPurpose(HostPermission permission);
inline constexpr HostPermission kPagePermissionOrder[] = {HostPermission::screenRecording,
                                                          HostPermission::accessibility, HostPermission::localNetwork,
                                                          HostPermission::systemAudio, HostPermission::pasteboard};
// The operating system as this platform names it: the distribution from os-release's text, and
// the kernel, as "Debian GNU/Linux 12 (bookworm)（Linux 6.1.0）".
std::string operatingSystemText(std::string_view osRelease, std::string_view kernelName,
                                std::string_view kernelRelease);
// The two columns stand side by side from an available width of 680 points.
int settingsContentWidth(int pageWidth);

// The diagnostic summary as the page copies it.
StatusSummary settingsSummary(const HostPublishedState& state, const PermissionCenter& permissions,
                              LoginItemStatus loginItem, const std::string& appVersion, const std::string& appBuild,
                              std::chrono::system_clock::time_point now);

class HostSettingsView final : public QWidget {
public:
    HostSettingsView(HostScreenSource source, SettingsPageParts parts, QWidget* parent = nullptr);
    ~HostSettingsView() override;

    QAbstractButton* copySummaryButton() const { return copy_; }
    QLabel* copiedNote() const { return copiedNote_; }
    bool twoColumns() const { return twoColumns_; }

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* preferences();
    QWidget* permissionsColumn();
    void refreshHost();
    void refreshPermissions();
    void refreshLoginItem();
    void copySummary();
    void arrange();

    HostScreenSource source_;
    SettingsPageParts parts_;
    LoginItemController loginItem_;
    QScrollArea* scroll_;
    QWidget* content_;
    QWidget* left_;
    QWidget* right_;
    bool twoColumns_ = false;
    QAbstractButton* copy_ = nullptr;
    QLabel* copiedNote_ = nullptr;
    struct Rows;
    std::unique_ptr<Rows> rows_;
    base::Subscription subscription_;
};

}  // namespace orvanta::host::ui
