#include "platform/x11/clipboard.h"

#include <fcntl.h>
#include <glib.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xfixes.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/mainloop.h"

namespace {

X11Clipboard* gServing = nullptr;  // the clipboard a command-line process must keep serving

constexpr const char* kKdeSecret = "x-kde-passwordManagerHint";
constexpr size_t kIncrChunk = 256 * 1024;
// Root-window property: the CLIPBOARD owner's window and its selection time stamp.
constexpr const char* kChangeProperty = "_KESTRUN_CLIPBOARD_CHANGE";

}  // namespace

namespace {

// The URIs of a text/uri-list: one a line (CRLF or LF), "#" lines are comments.
std::vector<std::string> uriList(const std::string& bytes) {
  std::vector<std::string> uris;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = bytes.find('\n', start);
    if (end == std::string::npos) end = bytes.size();
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty() && line[0] != '#') uris.push_back(line);
    start = end + 1;
  }
  return uris;
}

}  // namespace

std::vector<std::string> ksX11TargetsFor(const std::string& type) {
  if (type == kPbText) return {"UTF8_STRING", "text/plain;charset=utf-8"};
  if (type == kPbHTML) return {"text/html"};
  if (type == kPbFileURL) return {"text/uri-list"};
  if (type == kPbPNG) return {"image/png"};
  if (type == kPbTIFF) return {"image/tiff"};
  if (type == kPbConcealed) return {kKdeSecret};
  return {type};
}

std::string ksTypeForX11Target(const std::string& target) {
  if (target == "UTF8_STRING" || target == "text/plain;charset=utf-8") return kPbText;
  if (target == "text/html") return kPbHTML;
  if (target == "text/uri-list") return kPbFileURL;
  if (target == "image/png") return kPbPNG;
  if (target == "image/tiff") return kPbTIFF;
  if (target == kKdeSecret) return kPbConcealed;
  if (target.compare(0, 6, "image/") == 0) return target;  // pictures in other formats
  if (target.find('.') != std::string::npos && target.find('/') == std::string::npos) {
    return target;  // reverse-DNS type names pass through as they are
  }
  return "";
}

X11Clipboard::X11Clipboard(X11& x) : x_(x), clipboard_(x.atom("CLIPBOARD")) {
  handler_ = x_.onEvent([this](xcb_generic_event_t* ev) { return onEvent(ev); });
  if (x_.xfixesEvent) {
    xcb_xfixes_select_selection_input(x_.c, x_.utilityWindow(), clipboard_,
                                      XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                          XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE);
    xcb_flush(x_.c);
  }
}

X11Clipboard::~X11Clipboard() {
  x_.removeHandler(handler_);
  if (gServing == this) gServing = nullptr;
}

bool X11Clipboard::owned() {
  if (mine_.empty() && !ownedAt_) return false;
  auto* r = xcb_get_selection_owner_reply(x_.c, xcb_get_selection_owner(x_.c, clipboard_), nullptr);
  bool ours = r && r->owner == x_.utilityWindow();
  free(r);
  return ours;
}

// A real server time stamp: append nothing to a property of our window and read the time of
// the PropertyNotify that follows.
xcb_timestamp_t X11Clipboard::serverTime() {
  xcb_window_t w = x_.utilityWindow();
  xcb_atom_t prop = x_.atom("_KESTRUN_TIME");
  xcb_change_property(x_.c, XCB_PROP_MODE_APPEND, w, prop, XCB_ATOM_STRING, 8, 0, "");
  auto* ev = x_.waitEvent(
      [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
        auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(e);
        return pn->window == w && pn->atom == prop;
      },
      1000);
  xcb_timestamp_t t = x_.lastTime;
  if (ev) {
    t = reinterpret_cast<xcb_property_notify_event_t*>(ev)->time;
    free(ev);
  }
  return t;
}

int64_t X11Clipboard::changeCount() {
  if (owned()) return ownedAt_;
  auto* r = xcb_get_selection_owner_reply(x_.c, xcb_get_selection_owner(x_.c, clipboard_), nullptr);
  const xcb_window_t owner = r ? r->owner : xcb_window_t{XCB_NONE};
  free(r);
  catchUp();
  if (owner == XCB_NONE) return lastChange_;
  if (owner == lastOwner_ && lastChange_) return lastChange_;
  auto seen = ksX11Cardinals(x_, x_.root, x_.atom(kChangeProperty), XCB_ATOM_CARDINAL);
  if (seen.size() == 2 && seen[0] == owner && seen[1]) return seen[1];
  // Nobody here saw this owner arrive: ask it for the time it took the selection.
  xcb_atom_t type = 0;
  auto raw = fetch(x_.atom("TIMESTAMP"), &type);
  // Some owners answer every target with their text; only a real time stamp counts.
  if (raw && raw->size() == 4 && type == XCB_ATOM_INTEGER) {
    uint32_t t;
    std::memcpy(&t, raw->data(), 4);
    if (t) return t;
  }
  return lastChange_;
}

std::vector<std::string> X11Clipboard::targets() {
  std::vector<std::string> out;
  auto raw = fetch(x_.atom("TARGETS"));
  if (!raw) return out;
  for (size_t i = 0; i + 4 <= raw->size(); i += 4) {
    xcb_atom_t a;
    std::memcpy(&a, raw->data() + i, 4);
    auto* r = xcb_get_atom_name_reply(x_.c, xcb_get_atom_name(x_.c, a), nullptr);
    if (r) {
      out.emplace_back(xcb_get_atom_name_name(r), xcb_get_atom_name_name_length(r));
      free(r);
    }
  }
  return out;
}

// KDE's password-manager hint marks a concealed copy only with the value "secret".
bool X11Clipboard::concealed() {
  auto hint = fetch(x_.atom(kKdeSecret));
  return hint && *hint == "secret";
}

std::vector<std::string> X11Clipboard::types() {
  if (owned()) return Pasteboard::types();
  std::vector<std::string> out;
  for (auto& t : targets()) {
    std::string type = ksTypeForX11Target(t);
    if (type.empty()) continue;
    if (type == kPbConcealed && !concealed()) continue;
    bool seen = false;
    for (auto& o : out) seen |= o == type;
    if (!seen) out.push_back(type);
  }
  return out;
}

std::optional<std::string> X11Clipboard::data(const std::string& type) {
  if (owned()) return Pasteboard::data(type);
  auto offered = targets();
  for (auto& target : ksX11TargetsFor(type)) {
    for (auto& o : offered) {
      if (o != target) continue;
      if (type == kPbConcealed) {  // a marker: its presence counts
        return concealed() ? std::optional<std::string>(std::string()) : std::nullopt;
      }
      auto bytes = fetch(x_.atom(target));
      if (bytes && type == kPbFileURL) {  // the first item's: the first URI of the list
        auto uris = uriList(*bytes);
        if (uris.empty()) return std::nullopt;
        return uris[0];
      }
      return bytes;
    }
  }
  return std::nullopt;
}

std::vector<PbItem> X11Clipboard::items() {
  if (owned()) return mine_;
  PbItem first;
  std::vector<PbItem> extra;
  for (auto& type : types()) {
    if (type == kPbFileURL) {
      // One item per URI, as other systems list files; the first URI joins the first item.
      auto list = fetch(x_.atom("text/uri-list"));
      std::vector<std::string> uris = list ? uriList(*list) : std::vector<std::string>{};
      for (size_t i = 0; i < uris.size(); ++i) {
        if (i == 0) {
          first.set(kPbFileURL, uris[0]);
        } else {
          PbItem it;
          it.set(kPbFileURL, uris[i]);
          extra.push_back(std::move(it));
        }
      }
      continue;
    }
    auto bytes = data(type);
    if (!bytes) continue;
    first.set(type, std::move(*bytes));
  }
  std::vector<PbItem> out;
  if (!first.reps.empty()) out.push_back(std::move(first));
  for (auto& e : extra) out.push_back(std::move(e));
  return out;
}

std::optional<std::string> X11Clipboard::fetch(xcb_atom_t target, xcb_atom_t* typeOut) {
  xcb_window_t w = x_.utilityWindow();
  xcb_atom_t prop = x_.atom("_KESTRUN_SELECTION");
  xcb_delete_property(x_.c, w, prop);
  xcb_convert_selection(x_.c, w, clipboard_, target, prop, XCB_CURRENT_TIME);
  auto* ev = x_.waitEvent(
      [&](xcb_generic_event_t* e) {
        if ((e->response_type & 0x7f) != XCB_SELECTION_NOTIFY) return false;
        auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(e);
        // A late answer to an earlier request that timed out names another target.
        return sn->requestor == w && sn->selection == clipboard_ && sn->target == target;
      },
      2000);
  if (!ev) return std::nullopt;
  auto* sn = reinterpret_cast<xcb_selection_notify_event_t*>(ev);
  bool refused = sn->property == XCB_NONE;
  free(ev);
  if (refused) return std::nullopt;
  auto* r = xcb_get_property_reply(
      x_.c, xcb_get_property(x_.c, 1, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 28), nullptr);
  if (!r) return std::nullopt;
  xcb_atom_t type = r->type;
  std::string out(static_cast<const char*>(xcb_get_property_value(r)),
                  static_cast<size_t>(xcb_get_property_value_length(r)));
  free(r);
  if (typeOut) *typeOut = type;
  if (type == x_.atom("INCR")) {
    // Large data arrives in chunks: each new value of the property is the next chunk, an
    // empty one ends the transfer.
    out.clear();
    xcb_flush(x_.c);
    for (;;) {
      auto* pe = x_.waitEvent(
          [&](xcb_generic_event_t* e) {
            if ((e->response_type & 0x7f) != XCB_PROPERTY_NOTIFY) return false;
            auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(e);
            return pn->window == w && pn->atom == prop && pn->state == XCB_PROPERTY_NEW_VALUE;
          },
          2000);
      if (!pe) return std::nullopt;
      free(pe);
      auto* cr = xcb_get_property_reply(
          x_.c, xcb_get_property(x_.c, 1, w, prop, XCB_GET_PROPERTY_TYPE_ANY, 0, 1 << 28), nullptr);
      if (!cr) return std::nullopt;
      int len = xcb_get_property_value_length(cr);
      if (typeOut) *typeOut = cr->type;
      out.append(static_cast<const char*>(xcb_get_property_value(cr)), static_cast<size_t>(len));
      free(cr);
      xcb_flush(x_.c);
      if (len == 0) break;
    }
  }
  return out;
}

int64_t X11Clipboard::write(const std::vector<PbItem>& items) {
  mine_ = items;
  ownedAt_ = serverTime();
  xcb_set_selection_owner(x_.c, x_.utilityWindow(), clipboard_, ownedAt_);
  xcb_flush(x_.c);
  gServing = this;
  return ownedAt_;
}

bool X11Clipboard::store(xcb_window_t w, xcb_atom_t prop, xcb_atom_t target) {
  auto nameReply = xcb_get_atom_name_reply(x_.c, xcb_get_atom_name(x_.c, target), nullptr);
  if (!nameReply) return false;
  std::string name(xcb_get_atom_name_name(nameReply), xcb_get_atom_name_name_length(nameReply));
  free(nameReply);
  if (name == "TARGETS") {
    std::vector<xcb_atom_t> atoms{x_.atom("TARGETS"), x_.atom("TIMESTAMP")};
    if (!mine_.empty()) {
      for (auto& [type, bytes] : mine_.front().reps) {
        for (auto& t : ksX11TargetsFor(type)) atoms.push_back(x_.atom(t));
        if (type == kPbText) {  // for older clients
          atoms.push_back(XCB_ATOM_STRING);
          atoms.push_back(x_.atom("TEXT"));
        }
      }
    }
    xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, w, prop, XCB_ATOM_ATOM, 32,
                        static_cast<uint32_t>(atoms.size()), atoms.data());
    return true;
  }
  if (name == "TIMESTAMP") {
    uint32_t t = ownedAt_;
    xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, w, prop, XCB_ATOM_INTEGER, 32, 1, &t);
    return true;
  }
  std::string type = ksTypeForX11Target(name);
  if (name == "STRING" || name == "TEXT") type = kPbText;
  if (type.empty() || mine_.empty()) return false;
  std::optional<std::string> bytes;
  if (type == kPbFileURL) {
    std::string list;
    for (auto& item : mine_) {
      for (auto& [t, b] : item.reps) {
        if (t == kPbFileURL) list += b + "\r\n";
      }
    }
    if (!list.empty()) bytes = list;
  } else {
    for (auto& [t, b] : mine_.front().reps) {
      if (t == type) bytes = type == kPbConcealed ? std::string("secret") : b;
    }
  }
  if (!bytes) return false;
  // STRING is Latin-1 (text it cannot hold is refused); TEXT may be any encoding we name.
  xcb_atom_t as = target;
  if (name == "STRING") {
    gsize n = 0;
    gchar* latin1 = g_convert(bytes->data(), static_cast<gssize>(bytes->size()), "ISO-8859-1",
                              "UTF-8", nullptr, &n, nullptr);
    if (!latin1) return false;
    bytes = std::string(latin1, n);
    g_free(latin1);
  } else if (name == "TEXT") {
    as = x_.atom("UTF8_STRING");
  }
  if (bytes->size() > kIncrChunk) {
    uint32_t size = static_cast<uint32_t>(bytes->size());
    uint32_t mask = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(x_.c, w, XCB_CW_EVENT_MASK, &mask);
    xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, w, prop, x_.atom("INCR"), 32, 1, &size);
    transfers_.push_back({w, prop, as, std::move(*bytes), 0});
    return true;
  }
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, w, prop, as, 8,
                      static_cast<uint32_t>(bytes->size()), bytes->data());
  return true;
}

void X11Clipboard::answer(const xcb_selection_request_event_t& req) {
  xcb_atom_t prop = req.property == XCB_NONE ? req.target : req.property;  // obsolete clients
  bool ok = req.selection == clipboard_ && !mine_.empty() && store(req.requestor, prop, req.target);
  xcb_selection_notify_event_t sn{};
  sn.response_type = XCB_SELECTION_NOTIFY;
  sn.time = req.time;
  sn.requestor = req.requestor;
  sn.selection = req.selection;
  sn.target = req.target;
  sn.property = ok ? prop : XCB_NONE;
  xcb_send_event(x_.c, 0, req.requestor, XCB_EVENT_MASK_NO_EVENT,
                 reinterpret_cast<const char*>(&sn));
  xcb_flush(x_.c);
}

bool X11Clipboard::onEvent(xcb_generic_event_t* ev) {
  uint8_t type = ev->response_type & 0x7f;
  if (type == XCB_SELECTION_REQUEST) {
    auto* req = reinterpret_cast<xcb_selection_request_event_t*>(ev);
    if (req->selection != clipboard_) return false;
    answer(*req);
    return true;
  }
  if (type == XCB_SELECTION_CLEAR) {
    auto* sc = reinterpret_cast<xcb_selection_clear_event_t*>(ev);
    if (sc->selection != clipboard_) return false;
    mine_.clear();
    ownedAt_ = 0;
    return true;
  }
  if (type == XCB_PROPERTY_NOTIFY && !transfers_.empty()) {
    auto* pn = reinterpret_cast<xcb_property_notify_event_t*>(ev);
    if (pn->state != XCB_PROPERTY_DELETE) return false;
    for (size_t i = 0; i < transfers_.size(); ++i) {
      Transfer& t = transfers_[i];
      if (t.requestor != pn->window || t.property != pn->atom) continue;
      size_t n = std::min(kIncrChunk, t.data.size() - t.offset);
      xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, t.requestor, t.property, t.type, 8,
                          static_cast<uint32_t>(n), t.data.data() + t.offset);
      t.offset += n;
      xcb_flush(x_.c);
      if (n == 0) transfers_.erase(transfers_.begin() + static_cast<long>(i));
      return true;
    }
    return false;
  }
  if (x_.xfixesEvent && type == x_.xfixesEvent + XCB_XFIXES_SELECTION_NOTIFY) {
    // Only observed: every other listener on the connection sees it too.
    ownerChanged(*reinterpret_cast<xcb_xfixes_selection_notify_event_t*>(ev));
  }
  return false;
}

// The owner's selection time stamp, as XFixes reports it, is the change count. It is also
// put on the root window with the owner's window, so that processes that did not see the
// change (a command-line child, the launcher after re-executing itself) read the same count.
void X11Clipboard::ownerChanged(const xcb_xfixes_selection_notify_event_t& sn) {
  if (sn.selection != clipboard_) return;
  lastOwner_ = sn.owner;
  lastChange_ = sn.selection_timestamp ? sn.selection_timestamp : sn.timestamp;
  if (watcher_) ksMain(watcher_);
  if (sn.owner == XCB_NONE) return;
  uint32_t seen[2] = {sn.owner, lastChange_};
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, x_.root, x_.atom(kChangeProperty),
                      XCB_ATOM_CARDINAL, 32, 2, seen);
  xcb_flush(x_.c);
}

// Events already read from the connection (an owner change among them) are handled now, as
// while waiting for a selection (processes without a main loop never handle them otherwise).
void X11Clipboard::catchUp() {
  while (xcb_generic_event_t* ev = xcb_poll_for_queued_event(x_.c)) {
    x_.dispatch(ev);
    free(ev);
  }
}

// Answers requests until another client takes the selection.
void X11Clipboard::serve() {
  for (;;) {
    xcb_generic_event_t* ev = xcb_wait_for_event(x_.c);
    if (!ev) break;
    x_.dispatch(ev);
    free(ev);
    if (mine_.empty() && transfers_.empty()) break;
  }
}

// A grandchild (so that nobody has to wait for it) opens a connection of its own, takes the
// selection with the same contents and publishes the same change count for it, so that the
// renewed launcher does not take its own contents for a new copy. The parent waits until the
// selection has been taken, so that it is never without an owner in between.
void X11Clipboard::handOver() {
  if (!owned() || mine_.empty()) return;
  const uint32_t count = ownedAt_;
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    // Nothing of the launcher stays open here: above all not its X connection, whose windows
    // and key grabs would otherwise outlive it and stand in the way of the renewed process.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
    }
    dup2(ready[1], 3);
    ready[1] = 3;
    close_range(4, ~0u, 0);
    X11 own;
    own.c = xcb_connect(nullptr, &own.screenNumber);
    if (!own.c || xcb_connection_has_error(own.c)) _exit(1);
    auto it = xcb_setup_roots_iterator(xcb_get_setup(own.c));
    for (int i = 0; i < own.screenNumber && it.rem; ++i) xcb_screen_next(&it);
    own.screen = it.data;
    own.root = it.data->root;
    X11Clipboard heir(own);  // no XFixes: it must not publish a count of its own
    heir.write(mine_);
    auto* r = xcb_get_selection_owner_reply(own.c, xcb_get_selection_owner(own.c, heir.clipboard_),
                                            nullptr);
    const bool taken = r && r->owner == own.utilityWindow();
    free(r);
    if (!taken) _exit(1);
    uint32_t seen[2] = {own.utilityWindow(), count};
    xcb_change_property(own.c, XCB_PROP_MODE_REPLACE, own.root, own.atom(kChangeProperty),
                        XCB_ATOM_CARDINAL, 32, 2, seen);
    heir.ownedAt_ = count;  // answered for TIMESTAMP as well
    xcb_flush(own.c);
    if (::write(ready[1], "1", 1) != 1) _exit(1);
    close(ready[1]);
    heir.serve();
    _exit(0);
  }
  close(ready[1]);
  if (child > 0) {
    int st;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    pollfd p{ready[0], POLLIN, 0};
    char c;
    if (poll(&p, 1, 2000) > 0 && read(ready[0], &c, 1) == 1) {
      // Taken over: this process no longer serves it.
    }
  }
  close(ready[0]);
}

void X11Clipboard::serveAfterExit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit([] {
    X11Clipboard* cb = gServing;
    if (!cb || cb->mine_.empty()) return;
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid != 0) return;  // the parent leaves; the child holds the connection open
    setsid();
    // Whoever waits for the command's output must not wait for its clipboard server.
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    if (null >= 0) {
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      close(null);
    }
    cb->serve();
    _exit(0);
  });
}
