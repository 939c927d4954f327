#include "platform/x11/XConnection.h"

#include <X11/Xauth.h>
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "support/XvfbFixture.h"

namespace {

// Watches xcb's way into libXau: this program's definition stands in for the library's, counts
// the callers inside at once, and holds each a little while it is watched, so that callers that
// are not kept apart meet.
std::atomic<bool> watchingAuth{false};
std::atomic<int> insideAuth{0};
std::atomic<int> mostInsideAuth{0};
std::atomic<int> authLookups{0};

// As the header declares it.
#if NeedWidePrototypes
using AuthShort = unsigned int;
#else
using AuthShort = unsigned short;
#endif

}  // namespace

extern "C" Xauth* XauGetBestAuthByAddr(AuthShort family, AuthShort addressLength, const char* address,
                                       AuthShort numberLength, const char* number, int typesLength, char** types,
                                       const int* typeLengths) {
    using Real = Xauth* (*)(AuthShort, AuthShort, const char*, AuthShort, const char*, int, char**, const int*);
    static const auto real = reinterpret_cast<Real>(dlsym(RTLD_NEXT, "XauGetBestAuthByAddr"));
    if (!watchingAuth) {
        return real(family, addressLength, address, numberLength, number, typesLength, types, typeLengths);
    }
    ++authLookups;
    const int inside = ++insideAuth;
    int most = mostInsideAuth;
    while (inside > most && !mostInsideAuth.compare_exchange_weak(most, inside)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    Xauth* found = real(family, addressLength, address, numberLength, number, typesLength, types, typeLengths);
    --insideAuth;
    return found;
}

namespace orvanta::platform::x11 {
namespace {

TEST(XConnectionTest, InternsAtomsOnceAndReportsALostServer) {
    auto server = testing::XvfbServer::start({.width = 640, .height = 480});
    if (!server) return testing::skipOrFailWithoutService("Xvfb: " + server.error());
    auto connection = XConnection::open((*server)->display());
    ASSERT_TRUE(connection) << connection.error();
    const xcb_atom_t atom = (*connection)->atom("_NET_ACTIVE_WINDOW");
    EXPECT_NE(atom, XCB_ATOM_NONE);
    EXPECT_EQ((*connection)->atom("_NET_ACTIVE_WINDOW"), atom);
    EXPECT_EQ((*connection)->screen()->width_in_pixels, 640);

    (*server)->kill();
    xcb_generic_error_t* error = nullptr;
    Reply<xcb_get_geometry_reply_t> reply(xcb_get_geometry_reply(
        (*connection)->get(), xcb_get_geometry((*connection)->get(), (*connection)->root()), &error));
    std::free(error);
    EXPECT_FALSE(reply);
    EXPECT_TRUE((*connection)->hasError());
}

// libXau keeps the authority file's name in a static buffer: connections opened on many threads
// at once must reach it one at a time, and all of them must succeed.
TEST(XConnectionTest, ConnectionsOpenedAtOnceReachTheAuthorityOneAtATime) {
    ORVANTA_REQUIRE_XVFB();
    constexpr int kThreads = 8;
    constexpr int kConnectsEach = 5;
    std::atomic<int> opened{0};
    watchingAuth = true;
    {
        std::vector<std::jthread> threads;
        for (int t = 0; t < kThreads; ++t) {
            threads.emplace_back([&] {
                for (int i = 0; i < kConnectsEach; ++i) {
                    if (XConnection::open(display)) ++opened;
                }
            });
        }
    }
    watchingAuth = false;
    ASSERT_GT(authLookups, 0) << "xcb did not come through the watched libXau call";
    EXPECT_EQ(opened, kThreads * kConnectsEach);
    EXPECT_EQ(mostInsideAuth, 1);
}

TEST(XConnectionTest, RefusesADisplayThatIsNotThere) {
    auto connection = XConnection::open(":987654");
    ASSERT_FALSE(connection);
    EXPECT_NE(connection.error().find(":987654"), std::string::npos);
}

TEST(XvfbFixtureTest, SharedServerGainsAWindowManagerWhenAsked) {
    ORVANTA_REQUIRE_XVFB(testing::XvfbOptions{.windowManager = true});
    auto connection = XConnection::open(display);
    ASSERT_TRUE(connection) << connection.error();
    const xcb_atom_t check = (*connection)->atom("_NET_SUPPORTING_WM_CHECK");
    Reply<xcb_get_property_reply_t> reply(xcb_get_property_reply(
        (*connection)->get(),
        xcb_get_property((*connection)->get(), 0, (*connection)->root(), check, XCB_ATOM_WINDOW, 0, 1), nullptr));
    ASSERT_TRUE(reply);
    EXPECT_EQ(xcb_get_property_value_length(reply.get()), 4);
}

}  // namespace
}  // namespace orvanta::platform::x11
