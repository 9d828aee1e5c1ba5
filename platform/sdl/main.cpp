// The program's entry point on Linux: the host's whole program on the SDL window layer.
#define SDL_MAIN_HANDLED
#include <SDL.h>

#include "host/startup.h"

namespace {

// App is large; both live in static storage, zeroed before main.
MainState g_state;
App g_app;

}  // namespace

int main(int argc, char** argv) { return corvane_main(&g_state, &g_app, argc, argv); }
