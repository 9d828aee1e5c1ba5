// The wall clock on Windows.
#include "platform/win32/win32_shared.h"

#include "platform/window.h"

bool platform_local_time(PlatformDateTime* out) {
    SYSTEMTIME t{};
    GetLocalTime(&t);
    *out = PlatformDateTime{t.wYear, t.wMonth, t.wDay, t.wHour, t.wMinute, t.wSecond};
    return true;
}
