// Global hotkeys on X11: key grabs on the root window.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <map>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "platform/x11/conn.h"

/// The X modifier mask of a combo's modifier mask (cmd = Super, opt = Alt).
uint16_t ksX11Modifiers(uint32_t mods);

/// A combo's modifier mask from an X event state.
uint32_t ksComboModifiers(uint16_t state);

class X11Hotkeys : public HotkeyService {
 public:
  explicit X11Hotkeys(X11& x);
  ~X11Hotkeys() override;
  int add(uint32_t id, uint32_t key, uint32_t mods) override;
  void remove(uint32_t id) override;

 private:
  struct Grab {
    xcb_keycode_t keycode;
    uint16_t mods;
  };
  bool onEvent(xcb_generic_event_t* ev);
  std::vector<uint16_t> lockVariants();
  void ungrab(const std::vector<Grab>& grabs);

  X11& x_;
  int handler_ = 0;
  xcb_key_symbols_t* syms_;
  std::map<uint32_t, std::vector<Grab>> grabs_;
  std::map<uint32_t, std::pair<uint32_t, uint32_t>> combos_;  ///< id → (key code, mods)
};
