#include "platform/sdl/present_plan.h"

bool present_after_paint(PresentPlan* p, bool before_refresh_wait) {
    if (before_refresh_wait && p->pending) p->wait_presents = false;
    // A paint outside the loop (the window was exposed) replaces a kept picture and shows it.
    p->pending = before_refresh_wait && p->wait_presents;
    return !p->pending;
}

bool present_at_refresh_wait(PresentPlan* p) {
    const bool redraw = !p->pending;
    p->pending = false;
    p->wait_presents = true;
    return redraw;
}

void present_dropped(PresentPlan* p) { p->pending = false; }
