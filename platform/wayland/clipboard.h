// The general pasteboard on Wayland: the clipboard read, watched and set through a
// data-control protocol, which needs no focused surface: the standard one where offered, else
// wlroots' (sway, Hyprland, KDE Plasma, labwc), the two alike request for request. Without
// either (GNOME) the seat's own data device serves, which the compositor shows the clipboard
// only while a surface of the launcher has the keyboard.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/wayland/conn.h"

/// The protocols the clipboard can go through, preferred first.
enum class WlClipboardKind { ExtDataControl, WlrDataControl, DataDevice, None };

/// The one to use of those the compositor offers.
WlClipboardKind ksWaylandClipboardKind(bool extDataControl, bool wlrDataControl, bool dataDevice);

/// What the launcher says once where the clipboard is seen only through the panel's focus.
extern const char* const kWaylandFocusClipboardNotice;

class WaylandClipboard : public Pasteboard {
 public:
  explicit WaylandClipboard(Wl& wl);
  ~WaylandClipboard() override;
  int64_t changeCount() override;
  std::vector<PbItem> items() override;
  int64_t write(const std::vector<PbItem>& items) override;
  std::vector<std::string> types() override;
  std::optional<std::string> data(const std::string& type) override;
  void watch(std::function<void()> changed) override { watcher_ = std::move(changed); }
  void handOver() override;

  /// Keeps serving what this process put on the clipboard after it exits (a forked child
  /// serves until another client takes the clipboard). For command-line processes.
  static void serveAfterExit();

  WlClipboardKind kind() const { return kind_; }
  /// True when copies made elsewhere are seen only while the launcher has the keyboard.
  bool focusOnly() const { return kind_ == WlClipboardKind::DataDevice; }

  /// Protocol events (public for the listeners); offers and sources of any of the protocols.
  struct Offer {
    wl_proxy* offer = nullptr;
    std::vector<std::string> mimes;
  };
  void offered(wl_proxy* o);
  void offerMime(wl_proxy* o, const char* mime);
  void selection(wl_proxy* o);
  void dropOffer(wl_proxy* o);
  void finished();
  void send(wl_proxy* s, const std::string& mime, int fd);
  void cancelled(wl_proxy* s);

 private:
  std::optional<std::string> receive(const std::string& mime);
  void roundtrip();
  /// Handles the clipboard's events until another client takes the clipboard.
  void serve();
  /// Serves what this process put on the clipboard from a forked child on the same
  /// connection, until another client takes the clipboard.
  void serveFromChild(bool closeOthers);
  bool concealed();
  /// What identifies the clipboard's contents now (types and the preferred bytes), to tell a
  /// copy from the same contents shown again when the launcher gets the keyboard back.
  std::string fingerprint();
  // The requests, whichever protocol the clipboard goes through.
  void destroyOffer(wl_proxy* o);
  void destroySource(wl_proxy* s);
  void setSelection(wl_proxy* s);
  Wl& wl_;
  WlClipboardKind kind_ = WlClipboardKind::None;
  wl_event_queue* queue_ = nullptr;
  wl_proxy* manager_ = nullptr;  ///< a wrapper on queue_
  wl_proxy* device_ = nullptr;
  std::vector<Offer> offers_;   ///< offers announced and not yet made the selection
  Offer current_;               ///< the clipboard's contents now
  wl_proxy* source_ = nullptr;  ///< ours, while we own the clipboard
  std::vector<PbItem> mine_;
  int64_t count_ = 0;
  bool unchecked_ = false;  ///< a selection shown through the focus, not yet compared
  std::string seenPrint_;   ///< the fingerprint of the contents last counted as a copy
  std::function<void()> watcher_;
};

/// The MIME types an internal type is offered as, preferred first.
std::vector<std::string> ksWaylandMimesFor(const std::string& type);

/// The internal type of a MIME type, or empty when it is not one the pasteboard maps.
std::string ksTypeForWaylandMime(const std::string& mime);
