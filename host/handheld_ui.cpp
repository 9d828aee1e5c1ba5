/*
 * Turns pointer events and button states into the game's buttons or into one pending MenuAction,
 * and builds the MenuView that is drawn. Touches live in slots whose bits add up to touch_bits;
 * ui_game_buttons merges these with the physical buttons, and ui_game_buttons_taken must follow
 * once a frame has used them. While the menu is open the same input works its rows instead, and
 * take_action hands out the choice. ui_prepare_paint refreshes the game state and picture size
 * that later pointer events are judged by.
 */
#include "host/handheld_ui.h"

#include <algorithm>
#include <cstring>

const char* const kAboutText =
    "GAME TOUCH: TILT: the left, middle or right third of the game gives the left, upper or right "
    "tilt. FLIPPERS: its halves play the flippers.\n\n"
    "CONTROLS: HIDDEN (F4): in a game, MENU and START only; under the game, the halves of the window "
    "play the flippers.\n\n"
    "KEYS AND GAMEPADS: F2 changes them. F3: the table alone.\n\n"
    "GAME: switches to the other game once its ROM has been opened here (drag it onto the window).\n\n"
    "Tap for more.";

static_assert(kMenuEntries <= kMenuRowsMax, "every entry has a row");

namespace {

// An interface given no settings shows the defaults.
const Settings& settings_of(const HandheldUi* ui) {
    static const Settings defaults = [] {
        Settings s;
        settings_defaults(&s);
        return s;
    }();
    return ui->settings ? *ui->settings : defaults;
}

constexpr uint8_t kA = 0x01;
constexpr uint8_t kB = 0x02;
constexpr uint8_t kSelect = 0x04;
constexpr uint8_t kStart = 0x08;
constexpr uint8_t kRight = 0x10;
constexpr uint8_t kLeft = 0x20;
constexpr uint8_t kUp = 0x40;
constexpr uint8_t kDown = 0x80;

const char* const kCredits =
    "Corvane, 2026, by its author. The handheld controls follow a design made for touch screens. "
    "Quillon Pinball Tenvale is the work of its makers.";
const char* const kNotice =
    "Quillon Pinball and the console are trademarks of their owners, who hold all rights in the game. "
    "Corvane contains no part of the game.";
const char* const kTapForMore = "Tap for more.";
const char* const kTapToGoBack = "Tap to go back.";
const char* const kNothingMeasured = "Nothing measured yet.";
const char* const kAboutTitles[3] = {"ABOUT 1/3", "ABOUT 2/3", "ABOUT 3/3"};

// Row order of the menu. Labels and actions are both looked up through this table, so moving an
// entry moves both; an action without a case in entry_text would be labelled QUIT.
const int32_t kEntryActions[kMenuEntries] = {
    kActionResume,    kActionQuickSave, kActionQuickLoad, kActionSlot,    kActionRewind,  kActionVibration,
    kActionSound,     kActionTouch,     kActionControls,  kActionFilter,  kActionColors,  kActionScaling,
    kActionLookahead, kActionGame,      kActionRestart,   kActionAbout,   kActionQuit,
};

const char* entry_text(const HandheldUi* ui, int32_t i) {
    static const char* const touch[3] = {"GAME TOUCH : TILT", "GAME TOUCH : FLIPPERS", "GAME TOUCH : OFF"};
    static const char* const filter[3] = {"SCREEN FILTER : NONE", "SCREEN FILTER : DOT",
                                          "SCREEN FILTER : LCD"};
    static const char* const colors[3] = {"COLORS : ORIGINAL", "COLORS : BLACK & WHITE",
                                          "COLORS : GAME BOY GREEN"};
    static const char* const slots[9] = {"STATE SLOT : 1", "STATE SLOT : 2", "STATE SLOT : 3",
                                         "STATE SLOT : 4", "STATE SLOT : 5", "STATE SLOT : 6",
                                         "STATE SLOT : 7", "STATE SLOT : 8", "STATE SLOT : 9"};
    static const char* const lookahead[4] = {"LOOK-AHEAD : OFF", "LOOK-AHEAD : 1 FRAME",
                                             "LOOK-AHEAD : 2 FRAMES", "LOOK-AHEAD : 3 FRAMES"};
    static const char* const scaling[3] = {"SCALING : SHARP", "SCALING : SMOOTH", "SCALING : CRISP-EVEN"};
    const Settings& s = settings_of(ui);
    // By action, not by row: rows move as entries come.
    switch (kEntryActions[i]) {
    case kActionResume: return "RESUME";
    case kActionQuickSave: return "QUICK SAVE";
    case kActionQuickLoad: return "LOAD QUICK SAVE";
    case kActionSlot: return slots[ui->state_slot >= 1 && ui->state_slot <= 9 ? ui->state_slot - 1 : 0];
    case kActionRewind: return "REWIND 5 SECONDS";
    case kActionVibration: return s.vibration ? "VIBRATION : ON" : "VIBRATION : OFF";
    case kActionSound: return s.sound ? "SOUND : ON" : "SOUND : OFF";
    // The double remainder brings any stored number, negative ones too, into the table: -1 gives
    // -1 + 3 = 2, and 4 gives 1.
    case kActionTouch: return touch[(s.touch_mode % 3 + 3) % 3];
    case kActionControls: return s.controls ? "CONTROLS : HIDDEN" : "CONTROLS : SHOWN";
    case kActionFilter: return filter[(s.filter % 3 + 3) % 3];
    case kActionColors: return colors[(s.colors % 3 + 3) % 3];
    case kActionScaling: return scaling[(s.smooth % 3 + 3) % 3];
    case kActionLookahead: return lookahead[(s.lookahead % 4 + 4) % 4];
    case kActionGame: return ui->is_tenvale ? "GAME : TENVALE" : "GAME : QUILLON PINBALL";
    case kActionRestart: return "RESTART THE GAME";
    case kActionAbout: return "ABOUT";
    default: return "QUIT";
    }
}

int32_t row_action(int32_t row) {
    if (row < 0 || row >= kMenuEntries) return kActionNone;
    return kEntryActions[row];
}

void free_slot(TouchSlot* s) {
    s->id = -1;
    s->active = false;
    s->bits = 0;
    s->key = kKeyNone;
    s->game_gesture = false;
}

// Rebuilt from all slots instead of clearing bits on release, because two fingers may hold the
// same button and one of them may stay.
void recompute_touch_bits(HandheldUi* ui) {
    uint8_t bits = 0;
    for (const TouchSlot& s : ui->slots) {
        if (s.active) bits |= s.bits;
    }
    ui->touch_bits = bits;
}

// The buttons a touch key gives in the game's present state.
uint8_t key_buttons(const HandheldUi* ui, int32_t key, int32_t direction) {
    // play_live wins over the status: column 0 while it is set, 1 for in play without it, 2 for
    // the rest. The right arm thus gives B, Right with Down, or Right alone.
    const int column = ui->play_live ? 0 : ui->in_play_status ? 1 : 2;
    switch (key) {
    case kKeyLeft: return column == 0 ? kLeft : kB;
    case kKeyRight: return kA;
    case kKeyStart: return kStart;
    case kKeyDpad: {
        static const uint8_t centre[3] = {kSelect, 0, kSelect};
        static const uint8_t right[3] = {kB, kRight | kDown, kRight};
        static const uint8_t left[3] = {kDown, kLeft | kUp, kLeft};
        static const uint8_t up[3] = {kSelect, kUp, kUp};
        static const uint8_t down[3] = {0, 0, kDown};
        switch (direction) {
        case kDpadRight: return right[column];
        case kDpadLeft: return left[column];
        case kDpadUp: return up[column];
        case kDpadDown: return down[column];
        default: return centre[column];
        }
    }
    default: return 0;
    }
}

// Whether a touch at (x, y) on no key begins a gesture on the game, and what it holds.
bool game_gesture_at(const HandheldUi* ui, float x, float y, uint8_t* bits, int32_t* region) {
    const HandheldLayout& l = ui->layout;
    if (!ui->has_game || !ui->in_play) return false;
    const float s = l.canvas_scale;
    const float x0 = static_cast<float>(l.pic_x) * s;
    const float w = static_cast<float>(l.pic_w) * s;
    const float below = static_cast<float>(l.pic_y + l.pic_h) * s;
    // With the keys hidden, the strip below the picture acts as the two button keys in every touch
    // mode. It is split at the picture's middle and has no outer edge, so a touch further to the
    // side counts too.
    if (l.keys_hidden && y >= below) {
        *region = x < x0 + w / 2 ? kKeyLeft : kKeyRight;
        *bits = key_buttons(ui, *region, kDpadCentre);
        return true;
    }
    const bool in_area = x >= x0 && x < x0 + w && y >= 0 && y < static_cast<float>(l.touch_line) * s;
    if (!in_area) return false;
    if (settings_of(ui).touch_mode == kTouchFlippers) {
        // Unlike the touch keys, the halves give Left and A even when play_live is off, where the
        // left key would give B.
        const bool left = x < x0 + w / 2;
        *region = left ? kKeyLeft : kKeyRight;
        *bits = left ? kLeft : kA;
        return true;
    }
    if (settings_of(ui).touch_mode != kTouchTilt || !(ui->play_live || l.keys_hidden)) return false;
    // For a picture 300 wide at x0 = 0 the thirds begin at 0, 100 and 200. With play_live set they
    // give Down, Select and B; without it, Left with Up, Up alone, and Right with Down.
    const int32_t dir = x < x0 + w / 3 ? kDpadLeft : x < x0 + 2 * w / 3 ? kDpadUp : kDpadRight;
    *region = kKeyDpad;
    // Ball live gives the tilts; otherwise the in-play column, whatever the status says.
    HandheldUi probe = {};
    // key_buttons reads only these two fields, so the rest may stay zero.
    probe.play_live = ui->play_live;
    probe.in_play_status = true;
    *bits = key_buttons(&probe, kKeyDpad, dir);
    return true;
}

void close_about(HandheldUi* ui) {
    ui->about_mode = false;
    ui->about_page = 0;
}

// The next about page; after the last, back to the menu.
void next_about_page(HandheldUi* ui) {
    if (ui->about_page >= 2) {
        close_about(ui);
    } else {
        ui->about_page++;
    }
}

void pointer_on_menu(HandheldUi* ui, int32_t kind, float x, float y) {
    if (ui->about_mode) {
        if (kind == kPointerUp) next_about_page(ui);
        return;
    }
    MenuView view;
    menu_view(ui, &view);
    const MenuRowHit hit = layout_menu_row_at(&ui->layout, &view, x, y);
    if (kind == kPointerDown) {
        ui->pressed_row = hit.row;
        // A press outside the panel resumes at once, while a press on a row waits for its release
        // on the same row.
        if (hit.row < 0 && !hit.on_panel) ui->pending_action = kActionResume;
    } else if (kind == kPointerMove) {
        // Sliding off gives the press up for good: coming back to the row does not arm it again.
        if (ui->pressed_row >= 0 && hit.row != ui->pressed_row) ui->pressed_row = -1;
    } else if (kind == kPointerUp) {
        if (ui->pressed_row >= 0 && hit.row == ui->pressed_row) ui->pending_action = row_action(hit.row);
        ui->pressed_row = -1;
    }
}

TouchSlot* slot_of(HandheldUi* ui, int32_t id) {
    for (TouchSlot& s : ui->slots) {
        if (s.active && s.id == id) return &s;
    }
    return nullptr;
}

TouchSlot* free_slot_for(HandheldUi* ui) {
    for (TouchSlot& s : ui->slots) {
        if (!s.active) return &s;
    }
    return nullptr;
}

}  // namespace

void ui_init(HandheldUi* ui) {
    std::memset(ui, 0, sizeof *ui);
    // Row 0 and table 0 are real ones, so these fields need -1 to mean none.
    ui->pressed_row = -1;
    ui->selected_row = -1;
    ui->current_table = -1;
    for (TouchSlot& s : ui->slots) free_slot(&s);
}

// physical_bits stays as it is, so a button still held when the menu opens is no fresh press to
// ui_buttons.
void set_menu_open(HandheldUi* ui, bool open) {
    ui->menu_open = open;
    close_about(ui);
    ui->pressed_row = -1;
    ui->selected_row = -1;
    for (TouchSlot& s : ui->slots) free_slot(&s);
    ui->touch_bits = 0;
    ui->touch_tapped = 0;
}

bool ui_keys_hidden(const HandheldUi* ui) { return settings_of(ui).controls && ui->in_play_status; }

void ui_update_layout(HandheldUi* ui) {
    layout_compute(&ui->layout, ui->picture_width, ui->picture_height, ui->variant, ui->in_play_status,
                   ui_keys_hidden(ui));
}

void ui_pointer(HandheldUi* ui, int32_t kind, int32_t id, float x, float y) {
    // A cancel ends every touch, whichever id it names, and does so with the menu open too. Taps
    // not yet taken are dropped as well.
    if (kind == kPointerCancel) {
        for (TouchSlot& s : ui->slots) free_slot(&s);
        ui->pressed_row = -1;
        ui->touch_tapped = 0;
        recompute_touch_bits(ui);
        return;
    }
    // The layout depends on the play state and the settings, which may have changed since the last
    // paint, so it is computed again before any hit test.
    ui_update_layout(ui);
    if (ui->menu_open) {
        pointer_on_menu(ui, kind, x, y);
        return;
    }
    TouchSlot* slot = slot_of(ui, id);
    const KeyHit hit = layout_key_at(&ui->layout, x, y);
    if (kind == kPointerDown) {
        if (hit.key == kKeyMenu && ui->has_game) {
            ui->highlight[kKeyMenu] = 1.0f;
            ui->pending_action = kActionOpenMenu;
            return;
        }
        if (!slot) slot = free_slot_for(ui);
        if (!slot) return;  // all ten are held
        slot->id = id;
        slot->active = true;
        slot->bits = 0;
        slot->key = kKeyNone;
        slot->game_gesture = false;
        if (hit.key == kKeyNone) {
            // Decided once, at the press: the gesture's bits stay with the touch until it is
            // released, however far the finger moves.
            slot->game_gesture = game_gesture_at(ui, x, y, &slot->gesture_bits, &slot->gesture_region);
        }
    } else if (!slot) {
        return;
    } else if (kind == kPointerUp) {
        // Bits no frame has taken are handed on before the slot is freed; otherwise a tap shorter
        // than a frame would be lost.
        ui->touch_tapped |= slot->unseen;
        free_slot(slot);
        recompute_touch_bits(ui);
        return;
    }

    uint8_t bits = 0;
    int32_t key = kKeyNone;
    if (slot->game_gesture) {
        bits = slot->gesture_bits;
        key = slot->gesture_region;
    } else if (ui->has_game) {
        key = hit.key;
        bits = key_buttons(ui, hit.key, hit.direction);
        if (kind == kPointerMove) {
            // Sliding from one button key to the other switches, but sliding onto the D-pad, the
            // menu key or nothing keeps the held button.
            const bool held_button = slot->key == kKeyLeft || slot->key == kKeyRight;
            const bool onto_button = key == kKeyLeft || key == kKeyRight;
            if (held_button && !onto_button) {
                // A finger may slide off a flipper button without letting it go.
                key = slot->key;
                bits = slot->bits;
            } else if (key == kKeyMenu) {
                // Sliding never opens the menu.
                key = kKeyNone;
                bits = 0;
            }
        }
    }
    slot->bits = bits;
    // Collects what the last frame did not take from this touch: with Up taken and the finger now
    // giving Left with Up, 0x60 & ~0x40 leaves 0x20. Bits add up over several moves, so a key only
    // slid across still counts if the finger lifts before the next frame.
    slot->unseen |= static_cast<uint8_t>(bits & ~slot->taken);
    slot->key = key;
    slot->x = x;
    slot->y = y;
    recompute_touch_bits(ui);
}

void ui_buttons(HandheldUi* ui, uint8_t bits) {
    // Only bits that were off at the last call count as presses, so a held button moves the
    // selection one row, not one row a frame.
    const uint8_t pressed = static_cast<uint8_t>(bits & ~ui->physical_bits);
    ui->physical_bits = bits;
    if (!ui->menu_open || !pressed) return;
    if (ui->about_mode) {
        if (pressed & kB) {
            close_about(ui);
        } else if (pressed & (kA | kStart)) {
            next_about_page(ui);
        }
        return;
    }
    const int32_t n = kMenuEntries;
    // With nothing selected, -1, Up goes to the last row, 16, and Down to row 0, the same places
    // where the selection wraps round.
    if (pressed & kUp) ui->selected_row = ui->selected_row <= 0 ? n - 1 : ui->selected_row - 1;
    if (pressed & kDown)
        ui->selected_row = (ui->selected_row < 0 || ui->selected_row >= n - 1) ? 0 : ui->selected_row + 1;
    // Tested after the moves, so Down with A picks the row just reached. Without a selection, A
    // and Start do nothing.
    if ((pressed & (kA | kStart)) && ui->selected_row >= 0) ui->pending_action = row_action(ui->selected_row);
    // B resumes, also when A came with it.
    if (pressed & kB) ui->pending_action = kActionResume;
}

uint8_t ui_game_buttons(const HandheldUi* ui) {
    if (ui->menu_open) return 0;
    return static_cast<uint8_t>(ui->physical_bits | ui->touch_bits | ui->touch_tapped);
}

// Call after ui_game_buttons for the same frame: called before it, a tap already let go would be
// cleared unseen. What is held now becomes taken, so it is no new tap on release.
void ui_game_buttons_taken(HandheldUi* ui) {
    ui->touch_tapped = 0;
    for (TouchSlot& s : ui->slots) {
        s.taken = s.bits;
        s.unseen = 0;
    }
}

// There is room for one action: a later choice made before this call replaces the earlier, and the
// reset keeps an action from being handed out twice.
int32_t take_action(HandheldUi* ui) {
    const int32_t a = ui->pending_action;
    ui->pending_action = kActionNone;
    return a;
}

int32_t message_pages(const HandheldUi* ui, const char* text) {
    const int32_t chars = message_band_chars(&ui->layout);
    if (chars <= 0) return 1;
    const int32_t lines = wrapped_line_count(text, chars, 64);
    // Rounds up, so with two lines to the band 3 lines make 2 pages; no lines at all still make
    // one.
    return std::max(1, (lines + kMessageBandLines - 1) / kMessageBandLines);
}

int32_t message_page_now(const HandheldUi* ui) {
    // The age is kept from going below 0 when the message is stamped after the last tick. With
    // pages of 2 seconds, an age of 5 gives page 2, and the minimum below holds a shorter message
    // on its last page.
    const double age = std::max(0.0, ui->last_tick - ui->message_since);
    const int32_t page = static_cast<int32_t>(age / kMessagePageSeconds);
    return std::min(page, message_pages(ui, ui->message) - 1);
}

// The view points at strings in the interface instead of copying them, so it must not outlive ui
// or a change of its message.
void menu_view(const HandheldUi* ui, MenuView* view) {
    std::memset(view, 0, sizeof *view);
    view->key_theme = ui->in_play ? theme_of_table(ui->current_table) : 2;
    view->not_live = !ui->play_live;
    std::memcpy(view->highlight, ui->highlight, sizeof view->highlight);
    view->key_lights = ui->key_lights;
    view->menu_open = ui->menu_open;
    // The zeroed value would mark the first row.
    view->marked_row = -1;
    if (ui->message[0] && ui->message_until > ui->last_tick) {
        view->message = ui->message;
        view->message_line = message_page_now(ui) * kMessageBandLines;
    }
    if (!ui->menu_open) {
        view->title = "CORVANE";
        return;
    }
    if (ui->about_mode) {
        const int32_t page = ui->about_page < 0 ? 0 : ui->about_page > 2 ? 2 : ui->about_page;
        view->title = kAboutTitles[page];
        if (page == 0) {
            view->about_lines[view->about_count++] = ui->about_text ? ui->about_text : kAboutText;
        } else if (page == 1) {
            view->about_lines[view->about_count++] = kCredits;
            view->about_lines[view->about_count++] = kNotice;
            view->about_lines[view->about_count++] = kTapForMore;
        } else {
            const bool measured = ui->measured_text && ui->measured_text[0];
            view->about_lines[view->about_count++] = measured ? ui->measured_text : kNothingMeasured;
            view->about_lines[view->about_count++] = kTapToGoBack;
        }
        return;
    }
    view->title = "CORVANE";
    for (int32_t r = 0; r < kMenuEntries; r++) view->rows[r] = entry_text(ui, r);
    view->row_count = kMenuEntries;
    view->marked_row = ui->pressed_row >= 0 ? ui->pressed_row : ui->selected_row;
}

void ui_copy_game_state(HandheldUi* ui, GameContext* game) {
    if (!game) return;
    ui->in_play = in_play(game);
    ui->play_live = play_live(game);
    const int32_t t = current_table(game);
    // The last real table is kept when the game reports a negative number.
    if (t >= 0 && t != ui->current_table) ui->current_table = t;
}

void ui_prepare_paint(HandheldUi* ui, GameContext* game, int32_t client_w, int32_t client_h, MenuView* view) {
    HandheldLayout* l = &ui->layout;
    if (client_w != l->window_w || client_h != l->window_h) layout_set_window(l, client_w, client_h);
    ui->has_game = game != nullptr;
    if (game) {
        ui_copy_game_state(ui, game);
        const PictureView p = game_picture(game);
        const GameStatus st = game_status(game);
        ui->picture_width = p.width;
        ui->picture_height = p.height;
        ui->in_play_status = st.in_play != 0;
        ui->variant = layout_variant(st, game->profile, p.height);
    }
    // Follows the copies above, since the layout is computed from the picture size, variant and
    // status they set; without a game the old values stay in use.
    ui_update_layout(ui);
    // touch_tapped is left out: the lights show what is held, not taps already let go.
    const uint8_t buttons = static_cast<uint8_t>(ui->physical_bits | ui->touch_bits);
    ui->key_lights = key_lights(buttons, ui->play_live, ui->in_play_status, ui->menu_open, ui->highlight);
    menu_view(ui, view);
}
