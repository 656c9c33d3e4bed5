#include "platform/x11/panel.h"

#include <sys/mman.h>
#include <unistd.h>
#include <xcb/shape.h>
#include <xcb/shm.h>
// xcb's XKB header names a member "explicit", which C++ reserves.
#define explicit explicit_
#include <xcb/xkb.h>
#undef explicit

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/keys.h"
#include "core/switches.h"
#include "platform/x11/hotkeys.h"

double ksX11Scale(X11& x) {
  if (const char* g = std::getenv("GDK_SCALE"); g && std::atof(g) >= 1) return std::atof(g);
  std::string res = ksX11Property(x, x.root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING);
  auto at = res.find("Xft.dpi:");
  if (at != std::string::npos) {
    double dpi = std::atof(res.c_str() + at + 8);
    if (dpi >= 96) return dpi / 96.0;
  }
  return 1.0;
}

X11Panel::X11Panel(X11& x) : x_(x) {
  scale_ = ksX11Scale(x);
  handler_ = x_.onEvent([this](xcb_generic_event_t* ev) { return onEvent(ev); });
}

X11Panel::~X11Panel() {
  x_.removeHandler(handler_);
  im_.reset();
  // The server's resources go with the panel: the connection outlives it.
  if (shmSeg_) xcb_shm_detach(x_.c, shmSeg_);
  if (gc_) xcb_free_gc(x_.c, gc_);
  if (win_) xcb_destroy_window(x_.c, win_);
  if (image_) xcb_free_pixmap(x_.c, image_);
  if (cmap_) xcb_free_colormap(x_.c, cmap_);
  xcb_flush(x_.c);
  if (shmData_) munmap(shmData_, shmSize_);
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  if (xkb_) xkb_context_unref(xkb_);
}

void X11Panel::setupKeyboard() {
  if (xkb_) return;
  if (!xkb_x11_setup_xkb_extension(
          x_.c, XKB_X11_MIN_MAJOR_XKB_VERSION, XKB_X11_MIN_MINOR_XKB_VERSION,
          XKB_X11_SETUP_XKB_EXTENSION_NO_FLAGS, nullptr, nullptr, &xkbEvent_, nullptr)) {
    xkbEvent_ = 0;
  }
  xkb_ = xkb_context_new(XKB_CONTEXT_NO_FLAGS);
  keyboardId_ = xkb_x11_get_core_keyboard_device_id(x_.c);
  if (keyboardId_ < 0) return;
  loadKeymap();
  // A new layout (setxkbmap, a desktop's layout switcher) replaces the keymap.
  if (xkbEvent_) {
    const uint16_t events = XCB_XKB_EVENT_TYPE_NEW_KEYBOARD_NOTIFY | XCB_XKB_EVENT_TYPE_MAP_NOTIFY;
    const uint16_t maps = XCB_XKB_MAP_PART_KEY_TYPES | XCB_XKB_MAP_PART_KEY_SYMS |
                          XCB_XKB_MAP_PART_MODIFIER_MAP | XCB_XKB_MAP_PART_EXPLICIT_COMPONENTS |
                          XCB_XKB_MAP_PART_KEY_ACTIONS | XCB_XKB_MAP_PART_VIRTUAL_MODS |
                          XCB_XKB_MAP_PART_VIRTUAL_MOD_MAP;
    xcb_xkb_select_events_details_t details{};
    details.affectNewKeyboard = XCB_XKB_NKN_DETAIL_KEYCODES;
    details.newKeyboardDetails = XCB_XKB_NKN_DETAIL_KEYCODES;
    xcb_xkb_select_events_aux(x_.c, static_cast<xcb_xkb_device_spec_t>(keyboardId_), events, 0, 0,
                              maps, maps, &details);
  }
}

void X11Panel::loadKeymap() {
  xkb_keymap* keymap =
      xkb_x11_keymap_new_from_device(xkb_, x_.c, keyboardId_, XKB_KEYMAP_COMPILE_NO_FLAGS);
  if (!keymap) return;  // keep the one we have
  xkb_state* state = xkb_x11_state_new_from_device(keymap, x_.c, keyboardId_);
  if (!state) {
    xkb_keymap_unref(keymap);
    return;
  }
  if (state_) xkb_state_unref(state_);
  if (keymap_) xkb_keymap_unref(keymap_);
  keymap_ = keymap;
  state_ = state;
}

void X11Panel::create(int w, int h) {
  if (win_) return;
  w_ = w;
  h_ = h;
  setupKeyboard();
  const uint32_t pw = static_cast<uint32_t>(std::lround(w * scale_));
  const uint32_t ph = static_cast<uint32_t>(std::lround(h * scale_));
  win_ = xcb_generate_id(x_.c);
  const uint32_t events = XCB_EVENT_MASK_EXPOSURE | XCB_EVENT_MASK_KEY_PRESS |
                          XCB_EVENT_MASK_KEY_RELEASE | XCB_EVENT_MASK_BUTTON_PRESS |
                          XCB_EVENT_MASK_FOCUS_CHANGE | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // Under a compositing manager the panel has an alpha channel, and its drawn corners are
  // see-through; otherwise the corners are cut with a window shape.
  xcb_visualid_t argb = compositorRunning() ? argbVisual() : 0;
  depth_ = argb ? 32 : x_.screen->root_depth;
  pw_ = static_cast<uint16_t>(pw);
  ph_ = static_cast<uint16_t>(ph);
  // The window's background is the pixmap every pass is drawn into: the server paints it
  // whenever the window becomes visible, so no frame of the panel is ever blank.
  image_ = xcb_generate_id(x_.c);
  xcb_create_pixmap(x_.c, depth_, image_, x_.root, pw_, ph_);
  if (argb) {
    cmap_ = xcb_generate_id(x_.c);
    xcb_create_colormap(x_.c, XCB_COLORMAP_ALLOC_NONE, cmap_, x_.root, argb);
    uint32_t values[] = {image_, 0, events, cmap_};
    xcb_create_window(
        x_.c, 32, win_, x_.root, 0, 0, pw_, ph_, 0, XCB_WINDOW_CLASS_INPUT_OUTPUT, argb,
        XCB_CW_BACK_PIXMAP | XCB_CW_BORDER_PIXEL | XCB_CW_EVENT_MASK | XCB_CW_COLORMAP, values);
  } else {
    uint32_t values[] = {image_, events};
    xcb_create_window(x_.c, XCB_COPY_FROM_PARENT, win_, x_.root, 0, 0, pw_, ph_, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, x_.screen->root_visual,
                      XCB_CW_BACK_PIXMAP | XCB_CW_EVENT_MASK, values);
  }
  const char* title = "kestrun";
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8, 7,
                      title);
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, x_.atom("_NET_WM_NAME"),
                      x_.atom("UTF8_STRING"), 8, 7, title);
  const char cls[] = "kestrun\0kestrun";
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                      sizeof cls, cls);
  uint32_t pid = static_cast<uint32_t>(getpid());
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, x_.atom("_NET_WM_PID"), XCB_ATOM_CARDINAL,
                      32, 1, &pid);
  // No decorations (Motif hints: flags = decorations, decorations = none).
  uint32_t motif[5] = {2, 0, 0, 0, 0};
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, x_.atom("_MOTIF_WM_HINTS"),
                      x_.atom("_MOTIF_WM_HINTS"), 32, 5, motif);
  xcb_atom_t type = x_.atom("_NET_WM_WINDOW_TYPE_DIALOG");
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, x_.atom("_NET_WM_WINDOW_TYPE"),
                      XCB_ATOM_ATOM, 32, 1, &type);
  xcb_atom_t states[] = {x_.atom("_NET_WM_STATE_ABOVE"), x_.atom("_NET_WM_STATE_SKIP_TASKBAR"),
                         x_.atom("_NET_WM_STATE_SKIP_PAGER"), x_.atom("_NET_WM_STATE_STICKY")};
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, x_.atom("_NET_WM_STATE"), XCB_ATOM_ATOM,
                      32, 4, states);
  uint32_t allDesktops = 0xFFFFFFFFu;
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, x_.atom("_NET_WM_DESKTOP"),
                      XCB_ATOM_CARDINAL, 32, 1, &allDesktops);
  // Fixed size, and the position we ask for (WM_NORMAL_HINTS: USPosition, PPosition, min, max).
  uint32_t hints[18] = {};
  hints[0] = 1 | 4 | 16 | 32;
  hints[5] = hints[7] = pw;
  hints[6] = hints[8] = ph;
  xcb_change_property(x_.c, XCB_PROP_MODE_REPLACE, win_, XCB_ATOM_WM_NORMAL_HINTS,
                      XCB_ATOM_WM_SIZE_HINTS, 32, 18, hints);
  gc_ = xcb_generate_id(x_.c);
  uint32_t noExposures = 0;
  xcb_create_gc(x_.c, gc_, win_, XCB_GC_GRAPHICS_EXPOSURES, &noExposures);
  // Until the first pass arrives the panel is fully transparent (black without alpha).
  xcb_rectangle_t all = {0, 0, pw_, ph_};
  uint32_t clear[] = {0};
  xcb_change_gc(x_.c, gc_, XCB_GC_FOREGROUND, clear);
  xcb_poly_fill_rectangle(x_.c, image_, gc_, 1, &all);
  if (depth_ != 32) roundCorners(pw, ph);
  attachShm(static_cast<size_t>(pw) * ph * 4);
  startInputMethod();
  xcb_flush(x_.c);
}

// Keys pass through the input method between the controller and the field: its composition
// is the field's marked text, its commits are typed text, and what it does not want comes back.
void X11Panel::startInputMethod() {
  if (!X11InputMethod::configured()) return;
  im_ = std::make_unique<X11InputMethod>(x_, win_);
  im_->onUnhandled = [this](xcb_key_press_event_t* kp) {
    if (onFieldKey) onFieldKey(keyFor(kp));
  };
  im_->onPreedit = [this](const std::string& text, int caret) {
    if (onPreedit) onPreedit(text, caret);
  };
  im_->onCommit = [this](const std::string& text) {
    if (onCommit) onCommit(text);
  };
}

void X11Panel::setCaretRect(double x, double y, double /*w*/, double h) {
  if (im_) {
    im_->setSpot(static_cast<int16_t>(std::lround(x * scale_)),
                 static_cast<int16_t>(std::lround((y + h) * scale_)));
  }
}

// A compositing manager owns the selection _NET_WM_CM_S<screen>.
bool X11Panel::compositorRunning() {
  xcb_atom_t sel = x_.atom("_NET_WM_CM_S" + std::to_string(x_.screenNumber));
  auto* r = xcb_get_selection_owner_reply(x_.c, xcb_get_selection_owner(x_.c, sel), nullptr);
  bool owned = r && r->owner != XCB_NONE;
  free(r);
  return owned;
}

// A true-colour visual of depth 32 with its alpha above the colour bits (Cairo's ARGB32).
xcb_visualid_t X11Panel::argbVisual() {
  for (auto d = xcb_screen_allowed_depths_iterator(x_.screen); d.rem; xcb_depth_next(&d)) {
    if (d.data->depth != 32) continue;
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v)) {
      if (v.data->_class == XCB_VISUAL_CLASS_TRUE_COLOR && v.data->red_mask == 0xff0000 &&
          v.data->green_mask == 0xff00 && v.data->blue_mask == 0xff) {
        return v.data->visual_id;
      }
    }
  }
  return 0;
}

// The image travels through a memory segment shared with the server (a memfd passed over the
// connection) when the server is local and offers MIT-SHM 1.2; otherwise through the socket.
void X11Panel::attachShm(size_t bytes) {
  if (ksSwitches().noShm) return;
  auto* ext = xcb_get_extension_data(x_.c, &xcb_shm_id);
  if (!ext || !ext->present) return;
  auto* ver = xcb_shm_query_version_reply(x_.c, xcb_shm_query_version(x_.c), nullptr);
  bool fdPassing =
      ver && (ver->major_version > 1 || (ver->major_version == 1 && ver->minor_version >= 2));
  free(ver);
  if (!fdPassing) return;
  int fd = memfd_create("kestrun-panel", MFD_CLOEXEC);
  if (fd < 0) return;
  void* mem = MAP_FAILED;
  if (ftruncate(fd, static_cast<off_t>(bytes)) == 0) {
    mem = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  if (mem == MAP_FAILED) {
    close(fd);
    return;
  }
  uint32_t seg = xcb_generate_id(x_.c);
  // The connection takes the descriptor and closes it once sent.
  auto* err = xcb_request_check(x_.c, xcb_shm_attach_fd_checked(x_.c, seg, fd, 0));
  if (err) {
    free(err);
    munmap(mem, bytes);
    return;
  }
  shmSeg_ = seg;
  shmData_ = static_cast<uint8_t*>(mem);
  shmSize_ = bytes;
  shmEvent_ = ext->first_event + XCB_SHM_COMPLETION;
}

// The panel's rounded corners (radius 12 points) as the window's bounding shape: one
// rectangle per pixel row of the corner arcs, and one for the straight middle.
void X11Panel::roundCorners(uint32_t pw, uint32_t ph) {
  auto* ext = xcb_get_extension_data(x_.c, &xcb_shape_id);
  if (!ext || !ext->present) return;
  const int r = static_cast<int>(std::lround(12 * scale_));
  std::vector<xcb_rectangle_t> rects;
  for (int y = 0; y < r; ++y) {
    double dy = r - y - 0.5;
    int inset = static_cast<int>(std::lround(r - std::sqrt(std::max(0.0, r * r - dy * dy))));
    auto w = static_cast<uint16_t>(static_cast<int>(pw) - 2 * inset);
    rects.push_back({static_cast<int16_t>(inset), static_cast<int16_t>(y), w, 1});
    rects.push_back(
        {static_cast<int16_t>(inset), static_cast<int16_t>(static_cast<int>(ph) - 1 - y), w, 1});
  }
  rects.push_back({0, static_cast<int16_t>(r), static_cast<uint16_t>(pw),
                   static_cast<uint16_t>(static_cast<int>(ph) - 2 * r)});
  xcb_shape_rectangles(x_.c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_BOUNDING, XCB_CLIP_ORDERING_UNSORTED,
                       win_, 0, 0, static_cast<uint32_t>(rects.size()), rects.data());
}

void X11Panel::moveTo(double x, double y) {
  if (!win_) return;
  // (x, y) is the panel's bottom-left corner in bottom-left screen coordinates, in points.
  const double rootH = x_.screen->height_in_pixels;
  int32_t vals[2] = {static_cast<int32_t>(std::lround(x * scale_)),
                     static_cast<int32_t>(std::lround(rootH - (y + h_) * scale_))};
  xcb_configure_window(x_.c, win_, XCB_CONFIG_WINDOW_X | XCB_CONFIG_WINDOW_Y,
                       reinterpret_cast<uint32_t*>(vals));
  xcb_flush(x_.c);
}

void X11Panel::show() {
  if (!win_) return;
  xcb_map_window(x_.c, win_);
  // Ask the window manager to activate us, then take the focus ourselves.
  xcb_client_message_event_t ev{};
  ev.response_type = XCB_CLIENT_MESSAGE;
  ev.format = 32;
  ev.window = win_;
  ev.type = x_.atom("_NET_ACTIVE_WINDOW");
  ev.data.data32[0] = 2;  // from a pager-like source: honoured without focus-stealing checks
  ev.data.data32[1] = x_.lastTime;
  xcb_send_event(x_.c, 0, x_.root,
                 XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                 reinterpret_cast<const char*>(&ev));
  mapped_ = true;
  xcb_flush(x_.c);
}

void X11Panel::hide() {
  if (!win_) return;
  if (im_) im_->reset();
  xcb_unmap_window(x_.c, win_);
  mapped_ = false;
  xcb_flush(x_.c);
}

namespace {

// Copies `n` rows `stride` bytes apart into consecutive rows of `rowBytes`.
void packRows(unsigned char* dst, const unsigned char* src, size_t rowBytes, int stride, int n) {
  if (static_cast<size_t>(stride) == rowBytes) {
    std::memcpy(dst, src, rowBytes * static_cast<size_t>(n));
    return;
  }
  for (int y = 0; y < n; ++y) {
    std::memcpy(dst + rowBytes * static_cast<size_t>(y),
                src + static_cast<size_t>(stride) * static_cast<size_t>(y), rowBytes);
  }
}

}  // namespace

void X11Panel::present(const unsigned char* rows, int width, int height, int stride) {
  if (!win_ || !rows || width <= 0 || height <= 0) return;
  const size_t rowBytes = static_cast<size_t>(width) * 4;
  const size_t bytes = rowBytes * static_cast<size_t>(height);
  // ZPixmap at 32 bits per pixel is Cairo's ARGB32 layout on little-endian machines.
  if (shmData_ && bytes <= shmSize_) {
    // The server may still be reading the last image out of the segment.
    if (shmBusy_) {
      auto* done = x_.waitEvent(
          [this](xcb_generic_event_t* ev) { return (ev->response_type & 0x7f) == shmEvent_; }, 200,
          false);
      free(done);
      shmBusy_ = false;
    }
    packRows(shmData_, rows, rowBytes, stride, height);
    xcb_shm_put_image(x_.c, image_, gc_, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, 0, static_cast<uint16_t>(width),
                      static_cast<uint16_t>(height), 0, 0, depth_, XCB_IMAGE_FORMAT_Z_PIXMAP, 1,
                      shmSeg_, 0);
    shmBusy_ = true;
    copyToWindow(0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
    xcb_flush(x_.c);
    return;
  }
  // Through the socket, in bands that fit the server's request size.
  const uint32_t maxBytes = xcb_get_maximum_request_length(x_.c) * 4 - 64;
  const int band = std::max(1, static_cast<int>(maxBytes / rowBytes));
  std::vector<unsigned char> packed;
  for (int y = 0; y < height; y += band) {
    const int n = std::min(band, height - y);
    const unsigned char* src = rows + static_cast<size_t>(stride) * static_cast<size_t>(y);
    if (static_cast<size_t>(stride) != rowBytes) {
      packed.resize(rowBytes * static_cast<size_t>(n));
      packRows(packed.data(), src, rowBytes, stride, n);
      src = packed.data();
    }
    xcb_put_image(x_.c, XCB_IMAGE_FORMAT_Z_PIXMAP, image_, gc_, static_cast<uint16_t>(width),
                  static_cast<uint16_t>(n), 0, static_cast<int16_t>(y), 0, depth_,
                  static_cast<uint32_t>(rowBytes * static_cast<size_t>(n)), src);
  }
  copyToWindow(0, 0, static_cast<uint16_t>(width), static_cast<uint16_t>(height));
  xcb_flush(x_.c);
}

// While the window is unmapped the pass only lands in the pixmap; the server paints it as
// the background when the window is mapped.
void X11Panel::copyToWindow(int16_t x, int16_t y, uint16_t w, uint16_t h) {
  if (!mapped_ || !image_) return;
  xcb_copy_area(x_.c, image_, win_, gc_, x, y, x, y, w, h);
}

void X11Panel::sync() {
  x_.sync();
}

PanelKey X11Panel::keyFor(const xcb_key_press_event_t* kp) {
  PanelKey ke;
  ke.mods = ksComboModifiers(kp->state);
  if (!state_) return ke;
  xkb_state_update_mask(state_, kp->state & 0xff, 0, 0, 0, 0, (kp->state >> 13) & 3);
  // The key's symbol without Shift decides which combo key it is.
  xkb_keysym_t sym = xkb_state_key_get_one_sym(state_, kp->detail);
  const xkb_keysym_t* base = nullptr;
  xkb_layout_index_t layout = xkb_state_key_get_layout(state_, kp->detail);
  int n = xkb_keymap_key_get_syms_by_level(keymap_, kp->detail, layout, 0, &base);
  ke.key = ksKeyForKeysym(n > 0 ? base[0] : sym);
  if (!(kp->state & (XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_4))) {
    char buf[64];
    int len = xkb_state_key_get_utf8(state_, kp->detail, buf, sizeof buf);
    if (len > 0 && static_cast<unsigned char>(buf[0]) >= 0x20 && buf[0] != 0x7f) {
      ke.text.assign(buf, static_cast<size_t>(len));
    }
  }
  return ke;
}

bool X11Panel::onEvent(xcb_generic_event_t* ev) {
  uint8_t type = ev->response_type & 0x7f;
  if (xkbEvent_ && type == xkbEvent_) {
    // XKB events share one code; the kind is in the second byte.
    struct XkbAny {
      uint8_t responseType, xkbType;
      uint16_t sequence;
      xcb_timestamp_t time;
      uint8_t deviceId;
    };
    const auto* any = reinterpret_cast<const XkbAny*>(ev);
    if (any->deviceId != keyboardId_) return false;
    if (any->xkbType == XCB_XKB_NEW_KEYBOARD_NOTIFY || any->xkbType == XCB_XKB_MAP_NOTIFY) {
      loadKeymap();
    }
    return false;  // others on the connection may want them too
  }
  if (shmEvent_ && type == shmEvent_) {
    // The completion names the put's destination: the pixmap, not the window.
    auto* done = reinterpret_cast<xcb_shm_completion_event_t*>(ev);
    if (done->drawable != image_) return false;
    shmBusy_ = false;
    return true;
  }
  switch (type) {
    case XCB_MAP_NOTIFY: {
      auto* mn = reinterpret_cast<xcb_map_notify_event_t*>(ev);
      if (mn->window != win_) return false;
      xcb_set_input_focus(x_.c, XCB_INPUT_FOCUS_PARENT, win_, XCB_CURRENT_TIME);
      copyToWindow(0, 0, pw_, ph_);
      xcb_flush(x_.c);
      return true;
    }
    case XCB_EXPOSE: {
      auto* ex = reinterpret_cast<xcb_expose_event_t*>(ev);
      if (ex->window != win_) return false;
      copyToWindow(static_cast<int16_t>(ex->x), static_cast<int16_t>(ex->y), ex->width, ex->height);
      xcb_flush(x_.c);
      return true;
    }
    case XCB_FOCUS_OUT: {
      auto* fo = reinterpret_cast<xcb_focus_out_event_t*>(ev);
      if (fo->event != win_) return false;
      // Grabs (our own hotkey among them) move the focus only for a moment.
      if (fo->mode == XCB_NOTIFY_MODE_GRAB || fo->mode == XCB_NOTIFY_MODE_UNGRAB) return true;
      if (fo->detail == XCB_NOTIFY_DETAIL_INFERIOR || fo->detail == XCB_NOTIFY_DETAIL_POINTER) {
        return true;
      }
      if (im_) im_->focus(false);
      if (mapped_ && onResignKey) onResignKey();
      return true;
    }
    case XCB_FOCUS_IN: {
      auto* fi = reinterpret_cast<xcb_focus_in_event_t*>(ev);
      if (fi->event != win_) return false;
      if (im_ && fi->mode != XCB_NOTIFY_MODE_GRAB && fi->mode != XCB_NOTIFY_MODE_UNGRAB) {
        im_->focus(true);
      }
      return true;
    }
    case XCB_KEY_PRESS: {
      auto* kp = reinterpret_cast<xcb_key_press_event_t*>(ev);
      if (kp->event != win_) return false;
      PanelKey ke = keyFor(kp);
      if (im_ && im_->ready()) {
        // The controller first (unless a composition is under way), then the input method.
        if (!im_->composing() && onShortcutKey && onShortcutKey(ke)) return true;
        im_->forward(kp);
        return true;
      }
      if (onKey) onKey(ke);
      return true;
    }
    case XCB_KEY_RELEASE: {
      auto* kr = reinterpret_cast<xcb_key_release_event_t*>(ev);
      if (kr->event != win_) return false;
      if (im_ && im_->ready()) im_->forward(kr);
      return true;
    }
    case XCB_BUTTON_PRESS: {
      auto* bp = reinterpret_cast<xcb_button_press_event_t*>(ev);
      if (bp->event != win_) return false;
      if (bp->detail == 4 || bp->detail == 5) {
        // A wheel notch reports no precise delta: one line of 12 points, positive upwards
        // (towards the top of the list), as the launcher's wheel delta is.
        if (onScroll) onScroll(bp->detail == 4 ? 12.0 : -12.0);
      } else if (bp->detail == 1 && onClick) {
        onClick(bp->event_x / scale_, bp->event_y / scale_);
      }
      return true;
    }
    default:
      return false;
  }
}
