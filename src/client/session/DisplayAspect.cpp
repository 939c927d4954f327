#include "client/session/DisplayAspect.h"

#include <algorithm>
#include <cmath>

namespace orvanta::client {

DisplayAspectScale::DisplayAspectScale(double requested)
    : value_(std::isfinite(requested) ? std::clamp(requested, kMin, kMax) : 1.0) {}

}  // namespace orvanta::client
