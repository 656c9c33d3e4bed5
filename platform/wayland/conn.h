// The Wayland connection shared by the desktop backend's services: the display, the globals
// they bind, the seat's keyboard, and its events handled on the main loop.
#pragma once

#include <wayland-client.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

struct zwlr_layer_shell_v1;
struct zwlr_data_control_manager_v1;
struct zwp_virtual_keyboard_manager_v1;
struct zwlr_foreign_toplevel_manager_v1;
struct zwlr_foreign_toplevel_handle_v1;
struct ext_data_control_manager_v1;
struct xdg_wm_base;
struct xdg_activation_v1;
struct zxdg_decoration_manager_v1;
struct zxdg_output_manager_v1;
struct zxdg_output_v1;
struct wp_fractional_scale_manager_v1;
struct wp_viewporter;

/// One output (screen) as the compositor describes it, in its logical coordinates.
struct WlOutput {
  wl_output* output = nullptr;
  uint32_t name = 0;  ///< the registry's name of the global
  int32_t x = 0, y = 0;
  int32_t width = 0, height = 0;  ///< the current mode, in pixels
  int32_t scale = 1;
  /// What xdg-output tells where the compositor offers it: the connector's name ("DP-1") and
  /// the output's place and size in the compositor's logical coordinates (which a fractional
  /// scale makes differ from the mode divided by the integer scale).
  zxdg_output_v1* xdg = nullptr;
  std::string connector;
  bool logical = false;
  int32_t lx = 0, ly = 0, lw = 0, lh = 0;
};

/// A rectangle in the compositor's logical coordinates (top-left origin).
struct WlRect {
  int32_t x = 0, y = 0, w = 0, h = 0;
};

/// An application window as the compositor lists it.
struct WlToplevel {
  zwlr_foreign_toplevel_handle_v1* handle = nullptr;
  std::string title;
  std::string appId;
};

struct Wl {
  wl_display* display = nullptr;
  wl_registry* registry = nullptr;
  wl_compositor* compositor = nullptr;
  wl_shm* shm = nullptr;
  wl_seat* seat = nullptr;
  zwlr_layer_shell_v1* layerShell = nullptr;
  zwlr_data_control_manager_v1* dataControl = nullptr;
  zwp_virtual_keyboard_manager_v1* virtualKeyboard = nullptr;
  zwlr_foreign_toplevel_manager_v1* toplevelManager = nullptr;
  ext_data_control_manager_v1* extDataControl = nullptr;
  wl_data_device_manager* dataDevices = nullptr;
  xdg_wm_base* wmBase = nullptr;
  xdg_activation_v1* activation = nullptr;
  zxdg_decoration_manager_v1* decorations = nullptr;
  zxdg_output_manager_v1* outputManager = nullptr;
  wp_fractional_scale_manager_v1* fractionalScale = nullptr;
  wp_viewporter* viewporter = nullptr;
  /// The serial of the latest input event the seat sent this client (keyboard focus, key,
  /// button), which requests made on the user's behalf quote.
  uint32_t serial = 0;
  /// The output last found to have the focus (null while unknown), where the panel goes.
  wl_output* focusedOutput = nullptr;
  /// The application windows, oldest first (kept current where the compositor lists them).
  std::vector<WlToplevel> toplevels;
  /// The window that had the keyboard last (a panel over it leaves it in front), if any.
  zwlr_foreign_toplevel_handle_v1* front = nullptr;
  std::vector<WlOutput> outputs;
  wl_keyboard* keyboard = nullptr;
  /// Event queues of services whose own round trips must not run other services' handlers
  /// (the clipboard's); the main loop handles their events too.
  std::vector<wl_event_queue*> queues;

  /// Keyboard events of the seat, handed to whoever set them (the panel).
  std::function<void(int fd, uint32_t size)> onKeymap;  ///< takes the descriptor
  std::function<void(wl_surface*)> onEnter;
  std::function<void(wl_surface*)> onLeave;
  std::function<void(uint32_t key, bool pressed)> onKeyEvent;
  std::function<void(uint32_t depressed, uint32_t latched, uint32_t locked, uint32_t group)>
      onModifiers;
  std::function<void(int32_t rate, int32_t delay)> onRepeatInfo;
  /// The seat's pointer: where it is over a surface (null surface: it left), a button pressed,
  /// and vertical scrolling in surface units (positive downwards).
  wl_pointer* pointer = nullptr;
  std::function<void(wl_surface*, double x, double y)> onPointerAt;
  std::function<void(uint32_t button)> onButtonPress;
  std::function<void(double dy)> onScrollBy;

  /// The logical size of an output (from xdg-output, else its mode divided by its scale).
  static std::pair<int32_t, int32_t> logicalSize(const WlOutput& o);
  /// Its place and size in logical coordinates.
  static WlRect logicalRect(const WlOutput& o);
  /// The output of that connector name, if any.
  WlOutput* outputNamed(const std::string& connector);
  /// The largest scale of any output (1 without outputs).
  int32_t maxScale() const;
  /// Sends every request and handles every event the compositor sent back.
  void roundtrip();
};

/// The shared connection: opened on first call from WAYLAND_DISPLAY, null when there is no
/// compositor to talk to. With `attachToLoop`, events are handled on the main loop.
Wl* ksWayland(bool attachToLoop = true);

/// A connection of its own (not on the main loop), for a process that serves the clipboard;
/// null when there is no compositor.
Wl* ksWaylandOpen();

/// Whether the interface `name` is in `list` (names separated by commas or spaces), the
/// interfaces KS_WL_IGNORE tells the backend to leave unbound.
bool ksWaylandListed(const std::string& list, const std::string& name);
