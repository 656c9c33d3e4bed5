// The desktop portal on the session bus (org.freedesktop.portal.Desktop): its request and
// response handshake, global shortcuts bound by the desktop, and the remote-desktop keyboard
// used for the paste keystroke. Main thread only; answers arrive on the main loop.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"

typedef struct _GDBusConnection GDBusConnection;
typedef struct _GVariant GVariant;

/// The object path of the Request a portal call with `token` answers on, for the connection
/// whose unique bus name is `unique` (":1.42" → "1_42").
std::string ksPortalRequestPath(const std::string& unique, const std::string& token);

/// The portal's shortcut trigger for a combo (key code and modifier mask of core/combo.h), as
/// the portal writes triggers ("LOGO+space", "CTRL+SHIFT+k"); empty for a key
/// without a keysym.
std::string ksPortalTrigger(uint32_t key, uint32_t mods);

/// A connection to the portal: the session bus and the unique name that owns the portal's
/// name when it was made (signals from anyone else are not listened to).
class Portal {
 public:
  /// The portal when the session bus has one offering `iface` (its version property is read);
  /// null otherwise.
  static std::shared_ptr<Portal> connect(const std::string& iface);
  ~Portal();

  /// Calls `method` of `iface` with `params` (floating, consumed), whose last member must be
  /// the options dictionary builder's result from `options(token)`; `done` gets the Response's
  /// code (0 granted, 1 cancelled, 2 other; 3 when the call itself failed) and results (owned
  /// by the caller of `done` for the call only, may be null).
  using Done = std::function<void(uint32_t response, GVariant* results)>;
  void request(const std::string& iface, const std::string& method,
               const std::function<GVariant*(const std::string& token)>& params, Done done);
  /// Subscribes to a signal of the portal's object from the portal itself.
  unsigned subscribe(const std::string& iface, const std::string& signal,
                     std::function<void(GVariant* params)> handler);
  /// Calls a method without a request (fire and forget; errors are logged).
  void call(const std::string& iface, const std::string& method, GVariant* params);
  /// Closes a session of the portal.
  void closeSession(const std::string& handle);
  const std::string& owner() const { return owner_; }
  GDBusConnection* bus() const { return bus_; }

 private:
  GDBusConnection* bus_ = nullptr;
  std::string owner_;   ///< the unique name owning org.freedesktop.portal.Desktop
  std::string unique_;  ///< ours
  std::vector<unsigned> subscriptions_;
  std::vector<std::shared_ptr<std::function<void(GVariant*)>>> handlers_;
  uint32_t tokens_ = 0;
};

/// Hotkeys through the desktop's GlobalShortcuts portal: the combos registered in one turn of
/// the main loop are bound together in one session, and a press reported by the portal for a
/// shortcut of that session is a hotkey press. What the portal answered (the keys it bound, or
/// its refusal) is told on stderr and, when it differs from the last answer, in a desktop
/// notification.
class PortalHotkeys : public HotkeyService {
 public:
  explicit PortalHotkeys(std::shared_ptr<Portal> portal);
  ~PortalHotkeys() override;
  int add(uint32_t id, uint32_t key, uint32_t mods) override;
  void remove(uint32_t id) override;
  void describe(uint32_t id, const std::string& what) override;

 private:
  struct Shortcut {
    std::string name;  ///< the stable shortcut id given to the portal
    std::string description;
    std::string trigger;
  };
  void schedule();
  void bind();
  void bound(uint32_t response, GVariant* results);
  void activated(GVariant* params);

  std::shared_ptr<Portal> portal_;
  std::map<uint32_t, Shortcut> shortcuts_;
  std::map<uint32_t, std::string> described_;
  std::string session_;
  unsigned idle_ = 0;
  uint64_t generation_ = 0;  ///< answers for an older binding are dropped
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

/// The paste keystroke (Ctrl+V) through the RemoteDesktop portal's keyboard: a session is
/// asked for on first use; the keystroke is sent once the desktop granted it, and is lost
/// (false through `done`) when it refused.
class PortalKeyboard {
 public:
  explicit PortalKeyboard(std::shared_ptr<Portal> portal);
  ~PortalKeyboard();
  void sendPaste(std::function<void(bool sent)> done = nullptr);

 private:
  void start();
  void flush(bool granted);
  std::shared_ptr<Portal> portal_;
  std::string session_;
  enum class State { Idle, Starting, Ready, Refused } state_ = State::Idle;
  std::vector<std::function<void(bool)>> waiting_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};
