// The display settings of the host being viewed, as the client model hands them to its session:
// the display-aspect fit switch and scale, and whether fit requests may go out at all. The scale is
// clamped once, where a value is made, so whoever holds one sends it as it is.
#pragma once

#include <array>

namespace orvanta::client {

class DisplayAspectScale {
public:
    static constexpr double kMin = 0.1;
    static constexpr double kMax = 2.0;
    static constexpr std::array<double, 9> kChoices = {0.1, 0.25, 0.5, 0.75, 1.0, 1.25, 1.5, 1.75, 2.0};

    // A non-finite scale gives 1; any other is clamped to kMin ... kMax.
    explicit DisplayAspectScale(double requested = 1.0);
    double value() const { return value_; }
    bool operator==(const DisplayAspectScale&) const = default;

private:
    double value_ = 1.0;
};

struct DisplaySettings {
    bool aspectFit = false;
    DisplayAspectScale aspectScale;
    // False for a connection to this application's own host: no window, display or launch requests.
    bool fitRequestsAllowed = true;
    bool operator==(const DisplaySettings&) const = default;
};

}  // namespace orvanta::client
