/*
 * Registers combos as key grabs on the root window and calls onPressed with the id of the one
 * pressed. Adding a combo turns its key into a key code and grabs it once per lock-modifier
 * variant; grabs_ keeps what has to be released, combos_ what is needed to grab again. Events
 * arrive through a handler on the shared connection: a key press is matched against grabs_, and a
 * keyboard mapping change runs the stored combos through add() again.
 */
#include "platform/x11/hotkeys.h"

#include <cstdio>
#include <cstdlib>

#include "core/combo.h"
#include "core/keys.h"

uint16_t ksX11Modifiers(uint32_t mods) {
  uint16_t m = 0;
  if (mods & kModCmd) m |= XCB_MOD_MASK_4;
  if (mods & kModOpt) m |= XCB_MOD_MASK_1;
  if (mods & kModCtrl) m |= XCB_MOD_MASK_CONTROL;
  if (mods & kModShift) m |= XCB_MOD_MASK_SHIFT;
  return m;
}

// Bits with no combo counterpart are dropped: a state of Super plus Caps Lock (64 | 2) yields
// kModCmd alone.
uint32_t ksComboModifiers(uint16_t state) {
  uint32_t m = 0;
  if (state & XCB_MOD_MASK_4) m |= kModCmd;
  if (state & XCB_MOD_MASK_1) m |= kModOpt;
  if (state & XCB_MOD_MASK_CONTROL) m |= kModCtrl;
  if (state & XCB_MOD_MASK_SHIFT) m |= kModShift;
  return m;
}

X11Hotkeys::X11Hotkeys(X11& x) : x_(x), syms_(xcb_key_symbols_alloc(x.c)) {
  handler_ = x_.onEvent([this](xcb_generic_event_t* ev) { return onEvent(ev); });
}

X11Hotkeys::~X11Hotkeys() {
  // The handler captures this, so it goes before the state it uses.
  x_.removeHandler(handler_);
  for (auto& [id, grabs] : grabs_) ungrab(grabs);
  xcb_key_symbols_free(syms_);
}

// Caps Lock, Num Lock and Scroll Lock must not stop a hotkey: every combination of the lock
// modifiers the keyboard has is grabbed too.
std::vector<uint16_t> X11Hotkeys::lockVariants() {
  uint16_t locks[3] = {XCB_MOD_MASK_LOCK, 0, 0};
  auto* mm = xcb_get_modifier_mapping_reply(x_.c, xcb_get_modifier_mapping(x_.c), nullptr);
  if (mm) {
    xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(mm);
    xcb_keycode_t* num = xcb_key_symbols_get_keycode(syms_, 0xff7f);     // Num_Lock
    xcb_keycode_t* scroll = xcb_key_symbols_get_keycode(syms_, 0xff14);  // Scroll_Lock
    // The reply holds eight rows of keycodes_per_modifier codes, and the row number is the
    // modifier's bit: Num Lock found in row 4 gives 1 << 4 = 16, which is Mod2. Unused slots hold
    // 0.
    for (int mod = 0; mod < 8; ++mod) {
      for (int k = 0; k < mm->keycodes_per_modifier; ++k) {
        xcb_keycode_t code = codes[mod * mm->keycodes_per_modifier + k];
        if (!code) continue;
        if (num && code == num[0]) locks[1] = static_cast<uint16_t>(1 << mod);
        if (scroll && code == scroll[0]) locks[2] = static_cast<uint16_t>(1 << mod);
      }
    }
    free(num);
    free(scroll);
    free(mm);
  }
  std::vector<uint16_t> out;
  // Each bit of the counter picks one entry of locks, and a subset naming an absent lock is
  // skipped. With Caps Lock at 2, Num Lock at 16 and no Scroll Lock the result is 0, 2, 16 and 18.
  // The empty subset is included, so the plain combo is grabbed too.
  for (int bits = 0; bits < 8; ++bits) {
    uint16_t m = 0;
    bool ok = true;
    for (int i = 0; i < 3; ++i) {
      if (bits & (1 << i)) {
        if (!locks[i]) ok = false;
        m |= locks[i];
      }
    }
    if (ok) out.push_back(m);
  }
  return out;
}

int X11Hotkeys::add(uint32_t id, uint32_t key, uint32_t mods) {
  // Releasing the id's earlier grabs first keeps them from counting as a conflict in the search
  // below.
  remove(id);
  uint32_t sym = ksKeysymForKey(key);
  if (!sym) return -1;
  xcb_keycode_t* codes = xcb_key_symbols_get_keycode(syms_, sym);
  if (!codes || !codes[0]) {
    free(codes);
    return -1;
  }
  xcb_keycode_t keycode = codes[0];
  free(codes);
  uint16_t base = ksX11Modifiers(mods);
  // The server lets one client grab a combo twice (the second grab replaces the first); a
  // combo is held by its first registration, as when another client holds it.
  for (auto& [other, held] : grabs_) {
    for (const Grab& g : held) {
      // Every registration includes the variant without locks, so comparing with base alone finds
      // a duplicate.
      if (g.keycode == keycode && g.mods == base) return XCB_ACCESS;
    }
  }
  std::vector<Grab> grabs;
  std::vector<xcb_void_cookie_t> cookies;
  for (uint16_t lock : lockVariants()) {
    grabs.push_back({keycode, static_cast<uint16_t>(base | lock)});
    cookies.push_back(xcb_grab_key_checked(x_.c, 1, x_.root, base | lock, keycode,
                                           XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
  }
  int status = 0;
  // All grabs are sent before the first check waits for the server. The loop goes on after a
  // failure so that each error is collected and freed; the first one becomes the result.
  for (auto& ck : cookies) {
    if (xcb_generic_error_t* err = xcb_request_check(x_.c, ck)) {
      if (!status) status = err->error_code;  // 10: BadAccess, another client holds it
      free(err);
    }
  }
  if (status) {
    // Some variants may have succeeded, and a combo is held either completely or not at all.
    ungrab(grabs);
    return status;
  }
  grabs_[id] = std::move(grabs);
  combos_[id] = {key, mods};
  return 0;
}

void X11Hotkeys::ungrab(const std::vector<Grab>& grabs) {
  for (const Grab& g : grabs) xcb_ungrab_key(x_.c, g.keycode, x_.root, g.mods);
  xcb_flush(x_.c);
}

void X11Hotkeys::remove(uint32_t id) {
  combos_.erase(id);
  auto it = grabs_.find(id);
  if (it == grabs_.end()) return;
  ungrab(it->second);
  grabs_.erase(it);
}

bool X11Hotkeys::onEvent(xcb_generic_event_t* ev) {
  if ((ev->response_type & 0x7f) == XCB_MAPPING_NOTIFY) {
    // A new layout may put a combo's key on another key code: grab the keys again.
    auto* mn = reinterpret_cast<xcb_mapping_notify_event_t*>(ev);
    if (mn->request == XCB_MAPPING_POINTER) return false;
    xcb_refresh_keyboard_mapping(syms_, mn);
    // add() erases and inserts in combos_, so the loop walks a copy.
    auto combos = combos_;
    for (auto& [id, combo] : combos) {
      if (int status = add(id, combo.first, combo.second); status != 0) {
        std::fprintf(stderr, "kestrun: could not register %s (%d)\n",
                     comboString(combo.first, combo.second, false).c_str(), status);
      }
    }
    return false;
  }
  if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) return false;
  auto* kp = reinterpret_cast<xcb_key_press_event_t*>(ev);
  if (kp->event != x_.root) return false;
  const uint16_t relevant =
      XCB_MOD_MASK_4 | XCB_MOD_MASK_1 | XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT;
  for (auto& [id, grabs] : grabs_) {
    for (const Grab& g : grabs) {
      // Lock and pointer button bits in the state are masked out on both sides before comparing.
      if (g.keycode == kp->detail && (g.mods & relevant) == (kp->state & relevant)) {
        uint32_t hit = id;  // the handler may re-register and change grabs_
        if (onPressed) onPressed(hit);
        return true;
      }
    }
  }
  return false;
}
