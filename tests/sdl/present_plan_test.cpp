#include <gtest/gtest.h>

#include "platform/sdl/present_plan.h"

namespace {

// One loop turn with a vsynced refresh wait: the wait presents, then the paint for the next wait.
struct Turn {
    bool redraw;   // the wait had to draw the last picture again
    bool at_once;  // the paint presented by itself
};

Turn turn_with_wait(PresentPlan* p) {
    const bool redraw = present_at_refresh_wait(p);
    return {redraw, present_after_paint(p, true)};
}

TEST(SdlPresent, BeforeAnyRefreshWaitEveryPaintPresentsAtOnce) {
    PresentPlan p{};
    EXPECT_TRUE(present_after_paint(&p, true));
    EXPECT_TRUE(present_after_paint(&p, true));
    EXPECT_TRUE(present_after_paint(&p, false));
}

TEST(SdlPresent, VsyncedWaitPresentsThePaintMadeBeforeIt) {
    PresentPlan p{};
    // The first wait has nothing kept: it shows the last picture again.
    const Turn first = turn_with_wait(&p);
    EXPECT_TRUE(first.redraw);
    EXPECT_FALSE(first.at_once);
    for (int i = 0; i < 3; i++) {
        const Turn t = turn_with_wait(&p);
        EXPECT_FALSE(t.redraw) << i;
        EXPECT_FALSE(t.at_once) << i;
    }
}

TEST(SdlPresent, PaintsPresentThemselvesOnceTheWaitUsesItsTimerAndStopAgainWhenItPresents) {
    PresentPlan p{};
    turn_with_wait(&p);
    // The wait distrusted the flush and turned to its timer: the kept picture was never shown, so
    // the next paint shows its own, and so do the ones after it.
    EXPECT_TRUE(present_after_paint(&p, true));
    EXPECT_TRUE(present_after_paint(&p, true));
    EXPECT_TRUE(present_after_paint(&p, true));
    // The wait presents again: it redraws (nothing is kept), and paints leave the present to it.
    const Turn back = turn_with_wait(&p);
    EXPECT_TRUE(back.redraw);
    EXPECT_FALSE(back.at_once);
    EXPECT_FALSE(turn_with_wait(&p).redraw);
}

TEST(SdlPresent, PaintOutsideTheLoopShowsAtOnceWithoutStoppingTheWaitsPresents) {
    PresentPlan p{};
    turn_with_wait(&p);
    // The window was exposed while a picture was kept: the new paint replaces it on the screen.
    EXPECT_TRUE(present_after_paint(&p, false));
    // The wait finds nothing kept and redraws; the loop's next paint is kept again.
    const Turn t = turn_with_wait(&p);
    EXPECT_TRUE(t.redraw);
    EXPECT_FALSE(t.at_once);
}

TEST(SdlPresent, PaintOffTheScreenKeepsNothingForTheWait) {
    PresentPlan p{};
    turn_with_wait(&p);
    present_dropped(&p);
    EXPECT_TRUE(present_at_refresh_wait(&p));
    EXPECT_FALSE(present_after_paint(&p, true));
}

}  // namespace
