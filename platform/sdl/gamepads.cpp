// Gamepads on SDL2: every pad SDL knows as a game controller, opened when it is plugged in and read
// as an Xbox-style pad, so the host maps it like one.
#include <SDL.h>

#include "platform/sdl/sdl_window_internal.h"
#include "platform/window.h"

namespace {

// Keeps up to four controllers open in a fixed table whose index is the pad number the host asks
// for. The scan at start and SDL's added events fill slots, removed events empty them, and nothing
// moves between slots, so a pad keeps its number while it stays plugged in. Reads and rumbles
// arrive through the service table and work only on filled slots. A held rumble depends on
// polling, because it is pad_read that sends it again.
constexpr int kSlots = 4;
// SDL stops a rumble after at most about 65 s; a motor held on longer is asked again well before.
constexpr uint32_t kRumbleDurationMs = 60000;
// Half the duration, which leaves another 30 s for the next read to come and renew the rumble
// before SDL ends it.
constexpr uint32_t kRumbleRenewMs = 30000;

// Free while controller is null; a filled slot owns its open handle until the slot is cleared.
struct PadSlot {
    SDL_GameController* controller;
    SDL_JoystickID id;
    bool rumbling;
    uint16_t left;
    uint16_t right;
    uint32_t rumble_sent_ms;
};

PadSlot g_slots[kSlots];

struct ButtonMask {
    SDL_GameControllerButton button;
    uint16_t mask;
};

// The XInput button word; Guide goes to 0x0400, which XInput's own word leaves unused.
constexpr ButtonMask kButtons[] = {
    {SDL_CONTROLLER_BUTTON_DPAD_UP, 0x0001},
    {SDL_CONTROLLER_BUTTON_DPAD_DOWN, 0x0002},
    {SDL_CONTROLLER_BUTTON_DPAD_LEFT, 0x0004},
    {SDL_CONTROLLER_BUTTON_DPAD_RIGHT, 0x0008},
    {SDL_CONTROLLER_BUTTON_START, 0x0010},
    {SDL_CONTROLLER_BUTTON_BACK, 0x0020},
    {SDL_CONTROLLER_BUTTON_LEFTSTICK, 0x0040},
    {SDL_CONTROLLER_BUTTON_RIGHTSTICK, 0x0080},
    {SDL_CONTROLLER_BUTTON_LEFTSHOULDER, 0x0100},
    {SDL_CONTROLLER_BUTTON_RIGHTSHOULDER, 0x0200},
    {SDL_CONTROLLER_BUTTON_GUIDE, 0x0400},
    {SDL_CONTROLLER_BUTTON_A, 0x1000},
    {SDL_CONTROLLER_BUTTON_B, 0x2000},
    {SDL_CONTROLLER_BUTTON_X, 0x4000},
    {SDL_CONTROLLER_BUTTON_Y, 0x8000},
};

uint8_t trigger(SDL_GameController* c, SDL_GameControllerAxis axis) {
    const int v = SDL_GameControllerGetAxis(c, axis);
    // Rest gives 0 and a full pull of 32767 gives 255; halfway, 16383 * 255 / 32767 rounds down to
    // 127.
    return static_cast<uint8_t>(v <= 0 ? 0 : v * 255 / 32767);
}

void open_controller(int device_index) {
    if (!SDL_IsGameController(device_index)) return;
    SDL_GameController* c = SDL_GameControllerOpen(device_index);
    if (!c) return;
    const SDL_JoystickID id = SDL_JoystickInstanceID(SDL_GameControllerGetJoystick(c));
    PadSlot* free_slot = nullptr;
    for (PadSlot& s : g_slots) {
        // Pads present at start come twice: once as found, once as an event.
        if (s.controller && s.id == id) {
            // SDL counts opens of the same device, so this gives back only the second one and the
            // slot's handle stays valid.
            SDL_GameControllerClose(c);
            return;
        }
        // The search goes on past the first free slot, since the same id may still sit in a later
        // one.
        if (!s.controller && !free_slot) free_slot = &s;
    }
    if (!free_slot) {
        SDL_GameControllerClose(c);
        return;
    }
    *free_slot = PadSlot{c, id, false, 0, 0, 0};
}

void close_controller(SDL_JoystickID id) {
    for (PadSlot& s : g_slots) {
        if (s.controller && s.id == id) {
            SDL_GameControllerClose(s.controller);
            s = PadSlot{};
        }
    }
}

uint32_t pad_tick(void*) { return SDL_GetTicks(); }

void send_rumble(PadSlot* s) {
    SDL_GameControllerRumble(s->controller, s->left, s->right, s->rumbling ? kRumbleDurationMs : 0);
    s->rumble_sent_ms = SDL_GetTicks();
}

bool pad_read(void*, int32_t pad, PadReading* out) {
    if (pad < 0 || pad >= kSlots) return false;
    PadSlot* s = &g_slots[pad];
    // Catches a pad already pulled out whose removal event has not been handled yet.
    if (!s->controller || !SDL_GameControllerGetAttached(s->controller)) return false;
    SDL_GameController* c = s->controller;
    PadReading r{};
    for (const ButtonMask& b : kButtons) {
        if (SDL_GameControllerGetButton(c, b.button)) r.buttons = static_cast<uint16_t>(r.buttons | b.mask);
    }
    r.left_trigger = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERLEFT);
    r.right_trigger = trigger(c, SDL_CONTROLLER_AXIS_TRIGGERRIGHT);
    r.thumb_lx = SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTX);
    // SDL's stick points down with positive values, XInput's up.
    const int y = -static_cast<int>(SDL_GameControllerGetAxis(c, SDL_CONTROLLER_AXIS_LEFTY));
    // Fully up is -32768 in SDL; negated it becomes 32768, one more than int16_t holds.
    r.thumb_ly = static_cast<int16_t>(y > 32767 ? 32767 : y);
    *out = r;
    // Unsigned subtraction keeps the age right even when the tick count wraps past zero.
    if (s->rumbling && SDL_GetTicks() - s->rumble_sent_ms >= kRumbleRenewMs) send_rumble(s);
    return true;
}

void pad_rumble(void*, int32_t pad, uint16_t left, uint16_t right) {
    if (pad < 0 || pad >= kSlots || !g_slots[pad].controller) return;
    PadSlot* s = &g_slots[pad];
    s->left = left;
    s->right = right;
    s->rumbling = left != 0 || right != 0;
    send_rumble(s);
}

}  // namespace

bool sdl_gamepads_start() {
    if (SDL_InitSubSystem(SDL_INIT_GAMECONTROLLER) != 0) return false;
    for (int i = 0; i < SDL_NumJoysticks(); i++) open_controller(i);
    return true;
}

void sdl_gamepads_stop() {
    for (PadSlot& s : g_slots) {
        if (!s.controller) continue;
        if (s.rumbling) SDL_GameControllerRumble(s.controller, 0, 0, 0);
        SDL_GameControllerClose(s.controller);
        s = PadSlot{};
    }
    // Stop may also run after a failed start, when there is no subsystem to quit.
    if (SDL_WasInit(SDL_INIT_GAMECONTROLLER)) SDL_QuitSubSystem(SDL_INIT_GAMECONTROLLER);
}

void sdl_gamepad_event(const SDL_Event& ev) {
    // For an added pad, which is a device index; for a removed one it is the instance id that the
    // slots store.
    if (ev.type == SDL_CONTROLLERDEVICEADDED) open_controller(ev.cdevice.which);
    if (ev.type == SDL_CONTROLLERDEVICEREMOVED) close_controller(ev.cdevice.which);
}

const GamepadServices* platform_gamepad_services() {
    static const GamepadServices services = {
        .user = nullptr,
        .tick_ms = pad_tick,
        .pad_read = pad_read,
        .pad_rumble = pad_rumble,
        .hid_name = nullptr,
        .hid_open = nullptr,
        .hid_read = nullptr,
        .hid_close = nullptr,
    };
    return &services;
}
