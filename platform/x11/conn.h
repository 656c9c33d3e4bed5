// The X connection shared by the desktop backend's services, with its events delivered on
// the main loop.
#pragma once

#include <xcb/xcb.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

struct X11 {
  xcb_connection_t* c = nullptr;
  xcb_screen_t* screen = nullptr;
  xcb_window_t root = 0;
  int screenNumber = 0;     ///< the screen of DISPLAY (":0.N")
  uint8_t xfixesEvent = 0;  ///< first event code of XFixes, 0 when missing
  uint8_t randrEvent = 0;   ///< first event code of RandR, 0 when missing
  bool xtest = false;
  xcb_timestamp_t lastTime = XCB_CURRENT_TIME;  ///< server time of the latest event seen

  /// The atom of a name (interned once).
  xcb_atom_t atom(const std::string& name);
  /// Adds an event handler; handlers are offered every event in order until one returns true.
  /// Returns an id for removeHandler.
  int onEvent(std::function<bool(xcb_generic_event_t*)> fn);
  void removeHandler(int id);
  /// Handles every event already sent to us: a round trip, then the queue is drained.
  void sync();
  /// Handles queued events without blocking.
  void pump();
  /// A window of our own for selections and property round trips (created once).
  xcb_window_t utilityWindow();
  /// Waits (bounded) for an event that `want` accepts; the accepted event is returned (free
  /// it) or null on timeout. Other events read meanwhile are handled at once, or with
  /// `handleOthers` false kept for the next turn of the loop (callers in the middle of work
  /// that an event's handler could start again, such as a drawing pass).
  xcb_generic_event_t* waitEvent(const std::function<bool(xcb_generic_event_t*)>& want,
                                 int timeoutMs, bool handleOthers = true);

 private:
  std::map<std::string, xcb_atom_t> atoms_;
  std::vector<std::pair<int, std::function<bool(xcb_generic_event_t*)>>> handlers_;
  int nextHandler_ = 1;
  xcb_window_t utility_ = 0;

 public:
  /// Events taken off xcb's queue before their turn (handled first by pump).
  std::vector<xcb_generic_event_t*> pending;
  void dispatch(xcb_generic_event_t* ev);
};

/// The shared connection: opened on first call from DISPLAY, null when there is no display.
/// With `attachToLoop`, events are handled on the main loop.
X11* ksX11(bool attachToLoop = true);

/// A property's value (8, 16 or 32-bit items as raw bytes), empty when missing.
std::string ksX11Property(X11& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);

/// A 32-bit-format property as numbers.
std::vector<uint32_t> ksX11Cardinals(X11& x, xcb_window_t w, xcb_atom_t prop, xcb_atom_t type);
