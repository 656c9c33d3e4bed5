// The general pasteboard on X11: the CLIPBOARD selection.
#pragma once

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <map>
#include <string>
#include <vector>

#include "platform/pasteboard.h"
#include "platform/x11/conn.h"

class X11Clipboard : public Pasteboard {
 public:
  explicit X11Clipboard(X11& x);
  ~X11Clipboard() override;
  int64_t changeCount() override;
  std::vector<PbItem> items() override;
  int64_t write(const std::vector<PbItem>& items) override;
  std::vector<std::string> types() override;
  std::optional<std::string> data(const std::string& type) override;
  void watch(std::function<void()> changed) override { watcher_ = std::move(changed); }
  void handOver() override;

  /// Keeps serving what this process put on the CLIPBOARD after it exits (a forked child
  /// serves until another client takes the selection). For command-line processes.
  static void serveAfterExit();

 private:
  struct Transfer {  // an INCR transfer under way
    xcb_window_t requestor;
    xcb_atom_t property;
    xcb_atom_t type;
    std::string data;
    size_t offset = 0;
  };
  bool onEvent(xcb_generic_event_t* ev);
  void ownerChanged(const xcb_xfixes_selection_notify_event_t& sn);
  void catchUp();
  void answer(const xcb_selection_request_event_t& req);
  bool store(xcb_window_t w, xcb_atom_t prop, xcb_atom_t target);
  std::vector<std::string> targets();
  std::optional<std::string> fetch(xcb_atom_t target, xcb_atom_t* typeOut = nullptr);
  xcb_timestamp_t serverTime();
  bool owned();
  bool concealed();
  void serve();

  X11& x_;
  int handler_ = 0;
  xcb_atom_t clipboard_;
  std::vector<PbItem> mine_;  // what we serve while we own the selection
  xcb_timestamp_t ownedAt_ = 0;
  xcb_timestamp_t lastChange_ = 0;  // owner changes seen through XFixes
  xcb_window_t lastOwner_ = XCB_NONE;
  std::vector<Transfer> transfers_;
  std::function<void()> watcher_;
};

/// X targets of an internal type, preferred first.
std::vector<std::string> ksX11TargetsFor(const std::string& type);

/// The internal type of an X target, or empty when it is not one we map.
std::string ksTypeForX11Target(const std::string& target);
