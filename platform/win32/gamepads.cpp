// Gamepads on Windows: XInput, loaded at run time from the first library that has it, and raw-input
// HID pads read through the parsing functions of hid.dll.
#include "platform/win32/win32_shared.h"
// After windows.h, which these headers expect.
#include <hidusage.h>
#include <hidpi.h>
#include <xinput.h>

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "platform/window.h"

namespace {

using XInputGetStateFn = DWORD(WINAPI*)(DWORD index, XINPUT_STATE* state);
using XInputSetStateFn = DWORD(WINAPI*)(DWORD index, XINPUT_VIBRATION* vibration);
using HidPGetCapsFn = NTSTATUS(NTAPI*)(PHIDP_PREPARSED_DATA data, PHIDP_CAPS caps);
using HidPGetValueCapsFn = NTSTATUS(NTAPI*)(HIDP_REPORT_TYPE type, PHIDP_VALUE_CAPS caps, PUSHORT length,
                                            PHIDP_PREPARSED_DATA data);
using HidPGetUsagesFn = NTSTATUS(NTAPI*)(HIDP_REPORT_TYPE type, USAGE page, USHORT collection, PUSAGE list,
                                         PULONG length, PHIDP_PREPARSED_DATA data, PCHAR report, ULONG size);
using HidPGetUsageValueFn = NTSTATUS(NTAPI*)(HIDP_REPORT_TYPE type, USAGE page, USHORT collection,
                                             USAGE usage, PULONG value, PHIDP_PREPARSED_DATA data,
                                             PCHAR report, ULONG size);

constexpr NTSTATUS kHidSuccess = static_cast<NTSTATUS>(0x00110000);
constexpr USAGE kPageGenericDesktop = 1;
constexpr USAGE kPageButtons = 9;

struct Functions {
    bool loaded;
    XInputGetStateFn get_state;
    XInputSetStateFn set_state;
    HidPGetCapsFn get_caps;
    HidPGetValueCapsFn get_value_caps;
    HidPGetUsagesFn get_usages;
    HidPGetUsageValueFn get_usage_value;
};

Functions g_fn;

// One HID pad's parsed description.
struct HidDevice {
    PHIDP_PREPARSED_DATA preparsed;
    HIDP_VALUE_CAPS caps[kHidValuesMax];
    USHORT cap_count;
};

void load_functions() {
    if (g_fn.loaded) return;
    g_fn.loaded = true;
    // The program's folder comes first in the search, so a library placed beside it is the one used.
    for (const wchar_t* name : {L"xinput1_4.dll", L"xinput1_3.dll", L"xinput9_1_0.dll"}) {
        HMODULE module = LoadLibraryW(name);
        if (!module) continue;
        g_fn.get_state = system_function<XInputGetStateFn>(module, "XInputGetState");
        if (!g_fn.get_state) {
            FreeLibrary(module);
            continue;
        }
        g_fn.set_state = system_function<XInputSetStateFn>(module, "XInputSetState");
        break;
    }
    HMODULE hid = LoadLibraryW(L"hid.dll");
    g_fn.get_caps = system_function<HidPGetCapsFn>(hid, "HidP_GetCaps");
    g_fn.get_value_caps = system_function<HidPGetValueCapsFn>(hid, "HidP_GetValueCaps");
    g_fn.get_usages = system_function<HidPGetUsagesFn>(hid, "HidP_GetUsages");
    g_fn.get_usage_value = system_function<HidPGetUsageValueFn>(hid, "HidP_GetUsageValue");
}

bool hid_available() {
    return g_fn.get_caps && g_fn.get_value_caps && g_fn.get_usages && g_fn.get_usage_value;
}

uint32_t pad_tick(void*) { return GetTickCount(); }

bool pad_read(void*, int32_t pad, PadReading* out) {
    XINPUT_STATE state;
    std::memset(&state, 0, sizeof state);
    if (g_fn.get_state(static_cast<DWORD>(pad), &state) != ERROR_SUCCESS) return false;
    const XINPUT_GAMEPAD& g = state.Gamepad;
    *out = PadReading{g.wButtons, g.bLeftTrigger, g.bRightTrigger, g.sThumbLX, g.sThumbLY};
    return true;
}

void pad_rumble(void*, int32_t pad, uint16_t left, uint16_t right) {
    XINPUT_VIBRATION v = {left, right};
    g_fn.set_state(static_cast<DWORD>(pad), &v);
}

bool hid_name(void*, uintptr_t device, char* out, size_t size) {
    wchar_t name[512];
    UINT chars = 512;
    const UINT got = GetRawInputDeviceInfoW(reinterpret_cast<HANDLE>(device), RIDI_DEVICENAME, name, &chars);
    if (got == 0 || got == static_cast<UINT>(-1)) return false;
    name[511] = 0;
    wide_to_utf8(name, out, size);
    return true;
}

bool hid_open(void*, uintptr_t device, HidDeviceInfo* info) {
    HANDLE handle = reinterpret_cast<HANDLE>(device);
    UINT size = 0;
    if (GetRawInputDeviceInfoW(handle, RIDI_PREPARSEDDATA, nullptr, &size) != 0 || size == 0) return false;
    HidDevice* d = static_cast<HidDevice*>(std::calloc(1, sizeof(HidDevice)));
    if (!d) return false;
    d->preparsed = static_cast<PHIDP_PREPARSED_DATA>(std::malloc(size));
    if (!d->preparsed || GetRawInputDeviceInfoW(handle, RIDI_PREPARSEDDATA, d->preparsed, &size) != size) {
        std::free(d->preparsed);
        std::free(d);
        return false;
    }

    RID_DEVICE_INFO device_info;
    std::memset(&device_info, 0, sizeof device_info);
    device_info.cbSize = sizeof device_info;
    UINT info_size = sizeof device_info;
    if (GetRawInputDeviceInfoW(handle, RIDI_DEVICEINFO, &device_info, &info_size) != static_cast<UINT>(-1) &&
        device_info.dwType == RIM_TYPEHID) {
        info->is_hid = true;
        info->vendor_id = static_cast<uint16_t>(device_info.hid.dwVendorId);
    }

    HIDP_CAPS caps;
    std::memset(&caps, 0, sizeof caps);
    if (g_fn.get_caps(d->preparsed, &caps) == kHidSuccess && caps.NumberInputValueCaps > 0) {
        USHORT n = caps.NumberInputValueCaps < kHidValuesMax ? caps.NumberInputValueCaps
                                                             : static_cast<USHORT>(kHidValuesMax);
        if (g_fn.get_value_caps(HidP_Input, d->caps, &n, d->preparsed) == kHidSuccess) d->cap_count = n;
    }
    info->data = d;
    return true;
}

void hid_read(void*, void* data, const uint8_t* report, uint32_t length, HidReading* out) {
    HidDevice* d = static_cast<HidDevice*>(data);
    PCHAR bytes = reinterpret_cast<PCHAR>(const_cast<uint8_t*>(report));
    USAGE usages[kHidUsagesMax];
    ULONG count = kHidUsagesMax;
    if (g_fn.get_usages(HidP_Input, kPageButtons, 0, usages, &count, d->preparsed, bytes, length) ==
        kHidSuccess) {
        out->button_count = static_cast<int32_t>(count < kHidUsagesMax ? count : kHidUsagesMax);
        for (int32_t i = 0; i < out->button_count; i++) out->buttons[i] = usages[i];
    }
    for (USHORT i = 0; i < d->cap_count; i++) {
        const HIDP_VALUE_CAPS& cap = d->caps[i];
        if (cap.UsagePage != kPageGenericDesktop) continue;
        HidValue& v = out->values[out->value_count++];
        v.usage = cap.IsRange ? cap.Range.UsageMin : cap.NotRange.Usage;
        ULONG value = 0;
        v.read_ok = g_fn.get_usage_value(HidP_Input, kPageGenericDesktop, cap.LinkCollection, v.usage, &value,
                                         d->preparsed, bytes, length) == kHidSuccess;
        v.value = static_cast<int32_t>(value);
        v.logical_min = cap.LogicalMin;
        v.logical_max = cap.LogicalMax;
        v.bit_size = cap.BitSize;
    }
}

void hid_close(void*, void* data) {
    HidDevice* d = static_cast<HidDevice*>(data);
    if (!d) return;
    std::free(d->preparsed);
    std::free(d);
}

}  // namespace

void win32_register_hid_pads(HWND window) {
    load_functions();
    if (!hid_available()) return;
    RAWINPUTDEVICE devices[2];
    for (int i = 0; i < 2; i++) {
        devices[i].usUsagePage = 1;
        devices[i].usUsage = static_cast<USHORT>(4 + i);  // joystick, game pad
        // In the background too, and with removals reported.
        devices[i].dwFlags = RIDEV_INPUTSINK | RIDEV_DEVNOTIFY;
        devices[i].hwndTarget = window;
    }
    RegisterRawInputDevices(devices, 2, sizeof devices[0]);
}

const GamepadServices* platform_gamepad_services() {
    load_functions();
    static GamepadServices services;
    services = GamepadServices{};
    services.tick_ms = pad_tick;
    if (g_fn.get_state) services.pad_read = pad_read;
    if (g_fn.get_state && g_fn.set_state) services.pad_rumble = pad_rumble;
    if (hid_available()) {
        services.hid_name = hid_name;
        services.hid_open = hid_open;
        services.hid_read = hid_read;
        services.hid_close = hid_close;
    }
    return &services;
}
