#include "client/session/Reconnection.h"

#include <algorithm>

#include "protocol/CloseCodes.h"

namespace orvanta::client {

void Reconnection::noteClose(std::optional<std::uint16_t> code) {
    if (code == protocol::rawValue(protocol::CloseCode::revoked)) revokedClose_ = true;
}

bool Reconnection::givesUp() const {
    constexpr int kAttemptsBeforeGivingUp = 2;
    return !answered_ && attempt_ > kAttemptsBeforeGivingUp;
}

base::Micros Reconnection::nextDelay() {
    const std::int64_t seconds = std::min<std::int64_t>(std::int64_t{1} << std::min(attempt_, 5), 30);
    ++attempt_;
    return std::chrono::seconds(seconds);
}

}  // namespace orvanta::client
