// The state behind the handheld picture: the pointers held on touch keys or on the game, the pause
// menu with its entries, the about pages and the handheld message. The settings it shows are App's,
// read through a pointer; the menu's choices come out as a MenuAction for the actions to run.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/settings.h"
#include "present/handheld_layout.h"
#include "present/handheld_picture.h"

constexpr int kTouchSlots = 10;
constexpr size_t kUiMessageBytes = 160;
constexpr int kMenuEntries = 17;

enum PointerKind : int32_t {
    kPointerDown = 0,
    kPointerUp = 1,
    kPointerMove = 2,
    kPointerCancel = 3,
};

enum TouchMode : int32_t {
    kTouchTilt = 0,
    kTouchFlippers = 1,
    kTouchOff = 2,
};

enum MenuAction : int32_t {
    kActionNone = 0,
    kActionResume = 1,
    kActionQuickSave = 2,
    kActionQuickLoad = 3,
    kActionVibration = 4,
    kActionSound = 5,
    kActionRestart = 6,
    kActionQuit = 7,
    kActionOpenMenu = 8,
    kActionFilter = 10,
    kActionTouch = 11,
    kActionColors = 12,
    kActionAbout = 13,
    kActionGame = 14,
    kActionControls = 15,
    kActionRewind = 16,
    kActionSlot = 17,  // the next state slot
    kActionLookahead = 18,
    kActionScaling = 30,
};

struct TouchSlot {
    int32_t id;  // -1 free
    bool active;
    float x;
    float y;
    bool game_gesture;  // began on the game and acts as a gesture
    uint8_t gesture_bits;
    int32_t gesture_region;  // the key the gesture acts as
    uint8_t bits;            // JoypadBits held now
    int32_t key;             // HandheldKey held now, -1 none
    uint8_t taken;           // JoypadBits the last frame took from it
    uint8_t unseen;          // JoypadBits held since then that no frame took yet
};

struct HandheldUi {
    int32_t picture_width;
    int32_t picture_height;
    HandheldLayout layout;
    float highlight[kHandheldKeys];
    TouchSlot slots[kTouchSlots];
    uint8_t touch_bits;     // JoypadBits held through touch keys
    uint8_t touch_tapped;   // JoypadBits of touches let go before a frame took them
    uint8_t physical_bits;  // JoypadBits from keys and gamepads at the last frame
    bool in_play;
    bool play_live;
    bool in_play_status;
    int32_t current_table;
    int32_t variant;
    uint8_t key_lights;  // D-pad arms lit at the last paint
    bool has_game;       // a game is open
    bool menu_open;
    bool about_mode;
    int32_t about_page;    // 0 to 2
    int32_t pressed_row;   // -1 none
    int32_t selected_row;  // -1 none
    int32_t pending_action;
    const Settings* settings;  // App's: vibration, sound, touch mode, controls, filter and colours
    const char* about_text;
    const char* rom_hint;
    bool is_tenvale;
    bool other_game_known;  // the other game's remembered ROM is not empty
    const char* measured_text;
    char message[kUiMessageBytes];
    double message_since;
    double message_until;
    int32_t message_page;  // the page of a longer message painted last
    double last_tick;
    bool no_game_yet;
    int32_t state_slot;  // the slot the save and load entries use, 1 to 9 (0 counts as 1)
};

extern const char* const kAboutText;

// A fresh interface; settings is set by its owner before any other call.
void ui_init(HandheldUi* ui);
// Opening or closing the menu releases every touch and clears the selection.
void set_menu_open(HandheldUi* ui, bool open);
void ui_pointer(HandheldUi* ui, int32_t kind, int32_t id, float x, float y);
// The buttons from keys and gamepads, once per frame: their presses move through the menu.
void ui_buttons(HandheldUi* ui, uint8_t bits);
uint8_t ui_game_buttons(const HandheldUi* ui);
// A frame took the game's buttons: a touch let go before it counted for that one frame, as a key does.
void ui_game_buttons_taken(HandheldUi* ui);
int32_t take_action(HandheldUi* ui);
void menu_view(const HandheldUi* ui, MenuView* view);
// A message longer than the band's two lines pages through them, this long a page.
constexpr double kMessagePageSeconds = 2.0;
int32_t message_pages(const HandheldUi* ui, const char* text);
// The page of the message shown now, counted from 0.
int32_t message_page_now(const HandheldUi* ui);
// The touch keys are hidden: the controls setting while the game is in a table.
bool ui_keys_hidden(const HandheldUi* ui);
// The layout for the state the interface holds now.
void ui_update_layout(HandheldUi* ui);
// The game-state copy before a frame step: in_play, play_live and the table.
void ui_copy_game_state(HandheldUi* ui, GameContext* game);
// Per paint: the window size, the game state, the variant, the layout and the glow values; then the
// view the drawing reads.
void ui_prepare_paint(HandheldUi* ui, GameContext* game, int32_t client_w, int32_t client_h, MenuView* view);
