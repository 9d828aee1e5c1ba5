// Key to picture, as a player meets it: presses a key through XTEST and times how long the pixel at
// the middle of a window takes to change, then lets go and waits for it to change back, so many times
// at phases that vary. One line a press, then the figures:
//   key_latency WINDOW KEY PRESSES      (WINDOW an X window id, KEY a key name such as "x")
//   ms 41.20 ...
//   min 33.10 median 41.20 max 50.70
// Exit code 0, or 1 when the picture did not change within a second, or on bad arguments.
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <vector>

namespace {

double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) * 1e-9;
}

void sleep_for(double seconds) {
    timespec ts{};
    ts.tv_sec = static_cast<time_t>(seconds);
    ts.tv_nsec = static_cast<long>((seconds - static_cast<double>(ts.tv_sec)) * 1e9);
    nanosleep(&ts, nullptr);
}

bool pixel(Display* d, Window w, int x, int y, unsigned long* out) {
    XImage* image = XGetImage(d, w, x, y, 1, 1, AllPlanes, ZPixmap);
    if (!image) return false;
    *out = XGetPixel(image, 0, 0);
    XDestroyImage(image);
    return true;
}

// Seconds until the pixel differs from `from`, or a negative number after a second.
double until_changed(Display* d, Window w, int x, int y, unsigned long from, double start) {
    unsigned long v = from;
    while (now() - start < 1.0) {
        if (!pixel(d, w, x, y, &v)) return -1;
        if (v != from) return now() - start;
        sleep_for(0.0001);
    }
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: key_latency WINDOW KEY PRESSES\n");
        return 1;
    }
    const Window window = static_cast<Window>(std::strtoul(argv[1], nullptr, 0));
    const int presses = std::atoi(argv[3]);
    Display* d = XOpenDisplay(nullptr);
    if (!d || presses < 1) {
        std::fprintf(stderr, "key_latency: no display, or no presses\n");
        return 1;
    }
    int event_base = 0, error_base = 0, major = 0, minor = 0;
    const KeySym sym = XStringToKeysym(argv[2]);
    const KeyCode code = sym == NoSymbol ? 0 : XKeysymToKeycode(d, sym);
    XWindowAttributes a{};
    if (!XTestQueryExtension(d, &event_base, &error_base, &major, &minor) || !code ||
        !XGetWindowAttributes(d, window, &a)) {
        std::fprintf(stderr, "key_latency: no XTEST, no such key or no such window\n");
        return 1;
    }
    const int x = a.width / 2;
    const int y = a.height / 2;
    std::vector<double> ms;
    std::srand(static_cast<unsigned>(now() * 1000));
    for (int i = 0; i < presses; i++) {
        // A phase of its own against the refreshes for each press.
        sleep_for(0.05 + static_cast<double>(std::rand() % 1000) * 0.00005);
        unsigned long before = 0;
        if (!pixel(d, window, x, y, &before)) return 1;
        XTestFakeKeyEvent(d, code, True, CurrentTime);
        XFlush(d);
        const double shown = until_changed(d, window, x, y, before, now());
        unsigned long pressed = 0;
        pixel(d, window, x, y, &pressed);
        XTestFakeKeyEvent(d, code, False, CurrentTime);
        XFlush(d);
        if (shown < 0) {
            std::fprintf(stderr, "key_latency: press %d: the picture did not change within a second\n",
                         i + 1);
            return 1;
        }
        std::printf("ms %.2f\n", shown * 1000);
        ms.push_back(shown * 1000);
        if (until_changed(d, window, x, y, pressed, now()) < 0) {
            std::fprintf(stderr, "key_latency: press %d: the picture did not change back\n", i + 1);
            return 1;
        }
    }
    std::sort(ms.begin(), ms.end());
    const size_t n = ms.size();
    const double median = n % 2 ? ms[n / 2] : (ms[n / 2 - 1] + ms[n / 2]) / 2;
    std::printf("min %.2f median %.2f max %.2f\n", ms.front(), median, ms.back());
    XCloseDisplay(d);
    return 0;
}
