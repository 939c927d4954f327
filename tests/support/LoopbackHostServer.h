// The project's HTTP server for small hosts that tests and benchmarks stand up: both listeners on
// 127.0.0.1 at ports the system picks, no diagnostic lines, and an advertiser that only records.
#pragma once

#include <utility>  // ahead of Asio, for g++ 12 in C++23 mode

#include <memory>

#include "host/transport/HTTPServer.h"
#include "support/FakeServiceAdvertiser.h"

namespace orvanta::testing {

inline std::shared_ptr<host::HTTPServer> loopbackHostServer(base::Executor& queue) {
    host::HTTPServerOptions options;
    options.loopback = {boost::asio::ip::address_v4::loopback(), 0};
    options.lan = {boost::asio::ip::address_v4::loopback(), 0};
    options.log = [](std::string_view) {};
    return host::HTTPServer::create(queue, std::make_shared<FakeServiceAdvertiser>(queue), std::move(options));
}

}  // namespace orvanta::testing
