// What the host may do on an X server, asked of private servers that lack one extension each:
// capture stands on DAMAGE and XFixes (without MIT-SHM the pictures are read plainly), input on
// XTEST.
#include "platform/x11/X11Capabilities.h"

#include <gtest/gtest.h>

#include "support/XvfbFixture.h"

namespace orvanta::platform::x11 {
namespace {

TEST(X11CapabilitiesTest, EachCapabilityFollowsTheExtensionItNeeds) {
    const struct {
        const char* disabled;
        X11Capabilities expected;
    } cases[] = {
        {nullptr, {.capture = true, .input = true}},   {"MIT-SHM", {.capture = true, .input = true}},
        {"XFIXES", {.capture = false, .input = true}}, {"DAMAGE", {.capture = false, .input = true}},
        {"XTEST", {.capture = true, .input = false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.disabled ? c.disabled : "all extensions");
        testing::XvfbOptions options{.width = 320, .height = 240};
        if (c.disabled) options.disabledExtensions = {c.disabled};
        auto server = testing::XvfbServer::start(options);
        if (!server) return testing::skipOrFailWithoutService("Xvfb: " + server.error());
        const auto offered = queryCapabilities((*server)->display());
        ASSERT_TRUE(offered) << offered.error();
        EXPECT_EQ(*offered, c.expected);
    }
}

TEST(X11CapabilitiesTest, AServerThatDoesNotAnswerIsAnError) { EXPECT_FALSE(queryCapabilities(":65000").has_value()); }

}  // namespace
}  // namespace orvanta::platform::x11
