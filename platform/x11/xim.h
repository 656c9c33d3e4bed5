// Input methods through XIM: the panel's input context, with composition drawn by kestrun
// itself (pre-edit callbacks) and the candidate window placed at the field's caret.
#pragma once

#include <xcb/xcb.h>

#include <cstdint>
#include <functional>
#include <string>

#include "platform/x11/conn.h"

struct _xcb_xim_t;

class X11InputMethod {
 public:
  /// Connects to the input method XMODIFIERS names ("@im=<name>"), now or when it starts.
  X11InputMethod(X11& x, xcb_window_t window);
  ~X11InputMethod();
  X11InputMethod(const X11InputMethod&) = delete;
  X11InputMethod& operator=(const X11InputMethod&) = delete;

  /// True when XMODIFIERS names an input method.
  static bool configured();
  /// True once the input context exists: key presses then go through `forward`.
  bool ready() const { return ic_ != 0; }
  /// True while the input method shows a pre-edit.
  bool composing() const { return !preedit_.empty(); }
  /// Hands a key press or release to the input method; keys it does not want come back
  /// through `onUnhandled`.
  void forward(xcb_key_press_event_t* ev);
  void focus(bool in);
  /// Where the candidate window goes: the caret's bottom-left, in window pixels.
  void setSpot(int16_t x, int16_t y);
  /// Drops any composition (when the panel hides).
  void reset();

  std::function<void(xcb_key_press_event_t*)> onUnhandled;
  std::function<void(const std::string& text, int caretUtf16)> onPreedit;
  std::function<void(const std::string& text)> onCommit;

 private:
  bool filter(xcb_generic_event_t* ev);
  void createContext();
  void preeditDraw(uint32_t caret, uint32_t first, uint32_t length, bool noText,
                   const std::string& text);
  void preeditDone();
  std::string decode(const char* s, size_t n) const;
  friend struct XimCallbacks;

  X11& x_;
  xcb_window_t win_;
  int handler_ = 0;
  _xcb_xim_t* im_ = nullptr;
  uint16_t ic_ = 0;
  uint32_t style_ = 0;
  bool focused_ = false;
  int16_t spotX_ = 0, spotY_ = 0;
  std::u32string preedit_;  ///< in characters, as the protocol counts
};
