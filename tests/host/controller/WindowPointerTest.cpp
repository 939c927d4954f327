// The pointer's state across picture changes, on its own: the coordinator's wiring of it (the
// pipeline's changes, the device's acknowledgements, the cursor tick) is tested on the wire.
#include <gtest/gtest.h>

#include "host/controller/WindowPointer.h"

namespace orvanta::host {
namespace {

TEST(WindowPointerTest, AChangeStopsPointerInputUntilTheAwaitedGenerationsFirstFrameIsShown) {
    WindowPointer pointer;
    EXPECT_TRUE(pointer.ready());
    EXPECT_TRUE(pointer.beginChange());  // input went: what it holds is released
    EXPECT_FALSE(pointer.ready());
    EXPECT_FALSE(pointer.beginChange());  // already stopped: nothing more to release
    pointer.frameShown(0);                // no generation awaited yet
    EXPECT_FALSE(pointer.ready());

    pointer.awaitFrame(4);
    pointer.frameShown(3);
    EXPECT_FALSE(pointer.ready());
    pointer.frameShown(4);
    EXPECT_TRUE(pointer.ready());
    pointer.frameShown(4);
    EXPECT_TRUE(pointer.ready());
}

TEST(WindowPointerTest, TheAwaitedFrameLetsNothingGoWhileThePictureIsStillSettling) {
    WindowPointer pointer;
    bool settling = true;
    pointer.settling = [&settling] { return settling; };
    pointer.awaitFrame(4);
    pointer.frameShown(4);
    EXPECT_FALSE(pointer.ready());
    settling = false;
    pointer.frameShown(4);
    EXPECT_TRUE(pointer.ready());
}

TEST(WindowPointerTest, AChangeBeganAgainWaitsForItsOwnGeneration) {
    WindowPointer pointer;
    pointer.awaitFrame(4);
    EXPECT_FALSE(pointer.beginChange());
    pointer.frameShown(4);  // the first change's frame: a newer picture is coming
    EXPECT_FALSE(pointer.ready());
    pointer.awaitFrame(5);
    pointer.frameShown(5);
    EXPECT_TRUE(pointer.ready());
}

TEST(WindowPointerTest, TheSessionsEndLetsPointerInputGoWhateverWasAwaited) {
    for (const bool awaiting : {false, true}) {
        SCOPED_TRACE(awaiting ? "awaiting a frame" : "changing");
        WindowPointer pointer;
        pointer.beginChange();
        if (awaiting) pointer.awaitFrame(9);
        pointer.sessionEnded();
        EXPECT_TRUE(pointer.ready());
        EXPECT_TRUE(pointer.beginChange());
    }
}

TEST(WindowPointerTest, CursorMovesOfHalfAThousandthOnEitherAxisAreSent) {
    struct Move {
        NormalizedCursor cursor;
        bool sent;
    };
    const std::vector<Move> moves = {
        {{0, 0, true}, true},             // the first is always sent
        {{0, 0, false}, false},           // visibility alone is no move
        {{0.0004, 0.0004, true}, false},  // under the step on both axes
        {{0.0005, 0.0004, true}, true},   // a step on one axis, from the last sent: 0, 0
        {{0.0009, 0.0008, true}, false},  // from the last sent: 0.0005, 0.0004
        {{0.0005, 0.0014, true}, true},
        {{0.0001, 0.0018, true}, false},
    };
    WindowPointer pointer;
    for (const auto& [cursor, sent] : moves) {
        SCOPED_TRACE(std::to_string(cursor.x) + "," + std::to_string(cursor.y));
        EXPECT_EQ(pointer.takeCursorMove(cursor), sent);
    }
}

TEST(WindowPointerTest, TheCursorIsSentAfreshForANewSessionAndOnceTheAwaitedFrameIsShown) {
    const NormalizedCursor still{0.25, 0.75, true};
    WindowPointer pointer;
    EXPECT_TRUE(pointer.takeCursorMove(still));
    pointer.forgetCursor();
    EXPECT_TRUE(pointer.takeCursorMove(still));

    pointer.beginChange();
    pointer.awaitFrame(2);
    pointer.frameShown(1);  // not the awaited generation: the last sent position stands
    EXPECT_FALSE(pointer.takeCursorMove(still));
    pointer.frameShown(2);
    EXPECT_TRUE(pointer.takeCursorMove(still));

    pointer.sessionEnded();  // the end alone keeps it: the next session's start forgets it
    EXPECT_FALSE(pointer.takeCursorMove(still));
}

TEST(WindowPointerTest, KeepsTheLongestInputDelayUntilTaken) {
    WindowPointer pointer;
    EXPECT_EQ(pointer.takeMaxInputAge(), 0u);
    for (const std::uint64_t micros : {7u, 12u, 3u}) pointer.inputAge(micros);
    EXPECT_EQ(pointer.takeMaxInputAge(), 12u);
    EXPECT_EQ(pointer.takeMaxInputAge(), 0u);
    pointer.inputAge(5);
    EXPECT_EQ(pointer.takeMaxInputAge(), 5u);
}

}  // namespace
}  // namespace orvanta::host
