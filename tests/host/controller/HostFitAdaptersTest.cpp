#include "host/controller/HostFitAdapters.h"

#include <gtest/gtest.h>

#include "support/FakeIconRenderer.h"
#include "support/FakeInputSink.h"
#include "support/FakeWindowSystem.h"
#include "support/ManualExecutor.h"

namespace orvanta::host {
namespace {

// The follow observer's events are handled on the task queue: a fit that lets its observation go
// on the controller's queue must not end the observer under one of them, so it ends on that queue.
TEST(FitWindowsAdapterTest, AFollowObservationEndsOnTheQueueThatHandlesItsEvents) {
    testing::FakeWindowSystem system;
    testing::FakeIconRenderer icons;
    testing::FakeInputSink sink;
    testing::ManualExecutor tasks;
    WindowManager manager(system, icons, tasks.clock(), [](std::string_view) {});
    FitWindowsAdapter adapter(system, manager, sink, tasks, tasks.clock(), [](std::string_view) {}, {});

    const WindowTarget target{"App", WindowOwner::of(4242), {4242, 7}, {0, 0, 400, 300}};
    auto observation = adapter.observe(target, [](const HostFitWindows::FollowEvent&) {});
    ASSERT_TRUE(observation);
    ASSERT_TRUE(system.observer);
    observation.reset();
    EXPECT_TRUE(system.observer);
    tasks.runUntilIdle();
    EXPECT_FALSE(system.observer);
}

}  // namespace
}  // namespace orvanta::host
