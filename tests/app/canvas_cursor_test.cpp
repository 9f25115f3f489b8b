/*
 * Checks when CanvasCursor shows a pointer, passing every time in by hand so that no test has to
 * sleep. Messages go in through receive(), local guesses through predict(), and drawn() tells what
 * would be painted at a given moment.
 */
#include <gtest/gtest.h>

#include "canvas_cursor.h"

namespace tessam {
namespace {

const RemoteCursor atCentre{0.5, 0.5, true, 1, false};

TEST(CanvasCursor, DrawsAValidVisiblePointerUntilItIsASecondOld) {
    CanvasCursor cursor;
    EXPECT_FALSE(cursor.drawn(10));
    EXPECT_TRUE(cursor.receive(atCentre, 10));
    // 0.99 s after the message it still shows; at exactly 1 s it is gone.
    EXPECT_EQ(cursor.drawn(10.99), atCentre);
    EXPECT_FALSE(cursor.drawn(11.0));

    EXPECT_TRUE(cursor.receive(RemoteCursor{0.5, 0.5, false, 2, false}, 12));  // off the shared display
    EXPECT_FALSE(cursor.drawn(12));
    EXPECT_TRUE(cursor.receive(RemoteCursor{1.5, 0.5, true, 3, false}, 13));  // invalid: clears it
    EXPECT_FALSE(cursor.drawn(13));
    EXPECT_TRUE(cursor.receive(atCentre, 14));
    // An absent cursor counts as a change here because one was held; with nothing held, the next
    // test expects false.
    EXPECT_TRUE(cursor.receive(std::nullopt, 14));
    EXPECT_FALSE(cursor.drawn(14));
}

TEST(CanvasCursor, ARepeatedMessageChangesNothing) {
    CanvasCursor cursor;
    EXPECT_FALSE(cursor.receive(std::nullopt, 1));
    EXPECT_TRUE(cursor.receive(atCentre, 1));
    EXPECT_FALSE(cursor.receive(atCentre, 1.9));  // keeps its first time: stale a second after it
    EXPECT_FALSE(cursor.drawn(2.0));
}

TEST(CanvasCursor, APredictionHoldsAgainstMessagesForAShortWhile) {
    CanvasCursor cursor;
    EXPECT_FALSE(cursor.predict(0.2, 0.2, 1));  // no message yet: nothing to predict
    EXPECT_FALSE(cursor.drawn(1));
    cursor.receive(atCentre, 1);
    EXPECT_TRUE(cursor.predict(0.2, 0.3, 2));
    EXPECT_EQ(cursor.drawn(2), (RemoteCursor{0.2, 0.3, true, 0, false}));
    // This is 1.9 s after the message but only 0.9 s after the prediction.
    EXPECT_EQ(cursor.drawn(2.9)->x, 0.2);  // the prediction keeps it fresh

    cursor.receive(RemoteCursor{0.7, 0.7, true, 2, false}, 2.1);
    // A message 0.1 s after the prediction does not move the pointer; the one 0.2 s after it does.
    EXPECT_EQ(cursor.drawn(2.1)->x, 0.2);
    cursor.receive(RemoteCursor{0.8, 0.8, true, 3, false}, 2.2);
    EXPECT_EQ(cursor.drawn(2.2)->x, 0.8);
}

TEST(CanvasCursor, TheHostsOwnUserWinsOverThePrediction) {
    CanvasCursor cursor;
    cursor.receive(atCentre, 1);
    cursor.predict(0.2, 0.2, 2);
    const RemoteCursor owned{0.9, 0.9, true, 2, true};
    // Only 0.05 s after the prediction, sooner than the ordinary message that lost above.
    cursor.receive(owned, 2.05);
    EXPECT_EQ(cursor.drawn(2.05), owned);
    EXPECT_FALSE(cursor.predict(0.3, 0.3, 2.1));  // while the host's user holds it
    EXPECT_EQ(cursor.drawn(2.1), owned);
}

}  // namespace
}  // namespace tessam
