// Input methods on the panel through the compositor's text-input protocol: enabled while the
// panel's surface has the keyboard, it tells the input method the query field's text, caret
// and caret rectangle, and hands its pre-edit, committed text and deletions to the panel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "platform/wayland/conn.h"

struct zwp_text_input_manager_v3;
struct zwp_text_input_v3;

/// The field's text as an input method sees it: UTF-8, the caret and the selection's other end
/// as byte offsets into it.
struct ImSurrounding {
  std::string text;
  int cursor = 0, anchor = 0;
  bool secure = false;
  bool operator==(const ImSurrounding&) const = default;
};

/// What one `done` of the compositor asks for, in the order it is applied: the pre-edit shown
/// so far goes, the text around the caret is deleted, the committed text goes in, and the new
/// pre-edit (if any) is shown.
struct ImUpdate {
  bool clearPreedit = false;  ///< a pre-edit is shown and goes first
  bool deleteSurrounding = false;
  uint32_t before = 0, after = 0;          ///< bytes before and after the caret
  int64_t deleteAt = 0, deleteLength = 0;  ///< the same in UTF-16 units of the field's text
  std::optional<std::string> commit;
  std::string preedit;    ///< empty: none
  int preeditCursor = 0;  ///< bytes into the pre-edit (-1: hide the caret)
};

/// The range to delete for `before` and `after` bytes around the caret of `s`, as (start,
/// length) in UTF-16 units of its text; clamped to the text and never splitting a character.
std::pair<int64_t, int64_t> ksImDeleteRange(const ImSurrounding& s, uint32_t before,
                                            uint32_t after);

/// A byte offset into UTF-8 text as UTF-16 units (clamped to the text).
int ksUtf16Offset(const std::string& text, int bytes);

class WaylandTextInput {
 public:
  explicit WaylandTextInput(Wl& wl);
  ~WaylandTextInput();
  WaylandTextInput(const WaylandTextInput&) = delete;
  WaylandTextInput& operator=(const WaylandTextInput&) = delete;

  /// False when the compositor offers no text-input protocol.
  bool available() const { return input_ != nullptr; }
  /// The panel's surface while it is shown (null when hidden): text input is enabled while
  /// this surface has the keyboard.
  void setSurface(wl_surface* s);
  /// The field's text and caret, and the caret's rectangle in surface coordinates; sent to
  /// the compositor when they changed while enabled.
  void setSurrounding(const ImSurrounding& s);
  void setCursorRect(int x, int y, int w, int h);

  /// Set by the panel: applies an update from the input method.
  std::function<void(const ImUpdate&)> onUpdate;

  // Protocol events (public for the listeners).
  void entered(wl_surface* s);
  void left(wl_surface* s);
  void preedit(const char* text, int32_t begin, int32_t end);
  void committed(const char* text);
  void deleted(uint32_t before, uint32_t after);
  void done(uint32_t serial);
  void global(wl_registry* reg, uint32_t name, const char* iface, uint32_t version);

 private:
  void enable();
  void disable();
  void sendState(bool force);

  Wl& wl_;
  wl_registry* registry_ = nullptr;
  zwp_text_input_manager_v3* manager_ = nullptr;
  zwp_text_input_v3* input_ = nullptr;
  wl_surface* surface_ = nullptr;  ///< the panel's surface
  wl_surface* focus_ = nullptr;    ///< the surface the compositor says has text-input focus
  bool enabled_ = false;
  uint32_t commits_ = 0;  ///< commit requests sent (the serial the compositor echoes)
  ImSurrounding surrounding_, sent_;
  int rect_[4] = {0, 0, 0, 0}, sentRect_[4] = {-1, -1, -1, -1};
  bool sentContent_ = false, sentSecure_ = false;
  ImUpdate pending_;
  bool pendingAny_ = false;
  bool preeditShown_ = false;
  bool fromInputMethod_ = false;  ///< the next text change is the input method's doing
};
