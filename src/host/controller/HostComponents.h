// The components the host controller is created with: each is named by the interface the real
// desktop or media class implements, so tests hand the controller fakes.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "host/controller/HostControlSeams.h"
#include "host/desktop/LockUnlocker.h"
#include "host/media/Blackout.h"
#include "host/media/DualCaptureTest.h"
#include "host/media/HostMedia.h"
#include "host/media/VideoSender.h"
#include "host/transport/HostSettingsModel.h"

namespace orvanta::host {

class WebSocketConnection;
// The window seams of window fit and migration, each declared in its own header; the display
// system's, with the virtual display service that implements it.
class HostFitWindows;
class HostDisplays;
class HostAspectWindows;

// The components the controller is created with. `simulatedUnlock` runs on the main thread: it plans
// the keystrokes of a password with the current keyboard layout and returns an environment that
// starts locked and expects them (none when the password cannot be typed).
struct HostComponents {
    std::shared_ptr<HostInput> input;
    std::shared_ptr<UnlockEnvironment> unlockEnvironment;
    std::shared_ptr<HostVideoSender> sender;
    std::shared_ptr<HostBlackout> blackout;
    std::function<std::shared_ptr<UnlockEnvironment>(const std::string& password)> simulatedUnlock;
    bool virtualDisplaysAvailable = false;
    std::shared_ptr<HostFitWindows> fitWindows;        // window fit and follow
    std::shared_ptr<HostDisplays> displays;            // virtual displays and the arrangement
    std::shared_ptr<HostAspectWindows> aspectWindows;  // window migration

    // Media: capture, encoder and audio capture.
    // Without media neither the pipeline nor audio ever starts; without the encoder queue, no pipeline.
    std::shared_ptr<HostMedia> media;
    // Where encoders are started: a global queue of user-initiated priority, never the controller's.
    base::Executor* encoderQueue = nullptr;

    // Diagnostics the debug environment turns on; either may be missing. The blackout screenshot
    // check takes the prefix of its files; the capture self test is made for the controller to keep.
    std::function<void(const std::string& prefix)> blackoutSnapshot;
    std::function<std::shared_ptr<DualCaptureTest>()> dualCaptureTest;
};

}  // namespace orvanta::host
