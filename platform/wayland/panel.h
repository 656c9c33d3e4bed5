// The launcher panel as a layer-shell surface: on the overlay layer above every window, with
// the keyboard to itself while it is shown. Where the compositor has no layer shell (GNOME) it
// is an undecorated window of fixed size instead, which asks to be activated when it appears.
// Hidden, the panel has no surface at all. Each drawn pass goes into a shared-memory buffer
// (two or three in turn, so that a pass never waits for the compositor), and passes that
// come faster than the output shows frames are folded into one per frame.
#pragma once

#include <xkbcommon/xkbcommon.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/wayland/conn.h"

struct zwlr_layer_surface_v1;
struct xdg_surface;
struct xdg_toplevel;
struct zxdg_toplevel_decoration_v1;
struct xdg_activation_token_v1;
struct wp_fractional_scale_v1;
struct wp_viewport;
class WaylandTextInput;

class WaylandPanel : public PanelService {
 public:
  explicit WaylandPanel(Wl& wl);
  ~WaylandPanel() override;
  bool onScreen() const override { return true; }
  void create(int w, int h) override;
  void moveTo(double x, double y) override;
  void show() override;
  void hide() override;
  void present(const unsigned char* rows, int width, int height, int stride) override;
  void sync() override;
  double scale() const override { return scale_; }
  void setCaretRect(double x, double y, double w, double h) override;
  void setFieldText(const std::string& text, int cursor, int anchor, bool secure) override;

  /// Compositor events (public for the protocol listeners).
  void configured(uint32_t serial);
  void closed();
  void tokenDone(xdg_activation_token_v1* t, const char* token);
  void preferredScale(uint32_t scale120);
  void frameDone();
  void released(wl_buffer* b);

 private:
  struct Buffer {
    wl_buffer* buffer = nullptr;
    unsigned char* data = nullptr;
    size_t size = 0;
    int width = 0, height = 0;
    bool busy = false;  ///< the compositor still reads it
  };
  Buffer* freeBuffer(int width, int height);
  void dropBuffer(Buffer& b);
  void commit();
  void keymap(int fd, uint32_t size);
  void key(uint32_t key, bool pressed);
  PanelKey keyFor(uint32_t key);
  void stopRepeat();
  void makeToplevel();
  void requestActivation();
  void activate();
  void inputMethodUpdate(const struct ImUpdate& u);

  Wl& wl_;
  int w_ = 0, h_ = 0;  ///< points
  double scale_ = 1;
  // Where the panel goes: the output, and the top-left corner's offset on it in points.
  wl_output* output_ = nullptr;
  int marginLeft_ = 0, marginTop_ = 0;
  /// Several outputs and none known to have the focus: the compositor chooses the output, and
  /// the panel is centred across it.
  bool centred_ = false;
  wl_surface* surface_ = nullptr;
  zwlr_layer_surface_v1* layer_ = nullptr;
  // The window in place of the layer surface, and its request to be activated: the token the
  // launcher was started with is used once, later ones are asked for with the surface.
  xdg_surface* xdgSurface_ = nullptr;
  xdg_toplevel* toplevel_ = nullptr;
  zxdg_toplevel_decoration_v1* decoration_ = nullptr;
  xdg_activation_token_v1* tokenRequest_ = nullptr;
  std::string token_;
  bool mapped_ = false;  ///< a pass is on the surface
  // Where the compositor tells a fractional scale, passes are drawn at it and shown at the
  // panel's size in points whatever their pixel size (the last told scale serves the next
  // show's first pass).
  wp_fractional_scale_v1* fractional_ = nullptr;
  wp_viewport* viewport_ = nullptr;
  wl_callback* frame_ = nullptr;
  bool configured_ = false;
  bool focused_ = false;
  bool pointerIn_ = false;  ///< the pointer is over the panel, at (pointerX_, pointerY_) points
  double pointerX_ = 0, pointerY_ = 0;
  // The latest pass, kept until it can be put on the surface.
  std::vector<unsigned char> latest_;
  int latestW_ = 0, latestH_ = 0;
  bool dirty_ = false;
  std::vector<Buffer> buffers_;
  xkb_context* xkb_ = nullptr;
  xkb_keymap* keymap_ = nullptr;
  xkb_state* state_ = nullptr;
  int32_t repeatRate_ = 25, repeatDelay_ = 600;
  uint32_t repeatKey_ = 0;
  unsigned repeatSource_ = 0;
  unsigned leaveCheck_ = 0;  ///< the keyboard left: hide unless it comes back at once
  std::unique_ptr<WaylandTextInput> textInput_;  ///< input methods, where offered
};
