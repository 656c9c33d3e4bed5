// The launcher panel as an X window: undecorated, above, on every desktop, out of the task
// bar. Every drawn pass goes into a server-side pixmap that is also the window's background,
// so the window shows the latest pass from the moment it is mapped (the idle list drawn while
// hidden included), and a mapped window gets each pass copied in.
#pragma once

#include <xcb/xcb.h>
#include <xkbcommon/xkbcommon-x11.h>
#include <xkbcommon/xkbcommon.h>

#include <memory>

#include "platform/platform.h"
#include "platform/x11/conn.h"
#include "platform/x11/xim.h"

class X11Panel : public PanelService {
 public:
  explicit X11Panel(X11& x);
  ~X11Panel() override;
  bool onScreen() const override { return true; }
  void create(int w, int h) override;
  void moveTo(double x, double y) override;
  void show() override;
  void hide() override;
  void present(const unsigned char* rows, int width, int height, int stride) override;
  void sync() override;
  double scale() const override { return scale_; }
  void setCaretRect(double x, double y, double w, double h) override;
  /// True while the server may still be reading the last image out of the shared segment
  /// (the next pass waits for it).
  bool imageInUse() const { return shmBusy_; }

 private:
  bool onEvent(xcb_generic_event_t* ev);
  PanelKey keyFor(const xcb_key_press_event_t* kp);
  void startInputMethod();
  void setupKeyboard();
  void loadKeymap();
  void roundCorners(uint32_t pw, uint32_t ph);
  bool compositorRunning();
  xcb_visualid_t argbVisual();
  void attachShm(size_t bytes);
  void copyToWindow(int16_t x, int16_t y, uint16_t w, uint16_t h);
  X11& x_;
  int handler_ = 0;
  xcb_window_t win_ = 0;
  xcb_pixmap_t image_ = 0;    ///< the latest pass, and the window's background
  uint16_t pw_ = 0, ph_ = 0;  ///< pixel size
  xcb_gcontext_t gc_ = 0;
  xcb_colormap_t cmap_ = 0;  ///< the ARGB visual's colormap, when the panel has one
  uint8_t depth_ = 24;
  int w_ = 0, h_ = 0;  // points
  double scale_ = 1.0;
  bool mapped_ = false;
  // The shared-memory image the panel is put from (MIT-SHM), when the server offers it.
  uint32_t shmSeg_ = 0;
  uint8_t* shmData_ = nullptr;
  size_t shmSize_ = 0;
  uint8_t shmEvent_ = 0;  ///< the completion event's code
  bool shmBusy_ = false;  ///< the server still reads the segment
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  int32_t keyboardId_ = -1;
  uint8_t xkbEvent_ = 0;  ///< XKB's event code, 0 without the extension
  std::unique_ptr<X11InputMethod> im_;
};

/// Device pixels per point: GDK_SCALE when set, else Xft.dpi / 96 from the resource database.
double ksX11Scale(X11& x);
