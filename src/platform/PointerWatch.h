// Tells when the pointer moves or changes its image, so that whoever follows the pointer can sleep
// while it is still instead of asking for it again and again.
#pragma once

#include <functional>

namespace orvanta::platform {

class PointerWatch {
public:
    virtual ~PointerWatch() = default;
    // Calls `onNews` once, on a thread of the watch's own, at the pointer's first move or image
    // change after this call; a handler still waiting is replaced. A move that brings no news (a warp) is not
    // told. False when the watch cannot tell: `onNews` is then never called. A watch that can no
    // longer tell (its display server gone) calls the waiting handler, so nobody sleeps forever.
    virtual bool notifyOnce(std::function<void()> onNews) = 0;
    // Drops the waiting handler; once this returns it is never called.
    virtual void cancel() = 0;
};

}  // namespace orvanta::platform
