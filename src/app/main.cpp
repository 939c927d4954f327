// orvanta: the application. One window, host and client side; one running instance per user, a
// second start brings the first one's window forward. Closing the window leaves the host serving;
// the quit command, SIGINT or SIGTERM end the process.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QSocketNotifier>

#include <clocale>
#include <csignal>
#include <iostream>
#include <variant>

#include "app/Application.h"
#include "app/FatalSignalLog.h"
#include "base/Allocator.h"
#include "platform/x11/XConnection.h"
#include "ui/SingleInstance.h"

// Fontconfig, loaded by the toolkit, keeps its caches for the life of the process.
extern "C" const char* __lsan_default_suppressions() { return "leak:libfontconfig.so\n"; }

namespace {

int stopPipe[2] = {-1, -1};

void onStopSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(stopPipe[1], &byte, 1);
}

// SIGINT and SIGTERM end the event loop, so the host shuts down in order.
void quitOnStopSignals(QApplication& application) {
    if (::pipe2(stopPipe, O_CLOEXEC | O_NONBLOCK) != 0) return;
    auto* notifier = new QSocketNotifier(stopPipe[0], QSocketNotifier::Read, &application);
    QObject::connect(notifier, &QSocketNotifier::activated, &application, [] { QCoreApplication::quit(); });
    struct sigaction action {};
    action.sa_handler = onStopSignal;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGINT, &action, nullptr);
    ::sigaction(SIGTERM, &action, nullptr);
}

// The toolkit aborts without a display; say so in a line and point to the command that brings its own.
bool displayAnswers() {
    const auto connection = orvanta::platform::x11::XConnection::open();
    if (!connection)
        std::cerr << "orvanta: no display found (" << connection.error()
                  << "); scripts/run serves a desktop of its own\n";
    return connection.has_value();
}

}  // namespace

int main(int argc, char** argv) {
    orvanta::base::boundAllocatorHoard();
    orvanta::app::installFatalSignalLog(orvanta::app::applicationLogPaths());
    if (!displayAnswers()) return 1;
    QApplication application(argc, argv);
    QApplication::setApplicationName("orvanta");
    QApplication::setApplicationDisplayName("Orvanta");
    // Numbers in files and on the wire are written the C way, whatever the user's locale.
    std::setlocale(LC_NUMERIC, "C");

    auto instance = orvanta::ui::SingleInstance::claim(orvanta::ui::SingleInstance::defaultPath());
    if (!instance) {
        std::cerr << "orvanta: " << instance.error() << "\n";
        return 1;
    }
    if (std::holds_alternative<orvanta::ui::SingleInstance::AlreadyRunning>(*instance)) {
        std::cerr << "orvanta: already running for this user; its window was asked to come forward\n";
        return 0;
    }
    auto claimed = std::move(std::get<orvanta::ui::SingleInstance::Claimed>(*instance).instance);

    auto app = orvanta::app::Application::create({});
    if (!app) {
        std::cerr << "orvanta: " << app.error() << "\n";
        return 1;
    }
    claimed->onShowRequested = [&app] { (*app)->openWindow(); };
    quitOnStopSignals(application);
    (*app)->openWindow();
    const int status = QApplication::exec();
    app->reset();
    return status;
}
