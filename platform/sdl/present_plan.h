// When the window's picture goes to the screen. A vsynced present is the refresh wait itself, so a
// paint made just before that wait leaves its picture in the back buffer for the wait to present.
// Two such paints with no present between show that the wait has stopped presenting (it uses its
// timer), and from then on each paint presents at once until the wait presents again.
#pragma once

struct PresentPlan {
    bool pending;        // the last paint's picture waits for the refresh wait's present
    bool wait_presents;  // the refresh wait presents: its present ran, and no kept picture was missed
};

// After a paint has drawn its picture: true when it must be presented now, false when it is kept for
// the refresh wait.
bool present_after_paint(PresentPlan* p, bool before_refresh_wait);
// At the refresh wait's present: true when the back buffer holds no kept picture and the last
// picture must be drawn again first (the buffer is undefined after a present).
bool present_at_refresh_wait(PresentPlan* p);
// A paint that could not be shown (the window is off the screen) keeps nothing.
void present_dropped(PresentPlan* p);
