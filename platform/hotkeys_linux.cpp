// Global hotkeys as passive key grabs on the root window of every screen.
#include "platform/hotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QString>
#include <QTimer>

#include <X11/keysym.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <cstdint>
#include <cstdlib>
#include <memory>
#include <vector>

#include "platform/portal_shortcuts.h"
#include "platform/virtual_keys.h"
#include "platform/window.h"
#include "platform/x11.h"

namespace platform {

namespace {

// One passive grab exactly as it was requested. It is kept because the ungrab must name the same
// key, window and modifiers, even after currentBits has changed.
struct Grab {
    xcb_window_t root;
    xcb_keycode_t keycode;
    std::uint16_t modifiers;  // the X modifier state grabbed, NumLock and CapsLock included
};

// A hotkey is identified by window and id together. modifiers and virtualKey are what the caller
// asked for and outlast a change of keyboard mapping; xModifiers, keycodes and grabs are worked
// out from them by grab() for the mapping of that moment.
struct Registration {
    Window* window = nullptr;
    int id = 0;
    unsigned modifiers = 0;  // kMod* flags
    unsigned virtualKey = 0;
    std::uint16_t xModifiers = 0;  // the combination's X modifiers, without the lock keys
    std::vector<xcb_keycode_t> keycodes;
    std::vector<Grab> grabs;  // empty while the combination is not active
};

// Which X modifier bits the lock keys and Alt/Win sit on; read from the server's mapping.
struct ModifierBits {
    std::uint16_t numLock = 0;
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t win = XCB_MOD_MASK_4;
};

// Shared by registration, release and the event filter without a lock, so all of them have to run
// on one thread. Adding or erasing an entry can move the others, so pointers into it do not
// outlast such a change.
std::vector<Registration> registrations;

struct KeySymbolsDeleter {
    void operator()(xcb_key_symbols_t* symbols) const { xcb_key_symbols_free(symbols); }
};
using KeySymbols = std::unique_ptr<xcb_key_symbols_t, KeySymbolsDeleter>;

// Finds the bits by looking for known keysyms among the keys attached to each modifier. The first
// match for each wins; what is not found keeps its default.
ModifierBits readModifierBits(xcb_connection_t* c, xcb_key_symbols_t* symbols) {
    ModifierBits bits;
    bool altFound = false;
    bool winFound = false;
    xcb_get_modifier_mapping_reply_t* reply =
        xcb_get_modifier_mapping_reply(c, xcb_get_modifier_mapping(c), nullptr);
    if (reply == nullptr) {
        // Without a reply Alt and Win keep their defaults, and NumLock gets the usual Mod2, as it
        // does below when no modifier carries it.
        bits.numLock = XCB_MOD_MASK_2;
        return bits;
    }
    const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(reply);
    const int perModifier = reply->keycodes_per_modifier;
    // Shift, Lock and Control (bits 0-2) are fixed; the others are looked up by keysym.
    for (int modifier = 3; modifier < 8; ++modifier) {
        const auto mask = static_cast<std::uint16_t>(1u << modifier);
        for (int k = 0; k < perModifier; ++k) {
            // The reply is a table of eight rows, one per modifier, each perModifier long. With 4
            // per row, Mod2 (row 4) takes entries 16 to 19 and has mask 1 << 4 = 0x10. A zero is
            // an unused slot.
            const xcb_keycode_t code = codes[modifier * perModifier + k];
            if (code == 0) {
                continue;
            }
            // A keysym may sit on a shifted level or in the second group of a key, so more than
            // the first column is searched.
            for (int column = 0; column < 4; ++column) {
                const xcb_keysym_t sym = xcb_key_symbols_get_keysym(symbols, code, column);
                if (sym == XK_Num_Lock && bits.numLock == 0) {
                    bits.numLock = mask;
                } else if ((sym == XK_Alt_L || sym == XK_Alt_R || sym == XK_Meta_L) && !altFound) {
                    bits.alt = mask;
                    altFound = true;
                } else if ((sym == XK_Super_L || sym == XK_Super_R) && !winFound) {
                    bits.win = mask;
                    winFound = true;
                }
            }
        }
    }
    // xcb replies are allocated with malloc and belong to the caller; codes points into this one,
    // so it is freed only after the search.
    std::free(reply);
    if (bits.numLock == 0) {
        bits.numLock = XCB_MOD_MASK_2;
    }
    return bits;
}

// Refreshed by grab() and read by the filter for each key event, so both use the same idea of
// which bits are locks. NumLock is 0 until the first mapping is read.
ModifierBits currentBits{0, XCB_MOD_MASK_1, XCB_MOD_MASK_4};

std::uint16_t lockMask() {
    return static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | currentBits.numLock);
}

// Depends on currentBits, so the mapping has to be read first. Control and Alt with Alt on Mod1
// give 0x04 | 0x08 = 0x0C.
std::uint16_t xModifiersOf(unsigned modifiers) {
    std::uint16_t x = 0;
    if ((modifiers & kModShift) != 0) {
        x |= XCB_MOD_MASK_SHIFT;
    }
    if ((modifiers & kModControl) != 0) {
        x |= XCB_MOD_MASK_CONTROL;
    }
    if ((modifiers & kModAlt) != 0) {
        x |= currentBits.alt;
    }
    if ((modifiers & kModWin) != 0) {
        x |= currentBits.win;
    }
    return x;
}

std::vector<xcb_window_t> roots(xcb_connection_t* c) {
    std::vector<xcb_window_t> result;
    for (auto it = xcb_setup_roots_iterator(xcb_get_setup(c)); it.rem > 0; xcb_screen_next(&it)) {
        result.push_back(it.data->root);
    }
    return result;
}

// Leaves the registration in the list but inactive: empty grabs match no key event and block no
// other id.
void releaseGrabs(xcb_connection_t* c, Registration& registration) {
    for (const Grab& grab : registration.grabs) {
        xcb_ungrab_key(c, grab.keycode, grab.root, grab.modifiers);
    }
    registration.grabs.clear();
    // Ungrab requests are only buffered until a flush; without it the keys could stay taken for a
    // while.
    xcb_flush(c);
}

// The server refuses a combination held by another client, but lets the same client grab it again
// over its own grab, so a clash between two ids has to be found here. Roots and lock states need
// no comparing, since an active registration covers all of them.
bool heldByAnotherId(const Registration& candidate) {
    for (const Registration& other : registrations) {
        if (&other == &candidate || other.grabs.empty() ||
            other.xModifiers != candidate.xModifiers) {
            continue;
        }
        for (const Grab& grab : other.grabs) {
            for (xcb_keycode_t code : candidate.keycodes) {
                if (grab.keycode == code) {
                    return true;
                }
            }
        }
    }
    return false;
}

// Grabs the combination with every state of the two lock keys. All or nothing: when one
// grab is refused (another client holds it) those already made are released again.
bool grab(xcb_connection_t* c, Registration& registration) {
    KeySymbols symbols(xcb_key_symbols_alloc(c));
    if (!symbols) {
        return false;
    }
    currentBits = readModifierBits(c, symbols.get());
    registration.xModifiers = xModifiersOf(registration.modifiers);
    // The keycodes are rebuilt for the current mapping. The grabs are appended to below, so they
    // must be empty on entry, as they are for a new registration or after releaseGrabs.
    registration.keycodes.clear();
    const unsigned keysym = keysymFromVirtualKey(registration.virtualKey);
    if (keysym == 0) {
        return false;
    }
    // One keysym can sit on several keys, and each of them is grabbed. The list ends with
    // XCB_NO_SYMBOL and is the caller's to free.
    if (xcb_keycode_t* codes = xcb_key_symbols_get_keycode(symbols.get(), keysym)) {
        for (xcb_keycode_t* code = codes; *code != XCB_NO_SYMBOL; ++code) {
            registration.keycodes.push_back(*code);
        }
        std::free(codes);
    }
    if (registration.keycodes.empty() || heldByAnotherId(registration)) {
        return false;
    }
    // A passive grab matches the modifier state exactly, so each lock state needs its own. For
    // Control with NumLock on Mod2 the states are 0x04, 0x06, 0x14 and 0x16.
    const std::uint16_t locks[] = {
        0, XCB_MOD_MASK_LOCK, currentBits.numLock,
        static_cast<std::uint16_t>(XCB_MOD_MASK_LOCK | currentBits.numLock)};
    struct Pending {
        Grab grab;
        xcb_void_cookie_t cookie;
    };
    std::vector<Pending> pending;
    for (xcb_window_t root : roots(c)) {
        for (xcb_keycode_t code : registration.keycodes) {
            for (std::uint16_t lock : locks) {
                const auto state = static_cast<std::uint16_t>(registration.xModifiers | lock);
                // The 0 is owner_events: key events are then reported relative to the grabbed
                // root, which is what the filter compares with.
                const xcb_void_cookie_t cookie = xcb_grab_key_checked(
                    c, 0, root, state, code, XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC);
                pending.push_back({{root, code, state}, cookie});
            }
        }
    }
    bool refused = false;
    // Checked only after all requests are sent, so the server works through them together instead
    // of one round trip per grab. Every cookie is checked even after a refusal, so that grabs
    // holds each one that succeeded and must be undone.
    for (const Pending& p : pending) {
        if (xcb_generic_error_t* error = xcb_request_check(c, p.cookie)) {
            refused = true;
            std::free(error);
        } else {
            registration.grabs.push_back(p.grab);
        }
    }
    if (refused) {
        releaseGrabs(c, registration);
        return false;
    }
    xcb_flush(c);
    return true;
}

void grabAgainAfterMappingChange() {
    xcb_connection_t* c = x11Connection();
    if (c == nullptr) {
        return;
    }
    // All are released before any is grabbed again. If a new layout swaps the keys of two hotkeys,
    // the first would otherwise find its new keycode still held by the second.
    for (Registration& registration : registrations) {
        releaseGrabs(c, registration);
    }
    for (Registration& registration : registrations) {
        // The result is not needed: a registration that fails stays in the list without grabs and
        // is tried again at the next mapping change.
        grab(c, registration);
    }
}

class HotkeyFilter : public QAbstractNativeEventFilter {
  public:
    bool nativeEventFilter(const QByteArray& eventType, void* message,
                           qintptr* /*result*/) override {
        // Other platforms pass other event types, whose message must not be read as an xcb event.
        if (eventType != "xcb_generic_event_t") {
            return false;
        }
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        // The top bit only marks events sent by another client.
        const std::uint8_t type = event->response_type & 0x7F;
        if (type == XCB_MAPPING_NOTIFY) {
            const auto* mapping = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
            // A pointer mapping concerns mouse buttons alone. The flag folds a burst of
            // notifications into one new round of grabs.
            if (mapping->request != XCB_MAPPING_POINTER && !regrabQueued_) {
                // Let the event loop see the new mapping first, then grab the new keycodes.
                regrabQueued_ = true;
                QTimer::singleShot(0, [this] {
                    regrabQueued_ = false;
                    grabAgainAfterMappingChange();
                });
            }
            return false;
        }
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE) {
            return false;
        }
        // Press and release share the layout.
        const auto* key = reinterpret_cast<const xcb_key_press_event_t*>(event);
        // Buttons, the keyboard group and the lock keys do not take part in the match.
        const auto state = static_cast<std::uint16_t>(key->state & 0xFF & ~lockMask());
        for (const Registration& registration : registrations) {
            for (const Grab& grab : registration.grabs) {
                // With Control grabbed and both locks on, the event's 0x16 loses lock bits 0x12
                // and matches 0x04.
                if (grab.root == key->event && grab.keycode == key->detail &&
                    state == registration.xModifiers) {
                    // The release is consumed as well, but only the press posts a message.
                    if (type == XCB_KEY_PRESS) {
                        postMessage(registration.window, kHotkey,
                                    static_cast<WParam>(registration.id), 0);
                    }
                    return true;
                }
            }
        }
        return false;
    }

  private:
    bool regrabQueued_ = false;
};

void installFilterOnce() {
    static HotkeyFilter* filter = nullptr;
    if (filter == nullptr) {
        // Not deleted here, so the pointer its queued timer captures stays valid. An application
        // object must already exist.
        filter = new HotkeyFilter();
        QCoreApplication::instance()->installNativeEventFilter(filter);
    }
}

// Declared early because registerHotKey passes its address and grabHotKey calls it, both ahead of
// the definition.
bool releaseGrab(Window* window, int id);

Registration* find(Window* window, int id) {
    for (Registration& registration : registrations) {
        if (registration.window == window && registration.id == id) {
            return &registration;
        }
    }
    return nullptr;
}

}  // namespace

bool registerHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey) {
    // A desktop's display only: offscreen (the tests) has no global hotkeys at all. A native
    // Wayland window (QT_QPA_PLATFORM=wayland) can have them through the portal.
    const QString platform = QGuiApplication::platformName();
    const bool desktop =
        qGuiApp != nullptr && (platform == QLatin1String("xcb") || platform.startsWith("wayland"));
    // The portal gets the plain X functions, not registerHotKey and unregisterHotKey, which would
    // lead back into the portal.
    if (desktop && portal::inUse({&grabHotKey, &releaseGrab})) {
        return portal::bind(window, id, modifiers, virtualKey);
    }
    return grabHotKey(window, id, modifiers, virtualKey);
}

bool grabHotKey(Window* window, int id, unsigned modifiers, unsigned virtualKey) {
    xcb_connection_t* c = x11Connection();
    if (c == nullptr) {
        return false;
    }
    installFilterOnce();
    // Keeps one registration per window and id. The earlier hotkey is gone even if the new grab
    // fails.
    releaseGrab(window, id);
    // Added before grabbing because grab() fills the entry in place and heldByAnotherId tells it
    // from the others by its address. grab() adds no entries, so pop_back removes this one.
    registrations.push_back(Registration{window, id, modifiers, virtualKey, 0, {}, {}});
    if (!grab(c, registrations.back())) {
        registrations.pop_back();
        return false;
    }
    return true;
}

bool unregisterHotKey(Window* window, int id) {
    // The X grab is looked for only when the portal had nothing to release under this id.
    return portal::release(window, id) || releaseGrab(window, id);
}

namespace {

bool releaseGrab(Window* window, int id) {
    Registration* registration = find(window, id);
    if (registration == nullptr) {
        return false;
    }
    // Without a connection there is nothing to ungrab, but the record is still dropped.
    if (xcb_connection_t* c = x11Connection()) {
        releaseGrabs(c, *registration);
    }
    // The pointer's distance from the start of the vector is its index; after the erase the
    // pointer must not be used.
    registrations.erase(registrations.begin() + (registration - registrations.data()));
    return true;
}

}  // namespace

}  // namespace platform
