// The wall clock of the SDL layer's systems.
#include <ctime>

#include "platform/window.h"

// Returns false, with *out untouched, when the clock cannot be read or converted. A tm_year of 125
// and tm_mon of 0 become 2025 and 1.
bool platform_local_time(PlatformDateTime* out) {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (now == static_cast<std::time_t>(-1) || !localtime_r(&now, &parts)) return false;
    *out = PlatformDateTime{parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday,
                            parts.tm_hour,        parts.tm_min,     parts.tm_sec};
    return true;
}
