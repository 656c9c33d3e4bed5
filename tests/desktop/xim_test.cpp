// Typing through an input method: a small XIM server in the test process composes letters
// into full-width forms, commits them on Return, drops them on Escape and hands every other
// key back. The launcher shows the composition as marked text and types what is committed.
#include <gtest/gtest.h>
#include <poll.h>
#include <xcb-imdkit/encoding.h>
#include <xcb-imdkit/imdkit.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "harness/sandbox.h"
#include "harness/xvfb.h"

namespace {

// Runs an XIM server on its own X connection and thread, and a test that types through it into the
// launcher. The constructor registers the server and starts the thread last; run() feeds events to
// the library, which reaches key() through callback(), and key() answers with preedit, commit or
// forwarded events. Focus and caret spot are written on that thread with m_ held and read by the
// test through focused() and spot(). As the library calls back inside the locked section,
// callback(), key() and send() must not take m_ themselves.
class FakeInputMethod {
 public:
  explicit FakeInputMethod(const std::string& display) {
    c_ = xcb_connect(display.c_str(), &screen_);
    if (xcb_connection_has_error(c_)) return;
    xcb_screen_t* s = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    win_ = xcb_generate_id(c_);
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, win_, s->root, 0, 0, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, s->root_visual, 0, nullptr);
    syms_ = xcb_key_symbols_alloc(c_);
    xcb_compound_text_init();
    // Preedit callbacks come first: this style has the client draw the composition itself, from
    // what send() passes it.
    static uint32_t styles[] = {XCB_IM_PreeditCallbacks | XCB_IM_StatusNothing,
                                XCB_IM_PreeditPosition | XCB_IM_StatusNothing};
    static xcb_im_styles_t styleList = {2, styles};
    static char ctext[] = "COMPOUND_TEXT";
    static xcb_im_encoding_t encs[] = {ctext};
    static xcb_im_encodings_t encodings = {1, encs};
    // Empty lists for both the on and the off keys: no key press is needed to switch composing on.
    static xcb_im_trigger_keys_t none = {0, nullptr};
    im_ = xcb_im_create(c_, screen_, win_, "kstest", XCB_IM_ALL_LOCALES, &styleList, &none, &none,
                        &encodings, 0, &FakeInputMethod::callback, this);
    // Any early return leaves ok_ false and the thread unstarted; the destructor copes with both.
    if (!im_ || !xcb_im_open_im(im_)) return;
    xcb_flush(c_);
    ok_ = true;
    // Started last, since run() uses the connection, the key symbols and im_ without checking
    // them.
    thread_ = std::thread([this] { run(); });
  }

  ~FakeInputMethod() {
    // The thread has to be gone before im_ and the connection are freed, as it uses both. It
    // notices the flag within about 50 ms, the poll timeout in run().
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (im_) {
      xcb_im_close_im(im_);
      xcb_im_destroy(im_);
    }
    if (syms_) xcb_key_symbols_free(syms_);
    xcb_disconnect(c_);
  }

  bool ok() const { return ok_; }
  bool focused() {
    std::lock_guard<std::mutex> l(m_);
    return focused_;
  }
  std::pair<int, int> spot() {
    std::lock_guard<std::mutex> l(m_);
    return spot_;
  }

 private:
  void run() {
    pollfd p{xcb_get_file_descriptor(c_), POLLIN, 0};
    while (!stop_ && !xcb_connection_has_error(c_)) {
      // Empties the queue before polling: events xcb has already read from the socket would not
      // make the descriptor readable again. The lock is taken per event, so the test thread can
      // read the state in between.
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        std::lock_guard<std::mutex> l(m_);
        xcb_im_filter_event(im_, ev);
        free(ev);
      }
      xcb_flush(c_);
      poll(&p, 1, 50);
    }
  }

  // Replaces the client's whole composition with preedit_. chgLength is the number of characters
  // shown before the change: going from one letter to two sends chg_first 0, chg_length 1 and
  // caret 2.
  void send(xcb_im_input_context_t* ic, uint32_t chgLength) {
    std::string utf8;
    for (char32_t ch : preedit_) {
      // The three-byte UTF-8 form is enough, as full-width letters lie between U+0800 and U+FFFF:
      // U+FF41 becomes EF BD 81.
      utf8 += static_cast<char>(0xE0 | (ch >> 12));
      utf8 += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
      utf8 += static_cast<char>(0x80 | (ch & 0x3F));
    }
    size_t n = 0;
    char* ct = xcb_utf8_to_compound_text(utf8.data(), utf8.size(), &n);
    std::vector<uint32_t> feedback(preedit_.size(), 1);  // reverse video
    xcb_im_preedit_draw_fr_t f{};
    f.caret = static_cast<uint32_t>(preedit_.size());
    f.chg_first = 0;
    f.chg_length = chgLength;
    // Status bits 1 and 2 say that there is no string and no feedback, so an empty preedit_ just
    // deletes the old characters.
    f.status = preedit_.empty() ? 3 : 0;
    f.length_of_preedit_string = static_cast<uint16_t>(n);
    f.preedit_string = reinterpret_cast<uint8_t*>(ct);
    f.feedback_array.size = static_cast<uint32_t>(feedback.size());
    f.feedback_array.items = feedback.data();
    xcb_im_preedit_draw_callback(im_, ic, &f);
    free(ct);
  }

  // Decides what a key does: it extends, commits or drops the composition, or goes back to the
  // client. A key consumed here is not forwarded, so the launcher never acts on it.
  void key(xcb_im_input_context_t* ic, xcb_key_press_event_t* ev) {
    if (const auto* attr = xcb_im_input_context_get_preedit_attr(ic);
        attr && (xcb_im_input_context_get_preedit_attr_mask(ic) & XCB_XIM_XNSpotLocation_MASK)) {
      spot_ = {attr->spot_location.x, attr->spot_location.y};
    }
    // Releases go straight back. The mask strips the bit that marks events sent by another client.
    if ((ev->response_type & 0x7f) != XCB_KEY_PRESS) {
      xcb_im_forward_event(im_, ic, ev);
      return;
    }
    // Column 0 is the unshifted symbol and the modifier state is not looked at, so Shift+A
    // composes like a.
    xcb_keysym_t sym = xcb_key_symbols_get_keysym(syms_, ev->detail, 0);
    // Taken before preedit_ changes, because send() needs the old length.
    const auto old = static_cast<uint32_t>(preedit_.size());
    if (sym >= 'a' && sym <= 'z') {
      // Start is sent for the first letter only; Return and Escape send the matching done.
      if (preedit_.empty()) xcb_im_preedit_start_callback(im_, ic);
      preedit_.push_back(0xFF41 + (sym - 'a'));  // full-width letters
      send(ic, old);
    } else if (sym == 0xff0d && !preedit_.empty()) {  // Return commits
      // Encoded before preedit_ is cleared. The marked text is then erased and the preedit ended
      // before the commit, so the text is not in the field twice.
      std::string utf8;
      for (char32_t ch : preedit_) {
        utf8 += static_cast<char>(0xE0 | (ch >> 12));
        utf8 += static_cast<char>(0x80 | ((ch >> 6) & 0x3F));
        utf8 += static_cast<char>(0x80 | (ch & 0x3F));
      }
      preedit_.clear();
      send(ic, old);
      xcb_im_preedit_done_callback(im_, ic);
      size_t n = 0;
      char* ct = xcb_utf8_to_compound_text(utf8.data(), utf8.size(), &n);
      xcb_im_commit_string(im_, ic, XCB_XIM_LOOKUP_CHARS, ct, static_cast<uint32_t>(n), 0);
      free(ct);
    } else if (sym == 0xff1b && !preedit_.empty()) {  // Escape drops the composition
      preedit_.clear();
      send(ic, old);
      xcb_im_preedit_done_callback(im_, ic);
    } else {
      xcb_im_forward_event(im_, ic, ev);
    }
  }

  static void callback(xcb_im_t*, xcb_im_client_t*, xcb_im_input_context_t* ic,
                       const xcb_im_packet_header_fr_t* hdr, void*, void* arg, void* self) {
    // The this pointer handed to xcb_im_create comes back as the last argument.
    auto* me = static_cast<FakeInputMethod*>(self);
    switch (hdr->major_opcode) {
      case XCB_XIM_FORWARD_EVENT:
        me->key(ic, static_cast<xcb_key_press_event_t*>(arg));
        break;
      case XCB_XIM_SET_IC_FOCUS:
        me->focused_ = true;
        break;
      case XCB_XIM_UNSET_IC_FOCUS:
        me->focused_ = false;
        break;
      // A client may give the spot when it creates its context or later, so both requests are
      // read. Without the mask bit the old spot stays.
      case XCB_XIM_SET_IC_VALUES:
      case XCB_XIM_CREATE_IC:
        if (const auto* attr = xcb_im_input_context_get_preedit_attr(ic);
            attr &&
            (xcb_im_input_context_get_preedit_attr_mask(ic) & XCB_XIM_XNSpotLocation_MASK)) {
          me->spot_ = {attr->spot_location.x, attr->spot_location.y};
        }
        break;
      default:
        break;
    }
  }

  xcb_connection_t* c_ = nullptr;
  int screen_ = 0;
  xcb_window_t win_ = 0;
  xcb_key_symbols_t* syms_ = nullptr;
  xcb_im_t* im_ = nullptr;
  bool ok_ = false;
  // Atomic because the destructor sets it without holding m_.
  std::atomic<bool> stop_{false};
  std::thread thread_;
  std::mutex m_;  // held while the server handles an event
  bool focused_ = false;
  std::pair<int, int> spot_{-1, -1};
  // Touched by the server thread only. Focus changes leave it alone; Return and Escape empty it.
  std::u32string preedit_;
};

TEST(InputMethod, CompositionIsMarkedTextAndCommitsAreTyped) {
  Xvfb x;
  if (!x.ok() || !ksFindProgram("xdotool")) GTEST_SKIP() << "no Xvfb or xdotool";
  ASSERT_TRUE(x.startWindowManager()) << x.windowManagerLog();
  // Declared before the launcher, so the server is registered when the launcher starts and
  // outlives it.
  FakeInputMethod im(x.display());
  ASSERT_TRUE(im.ok());
  Sandbox sb;
  x.useFor(sb);
  // Has to be set before the launcher starts, and must match the name given to xcb_im_create.
  sb.env["XMODIFIERS"] = "@im=kstest";
  Launcher gui(sb);
  ASSERT_TRUE(gui.alive());
  auto tool = [&](const std::vector<std::string>& argv) {
    return ksRun(argv, "", 10, sb.environment());
  };
  tool({"xdotool", "key", "ctrl+alt+k"});
  // Waits for the input context's focus, not just for the window: the keys that follow must pass
  // through the server.
  ASSERT_TRUE(waitFor([&] { return im.focused(); }, 10)) << gui.stderrText();
  auto dump = [&] { return gui.snapshot("@same|nopng"); };
  // The field's text is what precedes " [" in the dump: "? 2 [" gives "? 2", and an empty field,
  // "?  [", gives "? ".
  auto query = [&] {
    std::string d = dump();
    return d.substr(0, d.find(" ["));
  };

  // Keys the input method does not want come back and are typed.
  tool({"xdotool", "type", "--delay", "20", "2"});
  EXPECT_TRUE(waitFor([&] { return query() == "? 2"; }, 10)) << query();
  // The candidate window goes under the caret: after "2", at the field's bottom edge.
  EXPECT_TRUE(waitFor([&] { return im.spot().first > 20 && im.spot().second == 41; }, 10))
      << im.spot().first << "," << im.spot().second;

  // Composition shows in the field as marked text, which is not yet the query.
  tool({"xdotool", "type", "--delay", "20", "ab"});
  EXPECT_TRUE(waitFor([&] { return query() == "? 2ａｂ"; }, 10)) << query();
  // The list is still made for "2", although the field already shows the marked letters.
  EXPECT_NE(dump().find("# Use “2” with…"), std::string::npos) << dump();
  // Return commits it instead of running a row, and the list follows the new query.
  tool({"xdotool", "key", "Return"});
  EXPECT_TRUE(waitFor([&] { return dump().find("# Use “2ａｂ” with…") != std::string::npos; }, 10))
      << dump();
  EXPECT_EQ(query(), "? 2ａｂ");
  // Escape drops a composition and leaves the panel up.
  tool({"xdotool", "type", "--delay", "20", "c"});
  EXPECT_TRUE(waitFor([&] { return query() == "? 2ａｂｃ"; }, 10)) << query();
  tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return query() == "? 2ａｂ"; }, 10)) << query();
  EXPECT_EQ(x.panelMapState(), "IsViewable");
  // Without a composition, Escape is the controller's again.
  tool({"xdotool", "key", "Escape"});
  EXPECT_TRUE(waitFor([&] { return x.panelMapState() == "IsUnMapped"; }, 10));
  // Hiding resets the input context; the launcher goes on answering, and a pending
  // composition does not survive the next showing.
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return x.panelMapState() == "IsViewable"; }, 10));
  tool({"xdotool", "type", "--delay", "20", "d"});
  EXPECT_TRUE(waitFor([&] { return query() == "? ｄ"; }, 10)) << query();
  tool({"xdotool", "key", "ctrl+alt+k"});
  EXPECT_TRUE(waitFor([&] { return x.panelMapState() == "IsUnMapped"; }, 10));
  tool({"xdotool", "key", "ctrl+alt+k"});
  ASSERT_TRUE(waitFor([&] { return x.panelMapState() == "IsViewable"; }, 10));
  EXPECT_TRUE(waitFor([&] { return query() == "? "; }, 10)) << query();
  EXPECT_TRUE(gui.alive()) << gui.stderrText();
}

}  // namespace
