// How the Beast clients find a host name's addresses: on a thread of its own, so that a lookup that
// never answers (a ".local" name nobody claims) delays no other connection and can be abandoned.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/DispatchQueue.h"

namespace orvanta::platform {

// A host name's addresses as text, or why it has none.
using LookUpResult = std::expected<std::vector<std::string>, std::string>;
// Blocking; called on a thread of its own.
using HostLookUp = std::function<LookUpResult(const std::string& host)>;

// The system's resolver.
LookUpResult systemLookUp(const std::string& host);

// The system's resolver first; a name under ".local" that it cannot resolve is then asked of
// `localNames` (multicast DNS, for a system whose name service has none).
HostLookUp withLocalNames(HostLookUp localNames);

// Runs `lookUp` for `host` on a thread of its own and hands the answer to `answer` on `queue`,
// unless `owner`, which owns the queue, is gone by then.
void lookUpAside(const HostLookUp& lookUp, std::string host, std::weak_ptr<const void> owner,
                 base::DispatchQueue& queue, std::function<void(LookUpResult)> answer);

}  // namespace orvanta::platform
