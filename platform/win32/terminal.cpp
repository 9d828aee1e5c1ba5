#include <windows.h>

#include <io.h>
#include <stdio.h>

#include "platform/platform.h"

// A console only: _isatty alone also takes the NUL device for one.
bool platform_is_terminal(FILE* stream) {
    if (!stream) return false;
    const intptr_t handle = _get_osfhandle(_fileno(stream));
    if (handle == -1) return false;
    DWORD mode = 0;
    return GetConsoleMode(reinterpret_cast<HANDLE>(handle), &mode) != 0;
}
