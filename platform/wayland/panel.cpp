#include "platform/wayland/panel.h"

#include <glib.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/combo.h"
#include "core/keys.h"
#include "fractional-scale-v1-client.h"
#include "platform/wayland/textinput.h"
#include "viewporter-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "xdg-activation-v1-client.h"
#include "xdg-decoration-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace {

constexpr uint32_t kLeftButton = 0x110;  // BTN_LEFT of linux/input-event-codes.h

void layerConfigure(void* data, zwlr_layer_surface_v1*, uint32_t serial, uint32_t, uint32_t) {
  static_cast<WaylandPanel*>(data)->configured(serial);
}
void layerClosed(void* data, zwlr_layer_surface_v1*) {
  static_cast<WaylandPanel*>(data)->closed();
}
const zwlr_layer_surface_v1_listener kLayer = {layerConfigure, layerClosed};

void xdgConfigure(void* data, xdg_surface*, uint32_t serial) {
  static_cast<WaylandPanel*>(data)->configured(serial);
}
const xdg_surface_listener kXdgSurface = {xdgConfigure};

// The window keeps its own size whatever the compositor suggests; closing it hides the panel.
void toplevelConfigure(void*, xdg_toplevel*, int32_t, int32_t, wl_array*) {}
void toplevelClose(void* data, xdg_toplevel*) {
  static_cast<WaylandPanel*>(data)->closed();
}
void toplevelBounds(void*, xdg_toplevel*, int32_t, int32_t) {}
void toplevelCapabilities(void*, xdg_toplevel*, wl_array*) {}
const xdg_toplevel_listener kToplevel = {toplevelConfigure, toplevelClose, toplevelBounds,
                                         toplevelCapabilities};

void decorationMode(void*, zxdg_toplevel_decoration_v1*, uint32_t) {}
const zxdg_toplevel_decoration_v1_listener kDecoration = {decorationMode};

void tokenDone(void* data, xdg_activation_token_v1* t, const char* token) {
  static_cast<WaylandPanel*>(data)->tokenDone(t, token);
}
const xdg_activation_token_v1_listener kToken = {tokenDone};

void preferredScale(void* data, wp_fractional_scale_v1*, uint32_t scale120) {
  static_cast<WaylandPanel*>(data)->preferredScale(scale120);
}
const wp_fractional_scale_v1_listener kFractional = {preferredScale};

void frameDone(void* data, wl_callback* cb, uint32_t) {
  wl_callback_destroy(cb);
  static_cast<WaylandPanel*>(data)->frameDone();
}
const wl_callback_listener kFrame = {frameDone};

void bufferRelease(void* data, wl_buffer* b) {
  static_cast<WaylandPanel*>(data)->released(b);
}
const wl_buffer_listener kBuffer = {bufferRelease};

}  // namespace

WaylandPanel::WaylandPanel(Wl& wl) : wl_(wl) {
  scale_ = wl_.maxScale();
  // A token the launcher was started with (by a desktop that launched it) serves the first
  // show; programs the launcher starts must not inherit it.
  if (const char* t = std::getenv("XDG_ACTIVATION_TOKEN")) {
    token_ = t;
    unsetenv("XDG_ACTIVATION_TOKEN");
  }
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  wl_.onKeymap = [this](int fd, uint32_t size) { keymap(fd, size); };
  wl_.onEnter = [this](wl_surface* s) {
    if (s && s == surface_) focused_ = true;
  };
  wl_.onLeave = [this](wl_surface* s) {
    stopRepeat();
    // Losing the keyboard to another surface while shown is what hides the panel; the end
    // of a keyboard device (s null) is not. Nor is a keyboard given back at once: sway takes
    // it from a window and returns it when another keyboard device starts typing.
    if (!s || s != surface_ || !focused_) return;
    focused_ = false;
    if (!configured_ || leaveCheck_) return;
    leaveCheck_ = g_idle_add(
        [](gpointer self) -> gboolean {
          auto* p = static_cast<WaylandPanel*>(self);
          p->leaveCheck_ = 0;
          p->wl_.roundtrip();  // what the compositor sent with the leave is handled now
          if (!p->focused_ && p->configured_ && p->onResignKey) p->onResignKey();
          return G_SOURCE_REMOVE;
        },
        this);
  };
  wl_.onKeyEvent = [this](uint32_t k, bool pressed) { key(k, pressed); };
  wl_.onModifiers = [this](uint32_t dep, uint32_t lat, uint32_t lock, uint32_t group) {
    if (state_) xkb_state_update_mask(state_, dep, lat, lock, 0, 0, group);
  };
  wl_.onRepeatInfo = [this](int32_t rate, int32_t delay) {
    repeatRate_ = rate;
    repeatDelay_ = delay;
  };
  wl_.onPointerAt = [this](wl_surface* s, double x, double y) {
    pointerIn_ = s && s == surface_;
    pointerX_ = x;
    pointerY_ = y;
  };
  wl_.onButtonPress = [this](uint32_t button) {
    if (button == kLeftButton && pointerIn_ && configured_ && onClick) {
      onClick(pointerX_, pointerY_);
    }
  };
  wl_.onScrollBy = [this](double dy) {
    // The launcher's wheel delta grows upwards (towards the top of the list).
    if (pointerIn_ && configured_ && onScroll) onScroll(-dy);
  };
  // The keyboard may have been bound before the handlers existed: ask for its state again.
  wl_.roundtrip();
  textInput_ = std::make_unique<WaylandTextInput>(wl_);
  textInput_->onUpdate = [this](const ImUpdate& u) { inputMethodUpdate(u); };
}

// An input method's update, applied in the order the protocol gives: the old pre-edit goes,
// text around the caret is deleted, the committed text is typed, the new pre-edit is shown.
void WaylandPanel::inputMethodUpdate(const ImUpdate& u) {
  if (u.clearPreedit && onPreedit) onPreedit("", 0);
  if (u.deleteSurrounding && u.deleteLength > 0 && onDeleteText) {
    onDeleteText(u.deleteAt, u.deleteLength);
  }
  if (u.commit && !u.commit->empty() && onCommit) onCommit(*u.commit);
  if (!u.preedit.empty() && onPreedit) {
    onPreedit(u.preedit, ksUtf16Offset(u.preedit, std::max(0, u.preeditCursor)));
  }
}

void WaylandPanel::setCaretRect(double x, double y, double w, double h) {
  textInput_->setCursorRect(static_cast<int>(std::lround(x)), static_cast<int>(std::lround(y)),
                            static_cast<int>(std::lround(w)), static_cast<int>(std::lround(h)));
}

void WaylandPanel::setFieldText(const std::string& text, int cursor, int anchor, bool secure) {
  textInput_->setSurrounding({text, cursor, anchor, secure});
}

WaylandPanel::~WaylandPanel() {
  stopRepeat();
  if (leaveCheck_) g_source_remove(leaveCheck_);
  textInput_.reset();
  wl_.onKeymap = nullptr;
  wl_.onEnter = nullptr;
  wl_.onLeave = nullptr;
  wl_.onKeyEvent = nullptr;
  wl_.onModifiers = nullptr;
  wl_.onRepeatInfo = nullptr;
  wl_.onPointerAt = nullptr;
  wl_.onButtonPress = nullptr;
  wl_.onScrollBy = nullptr;
  hide();
  for (auto& b : buffers_) dropBuffer(b);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
}

void WaylandPanel::create(int w, int h) {
  w_ = w;
  h_ = h;
}

void WaylandPanel::moveTo(double x, double y) {
  // (x, y) is the panel's bottom-left corner in bottom-left coordinates over all outputs.
  int32_t top = 0;
  for (const auto& o : wl_.outputs) {
    const WlRect r = Wl::logicalRect(o);
    top = std::max(top, r.y + r.h);
  }
  const double left = x;
  const double upper = top - (y + h_);
  output_ = nullptr;
  marginLeft_ = static_cast<int>(std::lround(left));
  marginTop_ = static_cast<int>(std::lround(upper));
  for (const auto& o : wl_.outputs) {
    const WlRect r = Wl::logicalRect(o);
    if (left >= r.x && left < r.x + r.w && upper >= r.y && upper < r.y + r.h) {
      output_ = o.output;
      marginLeft_ = static_cast<int>(std::lround(left - r.x));
      marginTop_ = static_cast<int>(std::lround(upper - r.y));
    }
  }
  centred_ = wl_.outputs.size() > 1 && !wl_.focusedOutput;
  if (centred_) output_ = nullptr;
}

void WaylandPanel::show() {
  if (surface_ || (!wl_.layerShell && !wl_.wmBase) || w_ <= 0) return;
  surface_ = wl_compositor_create_surface(wl_.compositor);
  if (wl_.fractionalScale && wl_.viewporter) {
    fractional_ =
        wp_fractional_scale_manager_v1_get_fractional_scale(wl_.fractionalScale, surface_);
    wp_fractional_scale_v1_add_listener(fractional_, &kFractional, this);
    viewport_ = wp_viewporter_get_viewport(wl_.viewporter, surface_);
    wp_viewport_set_destination(viewport_, w_, h_);
  } else {
    wl_surface_set_buffer_scale(surface_, static_cast<int32_t>(scale_));
  }
  textInput_->setSurface(surface_);
  if (!wl_.layerShell) {
    makeToplevel();
    return;
  }
  layer_ = zwlr_layer_shell_v1_get_layer_surface(wl_.layerShell, surface_, output_,
                                                 ZWLR_LAYER_SHELL_V1_LAYER_OVERLAY, "kestrun");
  zwlr_layer_surface_v1_add_listener(layer_, &kLayer, this);
  zwlr_layer_surface_v1_set_size(layer_, static_cast<uint32_t>(w_), static_cast<uint32_t>(h_));
  // Placed from the output's edges, whatever bars reserve; with the output left to the
  // compositor, centred across whichever it takes.
  zwlr_layer_surface_v1_set_anchor(
      layer_, centred_ ? ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP
                       : ZWLR_LAYER_SURFACE_V1_ANCHOR_TOP | ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT);
  zwlr_layer_surface_v1_set_exclusive_zone(layer_, -1);
  zwlr_layer_surface_v1_set_margin(layer_, marginTop_, 0, 0, centred_ ? 0 : marginLeft_);
  zwlr_layer_surface_v1_set_keyboard_interactivity(
      layer_, ZWLR_LAYER_SURFACE_V1_KEYBOARD_INTERACTIVITY_EXCLUSIVE);
  wl_surface_commit(surface_);
  wl_display_flush(wl_.display);
}

// A window of the panel's size that the compositor can neither resize nor decorate (where it
// lets the client decide, the client draws none); a compositor that tiles windows floats it.
void WaylandPanel::makeToplevel() {
  xdgSurface_ = xdg_wm_base_get_xdg_surface(wl_.wmBase, surface_);
  xdg_surface_add_listener(xdgSurface_, &kXdgSurface, this);
  toplevel_ = xdg_surface_get_toplevel(xdgSurface_);
  xdg_toplevel_add_listener(toplevel_, &kToplevel, this);
  xdg_toplevel_set_title(toplevel_, "kestrun");
  xdg_toplevel_set_app_id(toplevel_, "kestrun");
  xdg_toplevel_set_min_size(toplevel_, w_, h_);
  xdg_toplevel_set_max_size(toplevel_, w_, h_);
  if (wl_.decorations) {
    decoration_ = zxdg_decoration_manager_v1_get_toplevel_decoration(wl_.decorations, toplevel_);
    zxdg_toplevel_decoration_v1_add_listener(decoration_, &kDecoration, this);
    zxdg_toplevel_decoration_v1_set_mode(decoration_, ZXDG_TOPLEVEL_DECORATION_V1_MODE_CLIENT_SIDE);
  }
  wl_surface_commit(surface_);
  requestActivation();
  wl_display_flush(wl_.display);
}

// Compositors activate only mapped windows: the token is asked for now and used once the
// first pass is on the surface.
void WaylandPanel::requestActivation() {
  if (!wl_.activation || !token_.empty()) return;
  tokenRequest_ = xdg_activation_v1_get_activation_token(wl_.activation);
  xdg_activation_token_v1_add_listener(tokenRequest_, &kToken, this);
  if (wl_.serial && wl_.seat)
    xdg_activation_token_v1_set_serial(tokenRequest_, wl_.serial, wl_.seat);
  xdg_activation_token_v1_set_app_id(tokenRequest_, "kestrun");
  xdg_activation_token_v1_set_surface(tokenRequest_, surface_);
  xdg_activation_token_v1_commit(tokenRequest_);
}

void WaylandPanel::tokenDone(xdg_activation_token_v1* t, const char* token) {
  xdg_activation_token_v1_destroy(t);
  if (t != tokenRequest_) return;
  tokenRequest_ = nullptr;
  token_ = token ? token : "";
  activate();
}

// The next pass is drawn at the told scale; until then the viewport shows the last one at the
// panel's size.
void WaylandPanel::preferredScale(uint32_t scale120) {
  if (scale120 > 0) scale_ = scale120 / 120.0;
}

void WaylandPanel::activate() {
  if (!toplevel_ || !mapped_ || token_.empty() || !wl_.activation) return;
  xdg_activation_v1_activate(wl_.activation, token_.c_str(), surface_);
  token_.clear();
  wl_display_flush(wl_.display);
}

void WaylandPanel::hide() {
  stopRepeat();
  if (leaveCheck_) g_source_remove(leaveCheck_);
  leaveCheck_ = 0;
  if (textInput_) textInput_->setSurface(nullptr);
  if (frame_) {
    wl_callback_destroy(frame_);
    frame_ = nullptr;
  }
  if (tokenRequest_) xdg_activation_token_v1_destroy(tokenRequest_);
  tokenRequest_ = nullptr;
  if (decoration_) zxdg_toplevel_decoration_v1_destroy(decoration_);
  if (toplevel_) xdg_toplevel_destroy(toplevel_);
  if (xdgSurface_) xdg_surface_destroy(xdgSurface_);
  decoration_ = nullptr;
  toplevel_ = nullptr;
  xdgSurface_ = nullptr;
  mapped_ = false;
  if (fractional_) wp_fractional_scale_v1_destroy(fractional_);
  if (viewport_) wp_viewport_destroy(viewport_);
  fractional_ = nullptr;
  viewport_ = nullptr;
  if (layer_) zwlr_layer_surface_v1_destroy(layer_);
  if (surface_) wl_surface_destroy(surface_);
  layer_ = nullptr;
  surface_ = nullptr;
  configured_ = false;
  focused_ = false;
  pointerIn_ = false;
  // What the compositor still held is let go with the surface; the next show starts afresh.
  for (auto& b : buffers_) {
    if (b.busy) dropBuffer(b);
  }
  std::erase_if(buffers_, [](const Buffer& b) { return !b.buffer; });
  dirty_ = !latest_.empty();
  wl_display_flush(wl_.display);
}

void WaylandPanel::configured(uint32_t serial) {
  if (layer_) {
    zwlr_layer_surface_v1_ack_configure(layer_, serial);
  } else if (xdgSurface_) {
    xdg_surface_ack_configure(xdgSurface_, serial);
  } else {
    return;
  }
  const bool first = !configured_;
  configured_ = true;
  if (first) dirty_ = !latest_.empty();
  commit();
}

void WaylandPanel::closed() {
  // The compositor took the surface away (its output went): the panel counts as hidden.
  const bool was = configured_;
  hide();
  if (was && onResignKey) onResignKey();
}

void WaylandPanel::frameDone() {
  frame_ = nullptr;
  commit();
}

void WaylandPanel::released(wl_buffer* b) {
  for (auto& buf : buffers_) {
    if (buf.buffer == b) buf.busy = false;
  }
  commit();
}

void WaylandPanel::present(const unsigned char* rows, int width, int height, int stride) {
  if (!rows || width <= 0 || height <= 0) return;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  latest_.resize(rowBytes * static_cast<size_t>(height));
  for (int y = 0; y < height; ++y) {
    std::memcpy(latest_.data() + rowBytes * static_cast<size_t>(y),
                rows + static_cast<size_t>(stride) * static_cast<size_t>(y), rowBytes);
  }
  latestW_ = width;
  latestH_ = height;
  dirty_ = true;
  commit();
}

// Puts the latest pass on the surface when the surface is ready for a frame.
void WaylandPanel::commit() {
  if (!dirty_ || !configured_ || frame_ || !surface_) return;
  Buffer* b = freeBuffer(latestW_, latestH_);
  if (!b) return;  // every buffer is still read: the next release brings the pass
  std::memcpy(b->data, latest_.data(), latest_.size());
  b->busy = true;
  dirty_ = false;
  wl_surface_attach(surface_, b->buffer, 0, 0);
  wl_surface_damage_buffer(surface_, 0, 0, latestW_, latestH_);
  frame_ = wl_surface_frame(surface_);
  wl_callback_add_listener(frame_, &kFrame, this);
  wl_surface_commit(surface_);
  wl_display_flush(wl_.display);
  if (!mapped_) {
    mapped_ = true;
    activate();
  }
}

WaylandPanel::Buffer* WaylandPanel::freeBuffer(int width, int height) {
  for (auto& b : buffers_) {
    if (!b.busy && (b.width != width || b.height != height)) dropBuffer(b);
  }
  std::erase_if(buffers_, [](const Buffer& b) { return !b.buffer; });
  for (auto& b : buffers_) {
    if (!b.busy) return &b;
  }
  if (buffers_.size() >= 3) return nullptr;
  Buffer b;
  b.width = width;
  b.height = height;
  b.size = static_cast<size_t>(width) * 4 * static_cast<size_t>(height);
  int fd = memfd_create("kestrun-panel", MFD_CLOEXEC);
  if (fd < 0) return nullptr;
  void* mem = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(b.size)) == 0) {
    mem = mmap(nullptr, b.size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (mem == MAP_FAILED) {
    close(fd);
    return nullptr;
  }
  b.data = static_cast<unsigned char*>(mem);
  wl_shm_pool* pool = wl_shm_create_pool(wl_.shm, fd, static_cast<int32_t>(b.size));
  b.buffer = wl_shm_pool_create_buffer(pool, 0, width, height, width * 4, WL_SHM_FORMAT_ARGB8888);
  wl_shm_pool_destroy(pool);
  close(fd);
  wl_buffer_add_listener(b.buffer, &kBuffer, this);
  buffers_.push_back(b);
  return &buffers_.back();
}

void WaylandPanel::dropBuffer(Buffer& b) {
  if (b.buffer) wl_buffer_destroy(b.buffer);
  if (b.data) munmap(b.data, b.size);
  b.buffer = nullptr;
  b.data = nullptr;
}

void WaylandPanel::sync() {
  wl_.roundtrip();
}

void WaylandPanel::keymap(int fd, uint32_t size) {
  void* map = mmap(nullptr, size, PROT_READ, MAP_PRIVATE, fd, 0);
  close(fd);
  if (map == MAP_FAILED) return;
  xkb_keymap* km = xkb_keymap_new_from_buffer(
      xkb_, static_cast<const char*>(map), strnlen(static_cast<const char*>(map), size),
      XKB_KEYMAP_FORMAT_TEXT_V1, XKB_KEYMAP_COMPILE_NO_FLAGS);
  munmap(map, size);
  if (!km) return;  // keep the one we have
  xkb_state* st = xkb_state_new(km);
  if (!st) {
    xkb_keymap_unref(km);
    return;
  }
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = km;
  state_ = st;
}

PanelKey WaylandPanel::keyFor(uint32_t key) {
  PanelKey ke;
  if (!state_) return ke;
  const xkb_keycode_t code = key + 8;  // evdev numbers are eight below XKB's
  auto active = [&](const char* mod) {
    return xkb_state_mod_name_is_active(state_, mod, XKB_STATE_MODS_EFFECTIVE) > 0;
  };
  if (active(XKB_MOD_NAME_LOGO)) ke.mods |= kModCmd;
  if (active(XKB_MOD_NAME_ALT)) ke.mods |= kModOpt;
  if (active(XKB_MOD_NAME_CTRL)) ke.mods |= kModCtrl;
  if (active(XKB_MOD_NAME_SHIFT)) ke.mods |= kModShift;
  // The key's symbol without Shift decides which combo key it is.
  xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, code);
  const xkb_keysym_t* base = nullptr;
  xkb_layout_index_t layout = xkb_state_key_get_layout(state_, code);
  int n = xkb_keymap_key_get_syms_by_level(keymap_, code, layout, 0, &base);
  ke.key = ksKeyForKeysym(n > 0 ? base[0] : sym);
  if (!(ke.mods & (kModCtrl | kModOpt | kModCmd))) {
    char buf[64];
    int len = xkb_state_key_get_utf8(state_, code, buf, sizeof buf);
    if (len > 0 && static_cast<unsigned char>(buf[0]) >= 0x20 && buf[0] != 0x7f) {
      ke.text.assign(buf, static_cast<size_t>(len));
    }
  }
  return ke;
}

void WaylandPanel::key(uint32_t k, bool pressed) {
  if (!pressed) {
    if (k == repeatKey_) stopRepeat();
    return;
  }
  if (!focused_ || !configured_) return;
  stopRepeat();
  PanelKey ke = keyFor(k);
  if (keymap_ && repeatRate_ > 0 && xkb_keymap_key_repeats(keymap_, k + 8)) {
    repeatKey_ = k;
    // The first repeat after the delay, then one every 1/rate seconds.
    repeatSource_ = g_timeout_add(
        static_cast<guint>(std::max(1, repeatDelay_)),
        [](gpointer self) -> gboolean {
          auto* p = static_cast<WaylandPanel*>(self);
          p->repeatSource_ = g_timeout_add(
              static_cast<guint>(std::max(1, 1000 / std::max(1, p->repeatRate_))),
              [](gpointer self2) -> gboolean {
                auto* q = static_cast<WaylandPanel*>(self2);
                if (q->onKey && q->focused_) q->onKey(q->keyFor(q->repeatKey_));
                return G_SOURCE_CONTINUE;
              },
              p);
          return G_SOURCE_REMOVE;
        },
        this);
  }
  if (onKey) onKey(ke);
}

void WaylandPanel::stopRepeat() {
  if (repeatSource_) g_source_remove(repeatSource_);
  repeatSource_ = 0;
  repeatKey_ = 0;
}
