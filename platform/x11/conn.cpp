/*
 * Keeps one X connection for the process and hands its events to registered handlers. Events come
 * in by two ways: a GLib source that runs pump on each loop turn, and waitEvent, which reads the
 * connection itself while a caller needs one particular answer. Both feed dispatch, which offers
 * an event to the handlers in the order they were added. Events taken from xcb but not yet handled
 * are parked in pending, which pump empties before it reads newer ones. Handlers only borrow an
 * event; the code that took it from xcb frees it after dispatch.
 */
#include "platform/x11/conn.h"

#include <glib.h>
#include <poll.h>
#include <unistd.h>
#include <xcb/randr.h>
#include <xcb/xfixes.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/platform.h"

namespace {

// GLib allocates this block and passes it around as a GSource*, so base must stay the first member
// for the casts below to hold.
struct XSource {
  GSource base;
  X11* x;
  gpointer tag;
};

gboolean xPrepare(GSource* src, gint* timeout) {
  *timeout = -1;
  auto* s = reinterpret_cast<XSource*>(src);
  // Requests still in xcb's output buffer must leave before the loop sleeps, or the answers it
  // sleeps for would never come.
  xcb_flush(s->x->c);
  // Events read while waiting for a reply sit in xcb's queue without making the socket
  // readable again.
  if (xcb_generic_event_t* ev = xcb_poll_for_queued_event(s->x->c)) {
    s->x->pending.push_back(ev);
  }
  // Also true for events that waitEvent parked, which no new socket traffic would announce. One
  // parked event is enough, since pump drains the rest.
  return !s->x->pending.empty();
}

gboolean xCheck(GSource* src) {
  auto* s = reinterpret_cast<XSource*>(src);
  return (g_source_query_unix_fd(src, s->tag) & G_IO_IN) != 0;
}

gboolean xDispatch(GSource* src, GSourceFunc, gpointer) {
  X11* x = reinterpret_cast<XSource*>(src)->x;
  x->pump();
  // The server closed the connection (the session ended, the client was killed): nothing
  // more can be shown, and the socket would keep waking the loop.
  if (xcb_connection_has_error(x->c)) {
    std::fprintf(stderr, "kestrun: lost the connection to the display\n");
    std::fflush(nullptr);
    _exit(1);  // from inside the loop: no destructors of state still in use
  }
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kXFuncs = {xPrepare, xCheck, xDispatch, nullptr, nullptr, nullptr};

// The mask drops the top bit, which marks events sent by another client with SendEvent.
// XCB_CURRENT_TIME (0) stands for "carries no time" and leaves lastTime as it was.
xcb_timestamp_t eventTime(xcb_generic_event_t* ev) {
  switch (ev->response_type & 0x7f) {
    case XCB_KEY_PRESS:
    case XCB_KEY_RELEASE:
      return reinterpret_cast<xcb_key_press_event_t*>(ev)->time;
    case XCB_BUTTON_PRESS:
    case XCB_BUTTON_RELEASE:
      return reinterpret_cast<xcb_button_press_event_t*>(ev)->time;
    case XCB_PROPERTY_NOTIFY:
      return reinterpret_cast<xcb_property_notify_event_t*>(ev)->time;
    default:
      return XCB_CURRENT_TIME;
  }
}

}  // namespace

xcb_atom_t X11::atom(const std::string& name) {
  auto it = atoms_.find(name);
  if (it != atoms_.end()) return it->second;
  auto cookie = xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.c_str());
  xcb_atom_t a = XCB_ATOM_NONE;
  if (auto* r = xcb_intern_atom_reply(c, cookie, nullptr)) {
    a = r->atom;
    free(r);
  }
  // A failed request is cached too, so later calls for that name return XCB_ATOM_NONE without
  // asking again.
  atoms_[name] = a;
  return a;
}

int X11::onEvent(std::function<bool(xcb_generic_event_t*)> fn) {
  handlers_.emplace_back(nextHandler_, std::move(fn));
  return nextHandler_++;
}

void X11::removeHandler(int id) {
  for (auto it = handlers_.begin(); it != handlers_.end(); ++it) {
    if (it->first == id) {
      handlers_.erase(it);
      return;
    }
  }
}

void X11::dispatch(xcb_generic_event_t* ev) {
  // An event that waitEvent returns to its caller does not pass through here, so the caller must
  // take the time from the event itself.
  if (xcb_timestamp_t t = eventTime(ev); t != XCB_CURRENT_TIME) lastTime = t;
  // Handlers may add or remove handlers: walk a copy.
  auto handlers = handlers_;
  for (auto& [id, fn] : handlers) {
    if (fn(ev)) break;
  }
}

void X11::pump() {
  // Moved out first, because a handler may call waitEvent or pump and change pending during the
  // walk. Whatever it parks there waits for the next pump.
  auto early = std::move(pending);
  pending.clear();
  for (xcb_generic_event_t* ev : early) {
    dispatch(ev);
    free(ev);
  }
  while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
    dispatch(ev);
    free(ev);
  }
}

void X11::sync() {
  // The focus itself is of no interest. The server works through requests in order, so once this
  // reply is in, the events caused by earlier requests have been read as well.
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  pump();
}

xcb_window_t X11::utilityWindow() {
  if (!utility_) {
    utility_ = xcb_generate_id(c);
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    // Never mapped here. The property-change mask is what makes the server report changes to this
    // window's properties, which timestamp round trips and chunked transfers wait for.
    xcb_create_window(c, XCB_COPY_FROM_PARENT, utility_, root, -10, -10, 1, 1, 0,
                      XCB_WINDOW_CLASS_INPUT_ONLY, XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &mask);
    const char* title = "kestrun";
    xcb_change_property(c, XCB_PROP_MODE_REPLACE, utility_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 7,
                        title);
    xcb_flush(c);
  }
  return utility_;
}

xcb_generic_event_t* X11::waitEvent(const std::function<bool(xcb_generic_event_t*)>& want,
                                    int timeoutMs, bool handleOthers) {
  const uint64_t until = ksMonotonicNs() + static_cast<uint64_t>(timeoutMs) * 1000000ull;
  xcb_flush(c);
  for (;;) {
    // The queue is drained before the clock is checked, so even a timeout of 0 looks at what has
    // already arrived. Events already in pending are not offered to want.
    while (xcb_generic_event_t* ev = xcb_poll_for_event(c)) {
      if (want(ev)) return ev;
      if (handleOthers) {
        dispatch(ev);
        free(ev);
      } else {
        pending.push_back(ev);
      }
    }
    if (xcb_connection_has_error(c)) return nullptr;
    uint64_t now = ksMonotonicNs();
    if (now >= until) return nullptr;
    pollfd p{xcb_get_file_descriptor(c), POLLIN, 0};
    // Rounds up: with 0.4 ms left the division gives 0, and poll would return at once and spin
    // until the deadline. Its result can be ignored, as the loop checks events and time again.
    poll(&p, 1, static_cast<int>((until - now) / 1000000ull) + 1);
  }
}

X11* ksX11(bool attachToLoop) {
  // The connection lives as long as the process: the services holding it are destroyed at
  // exit after it would be, so it is never destroyed (the system closes it).
  static std::unique_ptr<X11>& x = *new std::unique_ptr<X11>();
  static bool tried = false;
  static bool attached = false;
  if (!tried) {
    // Set before connecting, so a failure is remembered and later calls return null without a new
    // attempt.
    tried = true;
    const char* display = std::getenv("DISPLAY");
    if (display && *display) {
      int screenNum = 0;
      xcb_connection_t* c = xcb_connect(nullptr, &screenNum);
      if (c && !xcb_connection_has_error(c)) {
        x = std::make_unique<X11>();
        x->c = c;
        auto it = xcb_setup_roots_iterator(xcb_get_setup(c));
        // For ":0.1" screenNum is 1, so the iterator moves one step to the second screen.
        for (int i = 0; i < screenNum && it.rem; ++i) xcb_screen_next(&it);
        x->screen = it.data;
        x->root = it.data->root;
        x->screenNumber = screenNum;
        if (auto* ext = xcb_get_extension_data(c, &xcb_xfixes_id); ext && ext->present) {
          // XFixes requires the client to announce its version before other requests; the reply's
          // contents are not needed.
          free(xcb_xfixes_query_version_reply(c, xcb_xfixes_query_version(c, 5, 0), nullptr));
          x->xfixesEvent = ext->first_event;
        }
        if (auto* ext = xcb_get_extension_data(c, &xcb_randr_id); ext && ext->present) {
          x->randrEvent = ext->first_event;
        }
        if (auto* ext = xcb_get_extension_data(c, &xcb_test_id); ext && ext->present) {
          x->xtest = true;
        }
      } else if (c) {
        // xcb_connect returns an object even when it fails, and that object still has to be
        // released.
        xcb_disconnect(c);
      }
    }
  }
  if (x && attachToLoop && !attached) {
    attached = true;
    GSource* src = g_source_new(&kXFuncs, sizeof(XSource));
    auto* s = reinterpret_cast<XSource*>(src);
    s->x = x.get();
    s->tag = g_source_add_unix_fd(src, xcb_get_file_descriptor(x->c), G_IO_IN);
    g_source_attach(src, nullptr);
    // The main context holds its own reference, so the source stays alive.
    g_source_unref(src);
  }
  return x.get();
}

std::string ksX11Property(X11& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  // The length counts 4-byte units, so 1 << 24 allows 64 MiB. A property of another type than the
  // one asked for yields no value, hence an empty string.
  auto cookie = xcb_get_property(x.c, 0, w, prop, type, 0, 1 << 24);
  std::string out;
  if (auto* r = xcb_get_property_reply(x.c, cookie, nullptr)) {
    int len = xcb_get_property_value_length(r);
    if (len > 0) out.assign(static_cast<const char*>(xcb_get_property_value(r)), len);
    free(r);
  }
  return out;
}

std::vector<uint32_t> ksX11Cardinals(X11& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type) {
  std::string raw = ksX11Property(x, w, prop, type);
  // Bytes beyond the last full group of four are dropped: 8 bytes give 2 numbers, 7 give 1.
  std::vector<uint32_t> out(raw.size() / 4);
  for (size_t i = 0; i < out.size(); ++i) {
    std::memcpy(&out[i], raw.data() + i * 4, 4);
  }
  return out;
}
