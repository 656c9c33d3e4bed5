/*
 * Speaks XIM through xcb-imdkit for one window. The constructor opens the connection, `opened`
 * asks for the styles, `stylesKnown` picks one, and `createContext` requests a context whose id
 * `contextCreated` stores in ic_; until then `forward` does nothing. X events pass through
 * `filter`, where the library may turn them into calls on XimCallbacks, which lead to the object's
 * members and its on* hooks. Focus and caret spot are remembered in members too, so a context made
 * later can start from them. The composition lives in preedit_, changed by preeditDraw and
 * preeditDone.
 */
#include "platform/x11/xim.h"

#include <unicode/unistr.h>
#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imclient.h>

#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

std::u32string toU32(const std::string& s) {
  icu::UnicodeString u = icu::UnicodeString::fromUTF8(s);
  // Sized by code points, not by UTF-16 units, so the conversion fills the string exactly and
  // leaves no trailing zeros.
  std::u32string out(static_cast<size_t>(u.countChar32()), U'\0');
  UErrorCode err = U_ZERO_ERROR;
  u.toUTF32(reinterpret_cast<UChar32*>(out.data()), static_cast<int32_t>(out.size()), err);
  return out;
}

std::string toU8(const std::u32string& s) {
  std::string out;
  icu::UnicodeString::fromUTF32(reinterpret_cast<const UChar32*>(s.data()),
                                static_cast<int32_t>(s.size()))
      .toUTF8String(out);
  return out;
}

// UTF-16 code units in the first n characters.
int utf16Units(const std::u32string& s, size_t n) {
  int units = 0;
  // A character above U+FFFF takes a surrogate pair: with U+1F600 followed by "a", n = 2 gives 3
  // units. An n past the end counts the whole string.
  for (size_t i = 0; i < n && i < s.size(); ++i) units += s[i] >= 0x10000 ? 2 : 1;
  return units;
}

// Styles in order of preference: composition drawn in the field, else drawn by the input
// method at the caret, else none shown.
constexpr uint32_t kStyles[] = {
    XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing, XCB_IM_PreeditCallbacks | XCB_IM_StatusNone,
    XCB_IM_PreeditPosition | XCB_IM_StatusNothing,  XCB_IM_PreeditPosition | XCB_IM_StatusNone,
    XCB_IM_PreeditNothing | XCB_IM_StatusNothing,   XCB_IM_PreeditNone | XCB_IM_StatusNone,
};

}  // namespace

// The library takes plain function pointers, so these static functions get the X11InputMethod back
// from the user-data pointer. The class names this struct a friend, which lets them reach its
// private members.
struct XimCallbacks {
  static X11InputMethod* self(void* p) { return static_cast<X11InputMethod*>(p); }

  static void forwardEvent(xcb_xim_t*, xcb_xic_t, xcb_key_press_event_t* ev, void* p) {
    // The mask removes the bit that marks an event sent by another client, so a returned key press
    // is recognised either way. Key releases that come back are dropped here.
    if ((ev->response_type & 0x7f) == XCB_KEY_PRESS && self(p)->onUnhandled) {
      self(p)->onUnhandled(ev);
    }
  }

  static void commitString(xcb_xim_t*, xcb_xic_t, uint32_t flag, char* str, uint32_t length,
                           uint32_t*, size_t, void* p) {
    if (!(flag & XCB_XIM_LOOKUP_CHARS) || length == 0) return;
    std::string text = self(p)->decode(str, length);
    if (!text.empty() && self(p)->onCommit) self(p)->onCommit(text);
  }

  static void preeditDraw(xcb_xim_t*, xcb_xic_t, xcb_im_preedit_draw_fr_t* f, void* p) {
    std::string text = self(p)->decode(reinterpret_cast<const char*>(f->preedit_string),
                                       f->length_of_preedit_string);
    self(p)->preeditDraw(f->caret, f->chg_first, f->chg_length, f->status & 1, text);
  }

  static void preeditDone(xcb_xim_t*, xcb_xic_t, void* p) { self(p)->preeditDone(); }

  static void disconnected(xcb_xim_t*, void* p) {
    // The context ended with the connection, so its id is only forgotten: ready() turns false and
    // `forward` stops sending. Clearing the pre-edit then keeps the field from showing a
    // composition nobody will finish.
    self(p)->ic_ = 0;
    self(p)->preeditDone();
  }

  static void opened(xcb_xim_t* im, void* p) {
    // Ask which styles the input method offers, then make the context.
    bool asked = xcb_xim_get_im_values(im, stylesKnown, p, XCB_XIM_XNQueryInputStyle, nullptr);
    if (!asked) self(p)->createContext();
  }

  static void stylesKnown(xcb_xim_t*, xcb_im_get_im_values_reply_fr_t* reply, void* p) {
    std::vector<uint32_t> offered;
    if (reply && reply->im_attribute_returned.size > 0) {
      const auto& attr = reply->im_attribute_returned.items[0];
      if (attr.value_length >= 4) {
        uint16_t count;
        std::memcpy(&count, attr.value, 2);
        // The list is a 2-byte count, 2 bytes of padding, then 4 bytes per style. The length test
        // guards against a count larger than the data: with 12 bytes and a count of 5, i = 1 needs
        // 12 and is read, i = 2 needs 16 and ends the loop.
        for (uint16_t i = 0; i < count && 4u + 4u * (i + 1u) <= attr.value_length; ++i) {
          uint32_t s;
          std::memcpy(&s, attr.value + 4 + 4 * i, 4);
          offered.push_back(s);
        }
      }
    }
    // The first choice stands when the input method offered none of the known styles or sent no
    // list.
    self(p)->style_ = kStyles[0];
    for (uint32_t want : kStyles) {
      bool has = false;
      for (uint32_t s : offered) has = has || s == want;
      if (has) {
        self(p)->style_ = want;
        break;
      }
    }
    self(p)->createContext();
  }

  static void contextCreated(xcb_xim_t* im, xcb_xic_t ic, void* p) {
    self(p)->ic_ = ic;
    // Focus may have been given while there was no context to tell, so it is passed on now.
    if (self(p)->focused_) xcb_xim_set_ic_focus(im, ic);
    xcb_flush(self(p)->x_.c);
  }
};

bool X11InputMethod::configured() {
  const char* m = std::getenv("XMODIFIERS");
  return m && std::strstr(m, "@im=") && !std::strstr(m, "@im=none");
}

X11InputMethod::X11InputMethod(X11& x, xcb_window_t window) : x_(x), win_(window) {
  if (!configured()) return;
  xcb_compound_text_init();
  im_ = xcb_xim_create(x_.c, x_.screenNumber, std::getenv("XMODIFIERS"));
  if (!im_) return;
  xcb_xim_set_use_utf8_string(im_, true);
  static const xcb_xim_im_callback callbacks = [] {
    xcb_xim_im_callback c{};
    c.forward_event = XimCallbacks::forwardEvent;
    c.commit_string = XimCallbacks::commitString;
    c.preedit_draw = XimCallbacks::preeditDraw;
    c.preedit_done = XimCallbacks::preeditDone;
    c.disconnected = XimCallbacks::disconnected;
    return c;
  }();
  xcb_xim_set_im_callback(im_, &callbacks, this);
  handler_ = x_.onEvent([this](xcb_generic_event_t* ev) { return filter(ev); });
  // Connects now when the input method runs, else as soon as it announces itself.
  xcb_xim_open(im_, XimCallbacks::opened, true, this);
  xcb_flush(x_.c);
}

X11InputMethod::~X11InputMethod() {
  if (!im_) return;
  // The handler goes first, because `filter` uses im_ and must not run once that is destroyed.
  x_.removeHandler(handler_);
  xcb_xim_close(im_);
  xcb_xim_destroy(im_);
}

bool X11InputMethod::filter(xcb_generic_event_t* ev) {
  bool mine = xcb_xim_filter_event(im_, ev);
  // Filtering can queue requests of its own, such as the next step of the handshake; without a
  // flush they could wait in the output buffer.
  if (mine) xcb_flush(x_.c);
  return mine;
}

void X11InputMethod::createContext() {
  xcb_point_t spot{spotX_, spotY_};
  xcb_xim_nested_list preedit =
      xcb_xim_create_nested_list(im_, XCB_XIM_XNSpotLocation, &spot, nullptr);
  xcb_xim_create_ic(im_, XimCallbacks::contextCreated, this, XCB_XIM_XNInputStyle, &style_,
                    XCB_XIM_XNClientWindow, &win_, XCB_XIM_XNFocusWindow, &win_,
                    XCB_XIM_XNPreeditAttributes, &preedit, nullptr);
  // The nested list's buffer belongs to the caller and is needed only while the request is built.
  free(preedit.data);
  xcb_flush(x_.c);
}

std::string X11InputMethod::decode(const char* s, size_t n) const {
  if (!s || n == 0) return "";
  // Text arrives either as UTF-8, which is copied as it is, or as compound text, which has to be
  // converted; a failed conversion gives an empty string.
  if (xcb_xim_get_encoding(im_) == XCB_XIM_UTF8_STRING) return std::string(s, n);
  size_t outLen = 0;
  char* utf8 = xcb_compound_text_to_utf8(s, n, &outLen);
  std::string out = utf8 ? std::string(utf8, outLen) : "";
  free(utf8);
  return out;
}

void X11InputMethod::forward(xcb_key_press_event_t* ev) {
  if (!ic_) return;
  xcb_xim_forward_event(im_, ic_, ev);
  xcb_flush(x_.c);
}

void X11InputMethod::focus(bool in) {
  focused_ = in;
  if (!ic_) return;
  if (in) {
    xcb_xim_set_ic_focus(im_, ic_);
  } else {
    xcb_xim_unset_ic_focus(im_, ic_);
  }
  xcb_flush(x_.c);
}

void X11InputMethod::setSpot(int16_t x, int16_t y) {
  // An unchanged spot costs no request. Without a context the new spot is only stored, for
  // createContext to send.
  if (x == spotX_ && y == spotY_) return;
  spotX_ = x;
  spotY_ = y;
  if (!ic_) return;
  xcb_point_t spot{x, y};
  xcb_xim_nested_list preedit =
      xcb_xim_create_nested_list(im_, XCB_XIM_XNSpotLocation, &spot, nullptr);
  xcb_xim_set_ic_values(im_, ic_, nullptr, nullptr, XCB_XIM_XNPreeditAttributes, &preedit, nullptr);
  free(preedit.data);
  xcb_flush(x_.c);
}

void X11InputMethod::reset() {
  if (ic_) {
    xcb_xim_reset_ic(im_, ic_, nullptr, nullptr);
    xcb_flush(x_.c);
  }
  // The local text is cleared at once, without waiting for the input method to answer the reset.
  preeditDone();
}

void X11InputMethod::preeditDraw(uint32_t caret, uint32_t first, uint32_t length, bool noText,
                                 const std::string& text) {
  // The change replaces `length` characters from `first` with the new text.
  if (first > preedit_.size()) first = static_cast<uint32_t>(preedit_.size());
  // Clamping keeps the range inside the text: with "abc", first = 1 and length = 5, length becomes
  // 2, and the new text "X" gives "aX".
  length = std::min<uint32_t>(length, static_cast<uint32_t>(preedit_.size() - first));
  preedit_.replace(first, length, noText ? std::u32string() : toU32(text));
  if (onPreedit) onPreedit(toU8(preedit_), utf16Units(preedit_, caret));
}

void X11InputMethod::preeditDone() {
  // With nothing composed the hook is not called, so a repeated end of composition tells the field
  // nothing twice.
  if (preedit_.empty()) return;
  preedit_.clear();
  if (onPreedit) onPreedit("", 0);
}
