// The general pasteboard on Wayland: the clipboard read, watched and set through wlroots'
// data-control protocol, which needs no focused surface (sway, Hyprland, KDE Plasma, labwc).
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/wayland/conn.h"

struct zwlr_data_control_device_v1;
struct zwlr_data_control_manager_v1;
struct zwlr_data_control_offer_v1;
struct zwlr_data_control_source_v1;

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

  /// Protocol events (public for the listeners).
  struct Offer {
    zwlr_data_control_offer_v1* offer = nullptr;
    std::vector<std::string> mimes;
  };
  void offered(zwlr_data_control_offer_v1* o);
  void offerMime(zwlr_data_control_offer_v1* o, const char* mime);
  void selection(zwlr_data_control_offer_v1* o);
  void finished();
  void send(zwlr_data_control_source_v1* s, const std::string& mime, int fd);
  void cancelled(zwlr_data_control_source_v1* s);

 private:
  std::optional<std::string> receive(const std::string& mime);
  void roundtrip();
  /// Handles the clipboard's events until another client takes the clipboard.
  void serve();
  bool concealed();
  Wl& wl_;
  wl_event_queue* queue_ = nullptr;
  zwlr_data_control_manager_v1* manager_ = nullptr;  ///< a wrapper on queue_
  zwlr_data_control_device_v1* device_ = nullptr;
  std::vector<Offer> offers_;  ///< offers announced and not yet made the selection
  Offer current_;              ///< the clipboard's contents now
  zwlr_data_control_source_v1* source_ = nullptr;  ///< ours, while we own the clipboard
  std::vector<PbItem> mine_;
  int64_t count_ = 0;
  std::function<void()> watcher_;
};

/// The MIME types an internal type is offered as, preferred first.
std::vector<std::string> ksWaylandMimesFor(const std::string& type);

/// The internal type of a MIME type, or empty when it is not one the pasteboard maps.
std::string ksTypeForWaylandMime(const std::string& mime);
