/*
 * Fills one table of callbacks for waiting on the display's refresh, using functions of dwmapi.dll
 * and gdi32.dll found at run time. The first call of platform_refresh_services does the lookup and
 * later calls return the same table. A callback that depends on a looked-up function enters the
 * table only when that function was found, so a null entry tells the caller that this way is
 * missing. For the vertical blank, the monitor of the main window leads to an adapter handle and a
 * source id, which the wait takes until the handle is closed.
 */
#include "platform/win32/win32_shared.h"

#include <cstring>

#include "platform/window.h"

namespace {

// The display adapter's records, as the kernel-mode thunks of gdi32 take them.
using KmtHandle = UINT;
using KmtStatus = LONG;

struct KmtOpenAdapterFromHdc {
    HDC hDc;
    KmtHandle hAdapter;
    LUID AdapterLuid;
    UINT VidPnSourceId;
};

struct KmtWaitForVerticalBlankEvent {
    KmtHandle hAdapter;
    KmtHandle hDevice;
    UINT VidPnSourceId;
};

struct KmtCloseAdapter {
    KmtHandle hAdapter;
};

using DwmIsCompositionEnabledFn = HRESULT(WINAPI*)(BOOL* enabled);
using DwmFlushFn = HRESULT(WINAPI*)();
using OpenAdapterFromHdcFn = KmtStatus(APIENTRY*)(KmtOpenAdapterFromHdc* args);
using WaitForVerticalBlankEventFn = KmtStatus(APIENTRY*)(const KmtWaitForVerticalBlankEvent* args);
using CloseAdapterFn = KmtStatus(APIENTRY*)(const KmtCloseAdapter* args);

struct RefreshFunctions {
    DwmIsCompositionEnabledFn composition_enabled;
    DwmFlushFn flush;
    OpenAdapterFromHdcFn open_adapter;
    WaitForVerticalBlankEventFn wait_vblank;
    CloseAdapterFn close_adapter;
};

RefreshFunctions g_fn;
RefreshServices g_services;
bool g_looked_up;

double refresh_now(void*) { return platform_now(); }

void refresh_sleep(void*, uint32_t ms) { Sleep(ms); }

// When the query fails, enabled stays unwritten: false means the state is unknown, not that
// composition is off.
bool refresh_composition_enabled(void*, bool* enabled) {
    BOOL on = FALSE;
    if (FAILED(g_fn.composition_enabled(&on))) return false;
    *enabled = on != FALSE;
    return true;
}

bool refresh_dwm_flush(void*) { return SUCCEEDED(g_fn.flush()); }

uintptr_t refresh_window_monitor(void*) {
    return reinterpret_cast<uintptr_t>(MonitorFromWindow(win32_main_window(), MONITOR_DEFAULTTONEAREST));
}

// On success the adapter stays open and the caller owes a refresh_close_adapter; on failure
// neither output is written.
bool refresh_open_adapter(void*, uintptr_t monitor, uint32_t* adapter, uint32_t* source_id) {
    MONITORINFOEXW info;
    std::memset(&info, 0, sizeof info);
    info.cbSize = sizeof info;
    if (!monitor || !GetMonitorInfoW(reinterpret_cast<HMONITOR>(monitor), &info)) return false;
    // A device context of this one monitor makes the returned source id belong to it and not to
    // another monitor of the same adapter.
    HDC dc = CreateDCW(info.szDevice, info.szDevice, nullptr, nullptr);
    if (!dc) return false;
    KmtOpenAdapterFromHdc open;
    std::memset(&open, 0, sizeof open);
    open.hDc = dc;
    const KmtStatus status = g_fn.open_adapter(&open);
    // The context serves the lookup alone, so it is deleted before the status check, on success
    // and failure alike.
    DeleteDC(dc);
    if (status < 0) return false;
    *adapter = open.hAdapter;
    *source_id = open.VidPnSourceId;
    return true;
}

bool refresh_wait_vblank(void*, uint32_t adapter, uint32_t device, uint32_t source_id) {
    const KmtWaitForVerticalBlankEvent wait = {adapter, device, source_id};
    return g_fn.wait_vblank(&wait) >= 0;
}

void refresh_close_adapter(void*, uint32_t adapter) {
    const KmtCloseAdapter close = {adapter};
    g_fn.close_adapter(&close);
}

void look_up() {
    HMODULE dwm = LoadLibraryW(L"dwmapi.dll");
    g_fn.composition_enabled = system_function<DwmIsCompositionEnabledFn>(dwm, "DwmIsCompositionEnabled");
    g_fn.flush = system_function<DwmFlushFn>(dwm, "DwmFlush");
    // gdi32.dll is already in the process, since CreateDCW and DeleteDC come from it, so its
    // handle is just looked up, while dwmapi.dll has to be loaded.
    HMODULE gdi = GetModuleHandleW(L"gdi32.dll");
    g_fn.open_adapter = system_function<OpenAdapterFromHdcFn>(gdi, "D3DKMTOpenAdapterFromHdc");
    g_fn.wait_vblank = system_function<WaitForVerticalBlankEventFn>(gdi, "D3DKMTWaitForVerticalBlankEvent");
    g_fn.close_adapter = system_function<CloseAdapterFn>(gdi, "D3DKMTCloseAdapter");
    const bool adapter_wait = g_fn.open_adapter && g_fn.wait_vblank && g_fn.close_adapter;

    // Entries not assigned below stay null, which is how a missing function shows.
    std::memset(&g_services, 0, sizeof g_services);
    g_services.now = refresh_now;
    g_services.sleep_ms = refresh_sleep;
    if (g_fn.composition_enabled) g_services.composition_enabled = refresh_composition_enabled;
    if (g_fn.flush) g_services.dwm_flush = refresh_dwm_flush;
    // The vertical blank wait needs all three adapter functions.
    if (adapter_wait) {
        g_services.window_monitor = refresh_window_monitor;
        g_services.open_adapter = refresh_open_adapter;
        g_services.wait_vblank = refresh_wait_vblank;
        g_services.close_adapter = refresh_close_adapter;
    }
}

}  // namespace

const RefreshServices* platform_refresh_services() {
    if (!g_looked_up) {
        look_up();
        g_looked_up = true;
    }
    return &g_services;
}
