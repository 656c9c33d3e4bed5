/*
 * Talks to the desktop portal over D-Bus and builds two clients on it, one for global shortcuts
 * and one for a paste keystroke. A request derives the path its answer will come on from the
 * connection's unique name and a counted token, subscribes there, sends the call, and hands the
 * Response to a callback on the main loop. Both clients chain such requests, each callback
 * starting the next step, and drop late answers through a weak pointer to a member that dies with
 * them. A session must exist before shortcuts or devices are attached.
 */
#include "platform/wayland/portal.h"

#include <gio/gio.h>
#include <xkbcommon/xkbcommon.h>

#include <cstdio>

#include "core/combo.h"
#include "core/config.h"
#include "core/files.h"
#include "core/keys.h"
#include "platform/mainloop.h"
#include "platform/notify.h"

namespace {

constexpr const char* kPortalName = "org.freedesktop.portal.Desktop";
constexpr const char* kPortalPath = "/org/freedesktop/portal/desktop";
constexpr const char* kShortcuts = "org.freedesktop.portal.GlobalShortcuts";
constexpr const char* kRemoteDesktop = "org.freedesktop.portal.RemoteDesktop";
// Limits the wait for a method's direct reply, not for the user: a Pending has no timer, so a
// dialog may stay open longer than this before its Response arrives.
constexpr int kTimeoutMs = 5000;

// The unique name owning `name` on the bus, or empty.
std::string ownerOf(GDBusConnection* bus, const char* name) {
  GVariant* r = g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus",
                                            "org.freedesktop.DBus", "GetNameOwner",
                                            g_variant_new("(s)", name), G_VARIANT_TYPE("(s)"),
                                            G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  if (!r) return "";
  const char* owner = nullptr;
  // "&s" borrows the text from the reply, so it is copied into `out` before the reply is released.
  g_variant_get(r, "(&s)", &owner);
  std::string out = owner ? owner : "";
  g_variant_unref(r);
  return out;
}

// A string or object path in a dictionary of results, or empty.
std::string stringIn(GVariant* dict, const char* key) {
  if (!dict) return "";
  // Looked up without a type so that both string forms are found; a value of another type gives
  // the empty string, just as a missing key does.
  GVariant* v = g_variant_lookup_value(dict, key, nullptr);
  if (!v) return "";
  std::string out;
  if (g_variant_is_of_type(v, G_VARIANT_TYPE_STRING) ||
      g_variant_is_of_type(v, G_VARIANT_TYPE_OBJECT_PATH)) {
    out = g_variant_get_string(v, nullptr);
  }
  g_variant_unref(v);
  return out;
}

}  // namespace

std::string ksPortalRequestPath(const std::string& unique, const std::string& token) {
  // With unique name ":1.42" and token "kestrun1" the result is
  // "/org/freedesktop/portal/desktop/request/1_42/kestrun1". It has to match the portal's own
  // derivation character for character, or the first subscription hears nothing.
  std::string sender = unique.rfind(':', 0) == 0 ? unique.substr(1) : unique;
  for (char& c : sender) {
    if (c == '.') c = '_';
  }
  return std::string(kPortalPath) + "/request/" + sender + "/" + token;
}

// Builds the trigger from the modifier prefixes in a fixed order followed by the keysym's name:
// kModOpt and kModCmd with a key named "space" give "ALT+LOGO+space". A key without a keysym or a
// name gives an empty string, which bind() takes as "no preferred trigger".
std::string ksPortalTrigger(uint32_t key, uint32_t mods) {
  const uint32_t sym = ksKeysymForKey(key);
  if (!sym) return "";
  char name[64];
  if (xkb_keysym_get_name(sym, name, sizeof name) <= 0) return "";
  std::string out;
  if (mods & kModCtrl) out += "CTRL+";
  if (mods & kModOpt) out += "ALT+";
  if (mods & kModShift) out += "SHIFT+";
  if (mods & kModCmd) out += "LOGO+";
  return out + name;
}

std::shared_ptr<Portal> Portal::connect(const std::string& iface) {
  // A connection of its own: the session bus going away must not end the process.
  gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
  if (!address) return nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address,
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, nullptr);
  g_free(address);
  if (!bus) return nullptr;
  g_dbus_connection_set_exit_on_close(bus, FALSE);
  // Asked by its well-known name, the portal is started when it is not running yet; from
  // then on only the unique name that owns it is talked to and listened to.
  GVariant* version = g_dbus_connection_call_sync(
      bus, kPortalName, kPortalPath, "org.freedesktop.DBus.Properties", "Get",
      g_variant_new("(ss)", iface.c_str(), "version"), G_VARIANT_TYPE("(v)"),
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr, nullptr);
  // Asked only after the version call has returned: before that the portal may not be running, and
  // the name would have no owner. A missing version or owner makes the whole connect fail.
  const std::string owner = version ? ownerOf(bus, kPortalName) : "";
  if (!version || owner.empty()) {
    if (version) g_variant_unref(version);
    g_object_unref(bus);
    return nullptr;
  }
  g_variant_unref(version);
  auto p = std::shared_ptr<Portal>(new Portal());
  // The portal object takes over the reference to the connection here; its destructor releases it.
  p->bus_ = bus;
  p->owner_ = owner;
  const char* unique = g_dbus_connection_get_unique_name(bus);
  p->unique_ = unique ? unique : "";
  return p;
}

Portal::~Portal() {
  // The subscriptions hold raw pointers into handlers_, which is destroyed after this body, so
  // they are removed first. Requests still waiting hold their own reference to the connection and
  // are not ended here.
  for (unsigned id : subscriptions_) g_dbus_connection_signal_unsubscribe(bus_, id);
  if (bus_) g_object_unref(bus_);
}

namespace {

// One request waiting for its Response: subscribed on the path the portal will use before the
// call goes out, so that an answer cannot come before the subscription.
struct Pending {
  GDBusConnection* bus = nullptr;
  std::string owner;
  std::string path;
  unsigned subscription = 0;
  Portal::Done done;
  // Set by the first answer or failure, so that `done` runs at most once.
  bool finished = false;

  void subscribe() {
    subscription = g_dbus_connection_signal_subscribe(
        bus, owner.c_str(), "org.freedesktop.portal.Request", "Response", path.c_str(), nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
           gpointer self) { static_cast<Pending*>(self)->answer(params); },
        this, nullptr);
  }
  // Clearing the id makes a second call harmless: finish() calls this, and so does the switch to
  // another path.
  void unsubscribe() {
    if (subscription) g_dbus_connection_signal_unsubscribe(bus, subscription);
    subscription = 0;
  }
  void answer(GVariant* params) {
    // The type is checked before unpacking because g_variant_get needs a format that matches the
    // value; a signal of another shape is ignored and the request goes on waiting.
    if (finished || !g_variant_is_of_type(params, G_VARIANT_TYPE("(ua{sv})"))) return;
    uint32_t response = 2;
    GVariant* results = nullptr;
    g_variant_get(params, "(u@a{sv})", &response, &results);
    finish(response, results);
    // "@a{sv}" handed out a reference of its own, released once finish() has run the callback. A
    // callback that wants something from the results must copy it, as stringIn() does.
    g_variant_unref(results);
  }
  void finish(uint32_t response, GVariant* results) {
    if (finished) return;
    finished = true;
    unsubscribe();
    // Moved to a local so that the callback and what it captured are released when this call
    // returns, not with the Pending on the later turn. The callback may start another request,
    // which gets a Pending of its own.
    Portal::Done d = std::move(done);
    // The signal handler cannot drop its own subscription's data: freed on a later turn.
    ksAfter(0, [self = this] {
      g_object_unref(self->bus);
      delete self;
    });
    if (d) d(response, results);
  }
};

}  // namespace

void Portal::request(const std::string& iface, const std::string& method,
                     const std::function<GVariant*(const std::string& token)>& params, Done done) {
  // The counter gives every request of this connection its own token, and so its own path:
  // "kestrun1", then "kestrun2". Two requests waiting at once therefore cannot take each other's
  // answer.
  const std::string token = "kestrun" + std::to_string(++tokens_);
  // The connection stays while the request waits, even when the portal object goes first.
  auto* p = new Pending{static_cast<GDBusConnection*>(g_object_ref(bus_)), owner_,
                        ksPortalRequestPath(unique_, token), 0, std::move(done)};
  p->subscribe();
  // `params` is run here, before request() returns, so a builder may capture references that would
  // not outlive the call. `done` is different: it runs later from the main loop and must check
  // that its object still exists.
  g_dbus_connection_call(
      bus_, owner_.c_str(), kPortalPath, iface.c_str(), method.c_str(), params(token),
      G_VARIANT_TYPE("(o)"), G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer data) {
        auto* p = static_cast<Pending*>(data);
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (!r) {
          std::fprintf(stderr, "kestrun: the desktop portal failed: %s\n",
                       err ? err->message : "no answer");
          if (err) g_error_free(err);
          // The call was not accepted, so no Response is to be expected; finishing here tells the
          // caller and frees the Pending. 3 keeps this apart from the codes the portal itself
          // sends.
          p->finish(3, nullptr);
          return;
        }
        const char* handle = nullptr;
        g_variant_get(r, "(&o)", &handle);
        // Older portals answer on a path of their own choosing: listen there instead.
        if (!p->finished && handle && p->path != handle) {
          // There is room for one subscription id, so the old one is dropped before subscribe()
          // overwrites it; otherwise it would stay registered with nothing left to remove it.
          p->unsubscribe();
          p->path = handle;
          p->subscribe();
        }
        g_variant_unref(r);
      },
      p);
}

unsigned Portal::subscribe(const std::string& iface, const std::string& signal,
                           std::function<void(GVariant*)> handler) {
  auto h = std::make_shared<std::function<void(GVariant*)>>(std::move(handler));
  // Each handler lives in its own heap block, and D-Bus gets that block's address. The vector may
  // grow and move its shared pointers without moving the functions, which stay valid until the
  // portal goes.
  handlers_.push_back(h);
  unsigned id = g_dbus_connection_signal_subscribe(
      bus_, owner_.c_str(), iface.c_str(), signal.c_str(), kPortalPath, nullptr,
      G_DBUS_SIGNAL_FLAGS_NONE,
      [](GDBusConnection*, const char*, const char*, const char*, const char*, GVariant* params,
         gpointer data) { (*static_cast<std::function<void(GVariant*)>*>(data))(params); },
      h.get(), nullptr);
  subscriptions_.push_back(id);
  return id;
}

void Portal::call(const std::string& iface, const std::string& method, GVariant* params) {
  g_dbus_connection_call(
      bus_, owner_.c_str(), kPortalPath, iface.c_str(), method.c_str(), params, nullptr,
      G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
      [](GObject* src, GAsyncResult* res, gpointer) {
        GError* err = nullptr;
        GVariant* r = g_dbus_connection_call_finish(G_DBUS_CONNECTION(src), res, &err);
        if (r) g_variant_unref(r);
        if (err) {
          std::fprintf(stderr, "kestrun: the desktop portal failed: %s\n", err->message);
          g_error_free(err);
        }
      },
      nullptr);
}

void Portal::closeSession(const std::string& handle) {
  // Callers pass their session handle without checking it; empty means that no session was made
  // yet. The reply to Close is not waited for, and errors are not logged.
  if (handle.empty()) return;
  g_dbus_connection_call(bus_, owner_.c_str(), handle.c_str(), "org.freedesktop.portal.Session",
                         "Close", nullptr, nullptr, G_DBUS_CALL_FLAGS_NONE, kTimeoutMs, nullptr,
                         nullptr, nullptr);
}

// ---- global shortcuts

PortalHotkeys::PortalHotkeys(std::shared_ptr<Portal> portal) : portal_(std::move(portal)) {
  throughDesktop = true;
  // The subscription belongs to the portal, which is shared and may outlive this object. The weak
  // pointer no longer locks once alive_ is destroyed, so `this` is not touched after that.
  portal_->subscribe(kShortcuts, "Activated",
                     [this, alive = std::weak_ptr<bool>(alive_)](GVariant* params) {
                       if (alive.lock()) activated(params);
                     });
}

PortalHotkeys::~PortalHotkeys() {
  *alive_ = false;
  // The pending turn captured `this` without a weak pointer, so it has to be cancelled here.
  if (idle_) ksCancel(idle_);
  portal_->closeSession(session_);
}

void PortalHotkeys::describe(uint32_t id, const std::string& what) {
  // Only stored: add() reads it, so it has to be set before the id is added and does not change a
  // shortcut already registered. remove() forgets it, so an id added again needs describing again.
  described_[id] = what;
}

// Turns the description of `id` into a shortcut name and a text for the user. "cmd:lock" keeps its
// name and reads "kestrun: run lock"; "/apps/mail.desktop" becomes "open:/apps/mail.desktop" and
// reads "kestrun: open mail.desktop". These names leave out the keys, so a changed combo still
// meets what the desktop stored under the name. The 0 comes back before the portal has been asked;
// a refusal shows up only in bound().
int PortalHotkeys::add(uint32_t id, uint32_t key, uint32_t mods) {
  Shortcut s;
  s.trigger = ksPortalTrigger(key, mods);
  auto d = described_.find(id);
  const std::string what = d == described_.end() ? "" : d->second;
  if (what == "toggle") {
    s.name = "toggle";
    s.description = "Show or hide kestrun";
  } else if (what.rfind("cmd:", 0) == 0) {
    s.name = what;
    s.description = "kestrun: run " + what.substr(4);
  } else if (!what.empty()) {
    s.name = "open:" + what;
    // Without a slash find_last_of gives npos, and npos + 1 wraps to 0, so the whole text is used.
    s.description = "kestrun: open " + what.substr(what.find_last_of('/') + 1);
  } else {
    // Without a description the combo itself is the identity, so other keys make another shortcut
    // for the desktop.
    s.name = "hotkey:" + comboString(key, mods, false);
    s.description = "kestrun: " + comboString(key, mods, true);
  }
  shortcuts_[id] = s;
  schedule();
  return 0;
}

void PortalHotkeys::remove(uint32_t id) {
  described_.erase(id);
  // An id that was not registered changes nothing, so it does not cost a new session.
  if (shortcuts_.erase(id)) schedule();
}

// The registrations of one configuration load come in a row: bound together once they are in.
void PortalHotkeys::schedule() {
  // A nonzero id means a bind is already due; it reads shortcuts_ when it runs and so includes
  // this change too.
  if (idle_) return;
  idle_ = ksAfter(0, [this] {
    // Cleared before bind(), so that a later change can schedule again and the destructor does not
    // cancel a turn that has already run.
    idle_ = 0;
    bind();
  });
}

void PortalHotkeys::bind() {
  // Both callbacks below carry this number. If the set changes while binding 1 is waiting, bind()
  // raises generation_ to 2, and the late answer with 1 is dropped instead of replacing the newer
  // session.
  const uint64_t generation = ++generation_;
  // A fresh session for the new set: the desktop keeps what the user assigned per shortcut
  // name, and sessions cannot always bind twice.
  portal_->closeSession(session_);
  session_.clear();
  // With nothing left to bind, closing the old session was all there was to do.
  if (shortcuts_.empty()) return;
  std::weak_ptr<bool> alive = alive_;
  portal_->request(
      kShortcuts, "CreateSession",
      [](const std::string& token) {
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
        g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
        g_variant_builder_add(&opts, "{sv}", "session_handle_token",
                              g_variant_new_string(token.c_str()));
        return g_variant_new("(a{sv})", &opts);
      },
      [this, alive, generation](uint32_t response, GVariant* results) {
        // The weak pointer is tested first because generation_ is itself a member of the object
        // that may be gone.
        if (!alive.lock() || generation != generation_) return;
        std::string session = stringIn(results, "session_handle");
        if (response != 0 || session.empty()) {
          // Success without a session handle is of no use, so it is reported as 2, "other".
          bound(response == 0 ? 2 : response, nullptr);
          return;
        }
        // Kept before the shortcuts are bound: activated() accepts presses for this session alone,
        // and the next bind() or the destructor closes it.
        session_ = session;
        portal_->request(
            kShortcuts, "BindShortcuts",
            [this, session](const std::string& token) {
              GVariantBuilder list;
              g_variant_builder_init(&list, G_VARIANT_TYPE("a(sa{sv})"));
              for (const auto& [id, s] : shortcuts_) {
                GVariantBuilder props;
                g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
                g_variant_builder_add(&props, "{sv}", "description",
                                      g_variant_new_string(s.description.c_str()));
                // A shortcut without a trigger is still offered, so that the user can assign keys
                // to it in the desktop.
                if (!s.trigger.empty()) {
                  g_variant_builder_add(&props, "{sv}", "preferred_trigger",
                                        g_variant_new_string(s.trigger.c_str()));
                }
                g_variant_builder_add(&list, "(sa{sv})", s.name.c_str(), &props);
              }
              GVariantBuilder opts;
              g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
              g_variant_builder_add(&opts, "{sv}", "handle_token",
                                    g_variant_new_string(token.c_str()));
              return g_variant_new("(oa(sa{sv})sa{sv})", session.c_str(), &list, "", &opts);
            },
            [this, alive, generation](uint32_t response, GVariant* results) {
              if (!alive.lock() || generation != generation_) return;
              bound(response, results);
            });
      });
}

// Tells the user what the desktop made of the shortcuts: on stderr each time, and on screen
// when the answer is new (the first start, or after the user changed something).
void PortalHotkeys::bound(uint32_t response, GVariant* results) {
  std::string text;
  if (response != 0) {
    text = "The desktop refused the global shortcuts (" +
           std::string(response == 1 ? "cancelled" : "response " + std::to_string(response)) +
           "); bind `kestrun --toggle` in the desktop's keyboard settings.";
  } else {
    GVariant* list = results
                         ? g_variant_lookup_value(results, "shortcuts", G_VARIANT_TYPE("a(sa{sv})"))
                         : nullptr;
    if (list) {
      GVariantIter it;
      g_variant_iter_init(&it, list);
      const char* name = nullptr;
      GVariant* props = nullptr;
      // `name` is borrowed from the list, but `props` is a new reference in each round and is
      // released at the end of it.
      while (g_variant_iter_next(&it, "(&s@a{sv})", &name, &props)) {
        std::string description = stringIn(props, "description");
        std::string trigger = stringIn(props, "trigger_description");
        if (description.empty()) description = name;
        text +=
            "“" + description + "”: " +
            (trigger.empty() ? "no keys yet (assign them in the desktop's settings)" : trigger) +
            "\n";
        g_variant_unref(props);
      }
      g_variant_unref(list);
    }
    if (text.empty()) text = "The desktop bound none of the global shortcuts.\n";
    if (text.back() == '\n') text.pop_back();
  }
  std::string line = text;
  // The text has one shortcut per line; the log gets a single line, so "A\nB" becomes "A; B". The
  // search may resume at the replaced position, as the replacement contains no newline.
  for (size_t at = line.find('\n'); at != std::string::npos; at = line.find('\n', at)) {
    line.replace(at, 1, "; ");
  }
  std::fprintf(stderr, "kestrun: global shortcuts: %s\n", line.c_str());
  const std::string marker = ksDataDir() + "/portal-shortcuts";
  // The marker holds the last text shown, refusals included. A refusal followed by a success is
  // therefore announced again, while a restart with the same answer stays off the screen.
  if (ksReadFile(marker) == text) return;
  ksWriteFileAtomic(marker, text);
  ksNotify("Global shortcuts", text);
}

void PortalHotkeys::activated(GVariant* params) {
  if (!g_variant_is_of_type(params, G_VARIANT_TYPE("(osta{sv})"))) return;
  const char* session = nullptr;
  const char* name = nullptr;
  g_variant_get(params, "(&o&sta{sv})", &session, &name, nullptr, nullptr);
  // Both strings are borrowed from `params`. A press for a session already replaced, or one that
  // comes while none is open, is ignored.
  if (session_.empty() || session_ != session) return;
  for (const auto& [id, s] : shortcuts_) {
    if (s.name == name) {
      if (onPressed) onPressed(id);
      // Leaving at the first match also means the loop does not go on over a map that the handler
      // may have changed. Should two ids share a name, the lower one is pressed.
      return;
    }
  }
}

// ---- the remote-desktop keyboard

PortalKeyboard::PortalKeyboard(std::shared_ptr<Portal> portal) : portal_(std::move(portal)) {}

PortalKeyboard::~PortalKeyboard() {
  *alive_ = false;
  portal_->closeSession(session_);
}

void PortalKeyboard::sendPaste(std::function<void(bool)> done) {
  // Queued before the state is looked at, so every path ends in flush(). An empty callback is
  // replaced by one that does nothing, because flush() calls each entry unchecked.
  waiting_.push_back(done ? std::move(done) : [](bool) {});
  switch (state_) {
    case State::Idle:
      start();
      return;
    case State::Starting:
      // Nothing to send yet; the answer to the request under way flushes all that has queued up.
      return;
    case State::Ready:
      flush(true);
      return;
    case State::Refused:
      // Nothing leads out of Refused, so the user is not asked again during this object's life.
      flush(false);
      return;
  }
}

namespace {

GVariant* optionsWith(const std::string& token, const char* key = nullptr, GVariant* v = nullptr) {
  GVariantBuilder opts;
  g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
  g_variant_builder_add(&opts, "{sv}", "handle_token", g_variant_new_string(token.c_str()));
  // `v` is floating and is taken over by the dictionary, so a value is to be passed only together
  // with its key.
  if (key) g_variant_builder_add(&opts, "{sv}", key, v);
  return g_variant_builder_end(&opts);
}

}  // namespace

// CreateSession, SelectDevices (the keyboard), Start: the desktop asks the user once and the
// session stays for the launcher's life.
void PortalKeyboard::start() {
  // Set before the first request goes out, so that further pastes queue up instead of opening a
  // second session.
  state_ = State::Starting;
  std::weak_ptr<bool> alive = alive_;
  // Shared by all three steps and copied into their callbacks. It ends the attempt by answering
  // each waiting paste with false.
  auto refuse = [this, alive](uint32_t response) {
    if (!alive.lock()) return;
    std::fprintf(stderr, "kestrun: the desktop refused the keyboard for pasting (response %u)\n",
                 response);
    state_ = State::Refused;
    flush(false);
  };
  portal_->request(
      kRemoteDesktop, "CreateSession",
      [](const std::string& token) {
        GVariant* opts =
            optionsWith(token, "session_handle_token", g_variant_new_string(token.c_str()));
        return g_variant_new("(@a{sv})", opts);
      },
      [this, alive, refuse](uint32_t response, GVariant* results) {
        if (!alive.lock()) return;
        std::string session = stringIn(results, "session_handle");
        if (response != 0 || session.empty()) return refuse(response ? response : 2);
        session_ = session;
        portal_->request(
            kRemoteDesktop, "SelectDevices",
            [session](const std::string& token) {
              constexpr uint32_t kKeyboard = 1;
              return g_variant_new("(o@a{sv})", session.c_str(),
                                   optionsWith(token, "types", g_variant_new_uint32(kKeyboard)));
            },
            [this, alive, refuse, session](uint32_t response, GVariant*) {
              if (!alive.lock()) return;
              if (response != 0) return refuse(response);
              portal_->request(
                  kRemoteDesktop, "Start",
                  [session](const std::string& token) {
                    return g_variant_new("(os@a{sv})", session.c_str(), "", optionsWith(token));
                  },
                  [this, alive, refuse](uint32_t response, GVariant* results) {
                    if (!alive.lock()) return;
                    uint32_t devices = 0;
                    if (results) g_variant_lookup(results, "devices", "u", &devices);
                    // The user may agree and still leave the keyboard out, so the granted bits are
                    // tested too: 3 has bit 1 set and passes, while 2 is turned into a refusal.
                    // `devices` stays 0 when the results do not name it.
                    if (response != 0 || !(devices & 1)) return refuse(response ? response : 2);
                    state_ = State::Ready;
                    flush(true);
                  });
            });
      });
}

void PortalKeyboard::flush(bool granted) {
  // The queue is moved out first: a callback may call sendPaste() again, which would otherwise
  // grow the vector this loop is walking.
  auto waiting = std::move(waiting_);
  waiting_.clear();
  for (auto& done : waiting) {
    if (granted) {
      // Left Control held around V, as evdev key codes.
      constexpr int kCtrl = 29, kV = 47;
      // Control goes down before V and up after it; in another order the window would see a plain
      // V or a Control left held. 1 is pressed, 0 released.
      for (auto [key, state] : {std::pair{kCtrl, 1u}, {kV, 1u}, {kV, 0u}, {kCtrl, 0u}}) {
        GVariantBuilder opts;
        g_variant_builder_init(&opts, G_VARIANT_TYPE("a{sv}"));
        portal_->call(kRemoteDesktop, "NotifyKeyboardKeycode",
                      g_variant_new("(oa{sv}iu)", session_.c_str(), &opts, key, state));
      }
    }
    // True means that the session was granted and the key events were handed to D-Bus; their
    // replies are not waited for.
    done(granted);
  }
}
