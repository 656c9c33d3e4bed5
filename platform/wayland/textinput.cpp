/*
 * Speaks the text-input protocol for one surface at a time and turns UTF-8 byte offsets into
 * UTF-16 units. The listener functions forward each event to the object given as their data
 * pointer. Text input is on while the surface from setSurface is also the one last entered,
 * whichever came first. Outgoing state is stored by the setters and compared with the last sent
 * copy, so sendState commits only differences. Incoming events gather in pending_ until done
 * passes them to onUpdate as one update.
 */
#include "platform/wayland/textinput.h"

#include <algorithm>
#include <cstring>
#include <tuple>

#include "text-input-unstable-v3-client.h"

namespace {

bool continuation(unsigned char c) {
  return (c & 0xC0) == 0x80;
}

// A byte offset moved back to the start of the character it falls in.
int charStart(const std::string& t, int at) {
  // Clamping first makes negative and oversized offsets usable; the text's end counts as a
  // character start. In "aé" (3 bytes) offset 2 falls inside the é and becomes 1.
  at = std::clamp(at, 0, static_cast<int>(t.size()));
  while (at > 0 && at < static_cast<int>(t.size()) &&
         continuation(static_cast<unsigned char>(t[static_cast<size_t>(at)]))) {
    --at;
  }
  return at;
}

WaylandTextInput* self(void* data) {
  return static_cast<WaylandTextInput*>(data);
}

void onEnter(void* d, zwp_text_input_v3*, wl_surface* s) {
  self(d)->entered(s);
}
void onLeave(void* d, zwp_text_input_v3*, wl_surface* s) {
  self(d)->left(s);
}
void onPreedit(void* d, zwp_text_input_v3*, const char* text, int32_t begin, int32_t end) {
  self(d)->preedit(text, begin, end);
}
void onCommit(void* d, zwp_text_input_v3*, const char* text) {
  self(d)->committed(text);
}
void onDelete(void* d, zwp_text_input_v3*, uint32_t before, uint32_t after) {
  self(d)->deleted(before, after);
}
void onDone(void* d, zwp_text_input_v3*, uint32_t serial) {
  self(d)->done(serial);
}
// The entries are positional and must keep the order of the protocol's events.
const zwp_text_input_v3_listener kInput = {onEnter, onLeave, onPreedit, onCommit, onDelete, onDone};

void onGlobal(void* d, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  self(d)->global(reg, name, iface, version);
}
void onGlobalRemove(void*, wl_registry*, uint32_t) {}
const wl_registry_listener kRegistry = {onGlobal, onGlobalRemove};

}  // namespace

int ksUtf16Offset(const std::string& text, int bytes) {
  bytes = charStart(text, bytes);
  int units = 0;
  for (int i = 0; i < bytes;) {
    const unsigned char c = static_cast<unsigned char>(text[static_cast<size_t>(i)]);
    // The lead byte gives the length, and a four-byte character takes a surrogate pair. For "a€😀"
    // offset 8 gives 1 + 1 + 2 = 4 units.
    int len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len;
  }
  return units;
}

std::pair<int64_t, int64_t> ksImDeleteRange(const ImSurrounding& s, uint32_t before,
                                            uint32_t after) {
  const int size = static_cast<int>(s.text.size());
  const int cursor = charStart(s.text, s.cursor);
  // Capping before at the text's size keeps a huge count from turning negative in the cast;
  // charStart raises a start below zero to 0.
  const int from = charStart(s.text, cursor - static_cast<int>(std::min<uint32_t>(before, size)));
  // Added in 64 bits, so a large after cannot overflow before it is capped.
  int to = std::min<int64_t>(static_cast<int64_t>(cursor) + after, size);
  // The end moves forward to the end of the character it falls in.
  while (to < size && continuation(static_cast<unsigned char>(s.text[static_cast<size_t>(to)]))) {
    ++to;
  }
  // With "aé😀", the caret at byte 3 and one byte each way, from is 1 and to grows from 4 to 7:
  // units 1 to 4, so the result is (1, 3).
  const int a = ksUtf16Offset(s.text, from);
  const int b = ksUtf16Offset(s.text, to);
  return {a, b - a};
}

WaylandTextInput::WaylandTextInput(Wl& wl) : wl_(wl) {
  registry_ = wl_display_get_registry(wl_.display);
  wl_registry_add_listener(registry_, &kRegistry, this);
  // The registry's answers arrive through global() here, which sets manager_ before it is tested.
  wl_.roundtrip();
  // Otherwise input_ stays null and enable() does nothing, so no request is made on a null object.
  if (manager_ && wl_.seat) {
    input_ = zwp_text_input_manager_v3_get_text_input(manager_, wl_.seat);
    zwp_text_input_v3_add_listener(input_, &kInput, this);
  }
}

WaylandTextInput::~WaylandTextInput() {
  if (input_) zwp_text_input_v3_destroy(input_);
  if (manager_) zwp_text_input_manager_v3_destroy(manager_);
  if (registry_) wl_registry_destroy(registry_);
}

void WaylandTextInput::global(wl_registry* reg, uint32_t name, const char* iface, uint32_t) {
  if (!manager_ && std::strcmp(iface, zwp_text_input_manager_v3_interface.name) == 0) {
    manager_ = static_cast<zwp_text_input_manager_v3*>(
        wl_registry_bind(reg, name, &zwp_text_input_manager_v3_interface, 1));
  }
}

void WaylandTextInput::setSurface(wl_surface* s) {
  if (s == surface_) return;
  // The surface is about to go (or another replaces it): input methods stop with it.
  if (enabled_) disable();
  surface_ = s;
  // The enter event may have come before the surface was set and is not repeated, so the
  // remembered focus decides.
  if (surface_ && focus_ == surface_) enable();
}

void WaylandTextInput::entered(wl_surface* s) {
  focus_ = s;
  if (s && s == surface_) enable();
}

void WaylandTextInput::left(wl_surface* s) {
  if (s == focus_) focus_ = nullptr;
  if (enabled_ && s == surface_) disable();
}

void WaylandTextInput::enable() {
  if (!input_ || enabled_) return;
  enabled_ = true;
  zwp_text_input_v3_enable(input_);
  // Enabling resets the state on the compositor's side: everything goes again.
  sendState(true);
}

void WaylandTextInput::disable() {
  if (!input_ || !enabled_) return;
  enabled_ = false;
  zwp_text_input_v3_disable(input_);
  zwp_text_input_v3_commit(input_);
  ++commits_;
  // Events gathered without their done must not leak into the next session. preeditShown_ stays,
  // so the first done after enabling again still clears a pre-edit left showing.
  pending_ = {};
  pendingAny_ = false;
  wl_display_flush(wl_.display);
}

void WaylandTextInput::setSurrounding(const ImSurrounding& s) {
  surrounding_ = s;
  if (surrounding_.secure) {
    // What is typed into a secret field is not handed to the input method.
    surrounding_.text.clear();
    surrounding_.cursor = surrounding_.anchor = 0;
  }
  surrounding_.cursor = charStart(surrounding_.text, surrounding_.cursor);
  surrounding_.anchor = charStart(surrounding_.text, surrounding_.anchor);
  // While disabled the values are only stored; enable() sends them later.
  if (enabled_) sendState(false);
}

void WaylandTextInput::setCursorRect(int x, int y, int w, int h) {
  rect_[0] = x;
  rect_[1] = y;
  rect_[2] = w;
  rect_[3] = h;
  if (enabled_) sendState(false);
}

// Needs input_, which enabled_ guarantees. The requests take effect together at the single commit.
void WaylandTextInput::sendState(bool force) {
  bool changed = false;
  if (force || !sentContent_ || sentSecure_ != surrounding_.secure) {
    const uint32_t hint = surrounding_.secure ? ZWP_TEXT_INPUT_V3_CONTENT_HINT_HIDDEN_TEXT |
                                                    ZWP_TEXT_INPUT_V3_CONTENT_HINT_SENSITIVE_DATA
                                              : ZWP_TEXT_INPUT_V3_CONTENT_HINT_NONE;
    zwp_text_input_v3_set_content_type(input_, hint,
                                       surrounding_.secure
                                           ? ZWP_TEXT_INPUT_V3_CONTENT_PURPOSE_PASSWORD
                                           : ZWP_TEXT_INPUT_V3_CONTENT_PURPOSE_NORMAL);
    sentContent_ = true;
    sentSecure_ = surrounding_.secure;
    changed = true;
  }
  if (force || !(surrounding_ == sent_)) {
    zwp_text_input_v3_set_surrounding_text(input_, surrounding_.text.c_str(), surrounding_.cursor,
                                           surrounding_.anchor);
    zwp_text_input_v3_set_text_change_cause(
        input_, fromInputMethod_ || force ? ZWP_TEXT_INPUT_V3_CHANGE_CAUSE_INPUT_METHOD
                                          : ZWP_TEXT_INPUT_V3_CHANGE_CAUSE_OTHER);
    // The flag covers one text change; the next is reported as another cause unless done sets it
    // again.
    fromInputMethod_ = false;
    sent_ = surrounding_;
    changed = true;
  }
  if (force || !std::equal(rect_, rect_ + 4, sentRect_)) {
    zwp_text_input_v3_set_cursor_rectangle(input_, rect_[0], rect_[1], rect_[2], rect_[3]);
    std::copy(rect_, rect_ + 4, sentRect_);
    changed = true;
  }
  if (!changed) return;
  zwp_text_input_v3_commit(input_);
  ++commits_;
  wl_display_flush(wl_.display);
}

void WaylandTextInput::preedit(const char* text, int32_t begin, int32_t) {
  pending_.preedit = text ? text : "";
  pending_.preeditCursor = begin;
  pendingAny_ = true;
}

void WaylandTextInput::committed(const char* text) {
  // A null text still counts as a commit, of an empty string.
  pending_.commit = text ? text : "";
  pendingAny_ = true;
}

void WaylandTextInput::deleted(uint32_t before, uint32_t after) {
  pending_.deleteSurrounding = true;
  pending_.before = before;
  pending_.after = after;
  pendingAny_ = true;
}

void WaylandTextInput::done(uint32_t) {
  // Each done replaces the pre-edit: one that is not repeated goes away.
  ImUpdate u = std::move(pending_);
  // Moving leaves the plain fields and the engaged optional as they were, so without this reset
  // the next done would repeat the deletion.
  pending_ = {};
  // A done without events still matters while a pre-edit is shown, since it must be cleared.
  const bool any = pendingAny_ || preeditShown_;
  pendingAny_ = false;
  if (!enabled_ || !any) return;
  // Read before the next line overwrites it with the new pre-edit's state.
  u.clearPreedit = preeditShown_;
  preeditShown_ = !u.preedit.empty();
  if (u.deleteSurrounding) {
    // Around the caret of the text the input method was last told of.
    std::tie(u.deleteAt, u.deleteLength) = ksImDeleteRange(sent_, u.before, u.after);
  }
  // Set before the callback, so a setSurrounding made from within it already reports the right
  // cause.
  fromInputMethod_ = u.deleteSurrounding || u.commit.has_value();
  if (onUpdate) onUpdate(u);
}
