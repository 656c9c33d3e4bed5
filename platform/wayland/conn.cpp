/*
 * Connects to the Wayland compositor, binds the globals it announces and keeps one Wl struct
 * current from the events that follow. The registry handler global() fills the struct's pointers
 * and sets the listeners; these update the output and window lists or pass keyboard and pointer
 * input to the callbacks in Wl. ksWaylandOpen makes a connection and does two round trips, so the
 * first state is there when it returns; ksWayland shares one such connection for the whole process
 * and can attach it to the GLib loop as an event source. Once that source or Wl::roundtrip meets a
 * broken connection, the process exits.
 */
#include "platform/wayland/conn.h"

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/switches.h"
#include "ext-data-control-v1-client.h"
#include "fractional-scale-v1-client.h"
#include "viewporter-client.h"
#include "virtual-keyboard-unstable-v1-client.h"
#include "wlr-data-control-unstable-v1-client.h"
#include "wlr-foreign-toplevel-management-unstable-v1-client.h"
#include "wlr-layer-shell-unstable-v1-client.h"
#include "xdg-activation-v1-client.h"
#include "xdg-decoration-unstable-v1-client.h"
#include "xdg-output-unstable-v1-client.h"
#include "xdg-shell-client.h"

namespace {

// The compositor's events are read in the loop's check step, between a prepare_read in the
// prepare step and the poll, so that no other reader of the display can lose them.
struct WlSource {
  // Has to stay the first member: GLib allocates the whole struct but hands out a GSource pointer,
  // which the callbacks cast back to WlSource.
  GSource base;
  Wl* wl;
  // Names the display's descriptor within the source, so that wlCheck can ask what the poll found
  // on it.
  gpointer tag;
  // Set while a read prepared in wlPrepare is still open; libwayland wants such a read ended by
  // either read_events or cancel_read.
  bool reading;
};

void lost() {
  std::fprintf(stderr, "kestrun: lost the connection to the Wayland compositor\n");
  // _exit does not flush stdio, so output still buffered in any stream would be lost without this.
  std::fflush(nullptr);
  _exit(1);  // from inside the loop: no destructors of state still in use
}

gboolean wlPrepare(GSource* src, gint* timeout) {
  auto* s = reinterpret_cast<WlSource*>(src);
  *timeout = -1;
  wl_display* d = s->wl->display;
  s->reading = false;
  // wl_display_prepare_read looks at the default queue alone, so the services' queues are emptied
  // here first. Events left in them would otherwise sit there until the socket next became
  // readable.
  for (wl_event_queue* q : s->wl->queues) {
    if (wl_display_dispatch_queue_pending(d, q) < 0) lost();
  }
  if (wl_display_prepare_read(d) != 0) return TRUE;  // events are queued already
  s->reading = true;
  // Requests still in the buffer go out before the poll sleeps; otherwise the loop could wait for
  // an answer to something the compositor has not received.
  wl_display_flush(d);
  return FALSE;
}

gboolean wlCheck(GSource* src) {
  auto* s = reinterpret_cast<WlSource*>(src);
  // With no read open there is nothing to read or cancel, and events may already be queued, so go
  // straight to dispatch.
  if (!s->reading) return TRUE;
  s->reading = false;
  GIOCondition got = g_source_query_unix_fd(src, s->tag);
  // Errors and hang-ups count as readable too: the read then fails and ends in lost(), instead of
  // the loop polling a dead socket.
  if (got & (G_IO_IN | G_IO_ERR | G_IO_HUP)) {
    if (wl_display_read_events(s->wl->display) != 0) lost();
    return TRUE;
  }
  // Nothing arrived, so the prepared read is given up; left open, it would make other threads
  // reading this display wait for it.
  wl_display_cancel_read(s->wl->display);
  return FALSE;
}

gboolean wlDispatch(GSource* src, GSourceFunc, gpointer) {
  auto* s = reinterpret_cast<WlSource*>(src);
  // read_events only sorts events into their queues; the handlers run here, the default queue's
  // first and then those of the services.
  if (wl_display_dispatch_pending(s->wl->display) < 0) lost();
  for (wl_event_queue* q : s->wl->queues) {
    if (wl_display_dispatch_queue_pending(s->wl->display, q) < 0) lost();
  }
  // Handlers often issue requests of their own, such as the pong to a ping, which should not wait
  // for the next prepare step.
  wl_display_flush(s->wl->display);
  return G_SOURCE_CONTINUE;
}

GSourceFuncs kWlFuncs = {wlPrepare, wlCheck, wlDispatch, nullptr, nullptr, nullptr};

// Outputs.
void outGeometry(void* data, wl_output* o, int32_t x, int32_t y, int32_t, int32_t, int32_t,
                 const char*, const char*, int32_t) {
  for (auto& out : static_cast<Wl*>(data)->outputs) {
    if (out.output == o) out.x = x, out.y = y;
  }
}
void outMode(void* data, wl_output* o, uint32_t flags, int32_t w, int32_t h, int32_t) {
  // An output may list several modes; only the one in use gives its size in pixels.
  if (!(flags & WL_OUTPUT_MODE_CURRENT)) return;
  for (auto& out : static_cast<Wl*>(data)->outputs) {
    if (out.output == o) out.width = w, out.height = h;
  }
}
void outDone(void*, wl_output*) {}
void outScale(void* data, wl_output* o, int32_t factor) {
  for (auto& out : static_cast<Wl*>(data)->outputs) {
    // Kept at 1 or more because logicalRect divides by it.
    if (out.output == o) out.scale = std::max(1, factor);
  }
}
const wl_output_listener kOutput = {outGeometry, outMode, outDone, outScale};

// What xdg-output adds: the logical place and size, and the connector's name.
WlOutput* outputOf(Wl* wl, zxdg_output_v1* x) {
  for (auto& out : wl->outputs) {
    if (out.xdg == x) return &out;
  }
  return nullptr;
}
void xoPosition(void* data, zxdg_output_v1* x, int32_t lx, int32_t ly) {
  if (auto* o = outputOf(static_cast<Wl*>(data), x)) o->lx = lx, o->ly = ly;
}
void xoSize(void* data, zxdg_output_v1* x, int32_t w, int32_t h) {
  if (auto* o = outputOf(static_cast<Wl*>(data), x)) {
    o->lw = w, o->lh = h;
    // An empty size does not count as known, so logicalRect falls back to the mode and scale until
    // a real one comes.
    o->logical = w > 0 && h > 0;
  }
}
void xoDone(void*, zxdg_output_v1*) {}
void xoName(void* data, zxdg_output_v1* x, const char* name) {
  if (auto* o = outputOf(static_cast<Wl*>(data), x)) o->connector = name;
}
void xoDescription(void*, zxdg_output_v1*, const char*) {}
const zxdg_output_v1_listener kXdgOutput = {xoPosition, xoSize, xoDone, xoName, xoDescription};

// The compositor may announce outputs and the xdg-output manager in either order, so global()
// calls this from both cases. The check of out.xdg keeps an output from getting a second
// xdg-output.
void watchLogical(Wl* wl, WlOutput& out) {
  if (!wl->outputManager || out.xdg) return;
  out.xdg = zxdg_output_manager_v1_get_xdg_output(wl->outputManager, out.output);
  // The listener gets wl and not &out, because the outputs vector moves its elements as it grows;
  // outputOf finds the entry again by its handle.
  zxdg_output_v1_add_listener(out.xdg, &kXdgOutput, wl);
}

void wmPing(void*, xdg_wm_base* wm, uint32_t serial) {
  // A client that does not answer pings may be treated as hung by the compositor.
  xdg_wm_base_pong(wm, serial);
}
const xdg_wm_base_listener kWmBase = {wmPing};

// The keyboard: everything goes to the handlers the panel set.
void kbKeymap(void* data, wl_keyboard*, uint32_t format, int32_t fd, uint32_t size) {
  auto* wl = static_cast<Wl*>(data);
  if (format == WL_KEYBOARD_KEYMAP_FORMAT_XKB_V1 && wl->onKeymap) {
    // The handler takes over the descriptor. When there is no handler, or the format is not XKB,
    // it is closed below, since each keymap event brings a new one.
    wl->onKeymap(fd, size);
  } else {
    close(fd);
  }
}
void kbEnter(void* data, wl_keyboard*, uint32_t serial, wl_surface* s, wl_array*) {
  auto* wl = static_cast<Wl*>(data);
  wl->serial = serial;
  if (wl->onEnter) wl->onEnter(s);
}
void kbLeave(void* data, wl_keyboard*, uint32_t, wl_surface* s) {
  auto* wl = static_cast<Wl*>(data);
  if (wl->onLeave) wl->onLeave(s);
}
void kbKey(void* data, wl_keyboard*, uint32_t serial, uint32_t, uint32_t key, uint32_t state) {
  auto* wl = static_cast<Wl*>(data);
  wl->serial = serial;
  // The key is the raw evdev code; looking it up in the XKB keymap takes 8 more, so 30 becomes
  // keycode 38.
  if (wl->onKeyEvent) wl->onKeyEvent(key, state == WL_KEYBOARD_KEY_STATE_PRESSED);
}
void kbModifiers(void* data, wl_keyboard*, uint32_t, uint32_t dep, uint32_t lat, uint32_t lock,
                 uint32_t group) {
  auto* wl = static_cast<Wl*>(data);
  if (wl->onModifiers) wl->onModifiers(dep, lat, lock, group);
}
void kbRepeat(void* data, wl_keyboard*, int32_t rate, int32_t delay) {
  auto* wl = static_cast<Wl*>(data);
  // A rate of 0 means that keys are not to repeat, so the handler must not divide by it unchecked.
  if (wl->onRepeatInfo) wl->onRepeatInfo(rate, delay);
}
const wl_keyboard_listener kKeyboard = {kbKeymap, kbEnter, kbLeave, kbKey, kbModifiers, kbRepeat};

// The pointer: only what the panel uses (position, presses, vertical scrolling).
wl_surface* gPointerSurface = nullptr;
void ptEnter(void* data, wl_pointer*, uint32_t, wl_surface* s, wl_fixed_t x, wl_fixed_t y) {
  auto* wl = static_cast<Wl*>(data);
  // Motion events do not say which surface they are over, so the one entered is remembered for
  // ptMotion.
  gPointerSurface = s;
  if (wl->onPointerAt) wl->onPointerAt(s, wl_fixed_to_double(x), wl_fixed_to_double(y));
}
void ptLeave(void* data, wl_pointer*, uint32_t, wl_surface*) {
  auto* wl = static_cast<Wl*>(data);
  gPointerSurface = nullptr;
  if (wl->onPointerAt) wl->onPointerAt(nullptr, 0, 0);
}
void ptMotion(void* data, wl_pointer*, uint32_t, wl_fixed_t x, wl_fixed_t y) {
  auto* wl = static_cast<Wl*>(data);
  if (wl->onPointerAt && gPointerSurface) {
    wl->onPointerAt(gPointerSurface, wl_fixed_to_double(x), wl_fixed_to_double(y));
  }
}
void ptButton(void* data, wl_pointer*, uint32_t serial, uint32_t, uint32_t button, uint32_t state) {
  auto* wl = static_cast<Wl*>(data);
  wl->serial = serial;
  if (state == WL_POINTER_BUTTON_STATE_PRESSED && wl->onButtonPress) wl->onButtonPress(button);
}
void ptAxis(void* data, wl_pointer*, uint32_t, uint32_t axis, wl_fixed_t value) {
  auto* wl = static_cast<Wl*>(data);
  if (axis == WL_POINTER_AXIS_VERTICAL_SCROLL && wl->onScrollBy) {
    wl->onScrollBy(wl_fixed_to_double(value));
  }
}
void ptFrame(void*, wl_pointer*) {}
void ptAxisSource(void*, wl_pointer*, uint32_t) {}
void ptAxisStop(void*, wl_pointer*, uint32_t, uint32_t) {}
void ptAxisDiscrete(void*, wl_pointer*, uint32_t, int32_t) {}
const wl_pointer_listener kPointer = {ptEnter, ptLeave,      ptMotion,   ptButton,      ptAxis,
                                      ptFrame, ptAxisSource, ptAxisStop, ptAxisDiscrete};

// Application windows.
WlToplevel* toplevelOf(Wl* wl, zwlr_foreign_toplevel_handle_v1* h) {
  // The pointer returned is good only until toplevels next grows or shrinks; the handlers use it
  // at once and do not keep it.
  for (auto& t : wl->toplevels) {
    if (t.handle == h) return &t;
  }
  return nullptr;
}
void tlTitle(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* title) {
  if (auto* t = toplevelOf(static_cast<Wl*>(data), h)) t->title = title;
}
void tlAppId(void* data, zwlr_foreign_toplevel_handle_v1* h, const char* id) {
  if (auto* t = toplevelOf(static_cast<Wl*>(data), h)) t->appId = id;
}
void tlOutput(void*, zwlr_foreign_toplevel_handle_v1*, wl_output*) {}
void tlState(void* data, zwlr_foreign_toplevel_handle_v1* h, wl_array* states) {
  auto* wl = static_cast<Wl*>(data);
  bool activated = false;
  const auto* s = static_cast<const uint32_t*>(states->data);
  // A wl_array gives its size in bytes: 8 bytes hold two states. The event carries the full set of
  // states, so nothing from earlier events has to be merged in.
  for (size_t i = 0; i < states->size / sizeof(uint32_t); ++i) {
    activated |= s[i] == ZWLR_FOREIGN_TOPLEVEL_HANDLE_V1_STATE_ACTIVATED;
  }
  // The front window stays the front one while a panel has the keyboard.
  if (activated) wl->front = h;
}
void tlDone(void*, zwlr_foreign_toplevel_handle_v1*) {}
void tlClosed(void* data, zwlr_foreign_toplevel_handle_v1* h) {
  auto* wl = static_cast<Wl*>(data);
  // The list entry and the front pointer go before the handle is destroyed, so that neither is
  // left naming a freed proxy.
  std::erase_if(wl->toplevels, [h](const WlToplevel& t) { return t.handle == h; });
  if (wl->front == h) wl->front = nullptr;
  zwlr_foreign_toplevel_handle_v1_destroy(h);
}
void tlParent(void*, zwlr_foreign_toplevel_handle_v1*, zwlr_foreign_toplevel_handle_v1*) {}
// tlOutput stands in twice, for a window entering and leaving an output, both ignored. The parent
// event came with version 3, the highest that global() binds.
const zwlr_foreign_toplevel_handle_v1_listener kToplevel = {tlTitle, tlAppId, tlOutput, tlOutput,
                                                            tlState, tlDone,  tlClosed, tlParent};

void tmToplevel(void* data, zwlr_foreign_toplevel_manager_v1*, zwlr_foreign_toplevel_handle_v1* h) {
  auto* wl = static_cast<Wl*>(data);
  WlToplevel t;
  t.handle = h;
  wl->toplevels.push_back(t);
  // Title, application id and state follow as events on the new handle. Events for a proxy without
  // a listener are dropped, so it is set before this handler returns.
  zwlr_foreign_toplevel_handle_v1_add_listener(h, &kToplevel, wl);
}
void tmFinished(void* data, zwlr_foreign_toplevel_manager_v1* m) {
  auto* wl = static_cast<Wl*>(data);
  // The compositor sends nothing more through this manager; clearing the pointer first tells its
  // users that the service is gone.
  if (wl->toplevelManager == m) wl->toplevelManager = nullptr;
  zwlr_foreign_toplevel_manager_v1_destroy(m);
}
const zwlr_foreign_toplevel_manager_v1_listener kToplevels = {tmToplevel, tmFinished};

// The seat: its keyboard comes and goes (a virtual keyboard, a keyboard plugged in).
void seatCaps(void* data, wl_seat* seat, uint32_t caps) {
  auto* wl = static_cast<Wl*>(data);
  // Each event carries the seat's full set of capabilities, not a change, so it is compared with
  // the devices already held. The same set arriving twice does nothing.
  const bool has = caps & WL_SEAT_CAPABILITY_KEYBOARD;
  if (has && !wl->keyboard) {
    wl->keyboard = wl_seat_get_keyboard(seat);
    wl_keyboard_add_listener(wl->keyboard, &kKeyboard, wl);
  } else if (!has && wl->keyboard) {
    // The release request exists only from version 3 of the seat; on an older one just the
    // client's side of the object can be destroyed.
    if (wl_keyboard_get_version(wl->keyboard) >= WL_KEYBOARD_RELEASE_SINCE_VERSION) {
      wl_keyboard_release(wl->keyboard);
    } else {
      wl_keyboard_destroy(wl->keyboard);
    }
    wl->keyboard = nullptr;
    // A keyboard that goes away while keys are down never tells of their release.
    if (wl->onLeave) wl->onLeave(nullptr);
  }
  const bool hasPointer = caps & WL_SEAT_CAPABILITY_POINTER;
  if (hasPointer && !wl->pointer) {
    wl->pointer = wl_seat_get_pointer(seat);
    wl_pointer_add_listener(wl->pointer, &kPointer, wl);
  } else if (!hasPointer && wl->pointer) {
    if (wl_pointer_get_version(wl->pointer) >= WL_POINTER_RELEASE_SINCE_VERSION) {
      wl_pointer_release(wl->pointer);
    } else {
      wl_pointer_destroy(wl->pointer);
    }
    wl->pointer = nullptr;
    // A released pointer sends no leave event, so the surface is forgotten here; a later pointer's
    // motion then waits for its own enter event.
    gPointerSurface = nullptr;
  }
}
void seatName(void*, wl_seat*, const char*) {}
const wl_seat_listener kSeat = {seatCaps, seatName};

void global(void* data, wl_registry* reg, uint32_t name, const char* iface, uint32_t version) {
  auto* wl = static_cast<Wl*>(data);
  // Binding above the offered version is a protocol error, and binding above the wanted one could
  // bring events the listeners have no handler for. With 5 wanted, a seat offered at 9 is bound at
  // 5 and one offered at 3 at 3.
  auto bind = [&](const wl_interface* i, uint32_t want) {
    return wl_registry_bind(reg, name, i, std::min(version, want));
  };
  // Interfaces left unused on request behave as if the compositor did not offer them.
  if (const auto& ignore = ksSwitches().waylandIgnore; ignore && ksWaylandListed(*ignore, iface)) {
    return;
  }
  if (std::strcmp(iface, wl_compositor_interface.name) == 0) {
    wl->compositor = static_cast<wl_compositor*>(bind(&wl_compositor_interface, 4));
  } else if (std::strcmp(iface, wl_shm_interface.name) == 0) {
    wl->shm = static_cast<wl_shm*>(bind(&wl_shm_interface, 1));
  } else if (std::strcmp(iface, wl_seat_interface.name) == 0 && !wl->seat) {
    // Only the first seat announced is used. Its keyboard and pointer inherit the version, and
    // kPointer's last handlers are for events of version 5, so raising this number means adding
    // handlers first.
    wl->seat = static_cast<wl_seat*>(bind(&wl_seat_interface, 5));
    wl_seat_add_listener(wl->seat, &kSeat, wl);
  } else if (std::strcmp(iface, wl_output_interface.name) == 0) {
    WlOutput out;
    out.name = name;
    // Version 2 brings the done and scale events, the last that kOutput handles. The connector's
    // name therefore comes from xdg-output and not from here.
    out.output = static_cast<wl_output*>(bind(&wl_output_interface, 2));
    wl->outputs.push_back(out);
    wl_output_add_listener(out.output, &kOutput, wl);
    // Takes the element in the vector, not the local copy, because watchLogical stores the
    // xdg-output in it.
    watchLogical(wl, wl->outputs.back());
  } else if (std::strcmp(iface, zwlr_layer_shell_v1_interface.name) == 0) {
    wl->layerShell = static_cast<zwlr_layer_shell_v1*>(bind(&zwlr_layer_shell_v1_interface, 4));
  } else if (std::strcmp(iface, zwp_virtual_keyboard_manager_v1_interface.name) == 0) {
    wl->virtualKeyboard = static_cast<zwp_virtual_keyboard_manager_v1*>(
        bind(&zwp_virtual_keyboard_manager_v1_interface, 1));
  } else if (std::strcmp(iface, zwlr_foreign_toplevel_manager_v1_interface.name) == 0) {
    wl->toplevelManager = static_cast<zwlr_foreign_toplevel_manager_v1*>(
        bind(&zwlr_foreign_toplevel_manager_v1_interface, 3));
    zwlr_foreign_toplevel_manager_v1_add_listener(wl->toplevelManager, &kToplevels, wl);
  } else if (std::strcmp(iface, zwlr_data_control_manager_v1_interface.name) == 0) {
    wl->dataControl = static_cast<zwlr_data_control_manager_v1*>(
        bind(&zwlr_data_control_manager_v1_interface, 2));
  } else if (std::strcmp(iface, ext_data_control_manager_v1_interface.name) == 0) {
    wl->extDataControl =
        static_cast<ext_data_control_manager_v1*>(bind(&ext_data_control_manager_v1_interface, 1));
  } else if (std::strcmp(iface, wl_data_device_manager_interface.name) == 0) {
    wl->dataDevices =
        static_cast<wl_data_device_manager*>(bind(&wl_data_device_manager_interface, 3));
  } else if (std::strcmp(iface, xdg_wm_base_interface.name) == 0) {
    wl->wmBase = static_cast<xdg_wm_base*>(bind(&xdg_wm_base_interface, 2));
    xdg_wm_base_add_listener(wl->wmBase, &kWmBase, wl);
  } else if (std::strcmp(iface, xdg_activation_v1_interface.name) == 0) {
    wl->activation = static_cast<xdg_activation_v1*>(bind(&xdg_activation_v1_interface, 1));
  } else if (std::strcmp(iface, zxdg_decoration_manager_v1_interface.name) == 0) {
    wl->decorations =
        static_cast<zxdg_decoration_manager_v1*>(bind(&zxdg_decoration_manager_v1_interface, 1));
  } else if (std::strcmp(iface, zxdg_output_manager_v1_interface.name) == 0) {
    // The connector's name is sent from version 2 on; with a version 1 manager it stays empty and
    // outputNamed finds nothing.
    wl->outputManager =
        static_cast<zxdg_output_manager_v1*>(bind(&zxdg_output_manager_v1_interface, 3));
    // Catches up on outputs announced before the manager; later ones are watched as they arrive.
    for (auto& out : wl->outputs) watchLogical(wl, out);
  } else if (std::strcmp(iface, wp_fractional_scale_manager_v1_interface.name) == 0) {
    wl->fractionalScale = static_cast<wp_fractional_scale_manager_v1*>(
        bind(&wp_fractional_scale_manager_v1_interface, 1));
  } else if (std::strcmp(iface, wp_viewporter_interface.name) == 0) {
    wl->viewporter = static_cast<wp_viewporter*>(bind(&wp_viewporter_interface, 1));
  }
}

void globalRemove(void* data, wl_registry*, uint32_t name) {
  auto* wl = static_cast<Wl*>(data);
  auto& outs = wl->outputs;
  for (auto it = outs.begin(); it != outs.end(); ++it) {
    // Removal gives only the registry's number, which is why each output keeps it. A number that
    // belongs to no output is ignored, so other globals keep their pointers.
    if (it->name != name) continue;
    if (it->xdg) zxdg_output_v1_destroy(it->xdg);
    // The release request needs version 3 and outputs are bound at 2 at most, so destroying the
    // proxy is all that can be done.
    wl_output_destroy(it->output);
    // Erasing invalidates the iterator, so the loop has to end here.
    outs.erase(it);
    return;
  }
}

const wl_registry_listener kRegistry = {global, globalRemove};

}  // namespace

std::pair<int32_t, int32_t> Wl::logicalSize(const WlOutput& o) {
  const WlRect r = logicalRect(o);
  return {r.w, r.h};
}

WlRect Wl::logicalRect(const WlOutput& o) {
  // What xdg-output told wins, since the integer scale is only a rounding: a 3840x2160 output at
  // 1.5 is 2560x1440 logically, while dividing by a scale of 2 would give 1920x1080.
  if (o.logical) return {o.lx, o.ly, o.lw, o.lh};
  const int32_t s = std::max(1, o.scale);
  return {o.x, o.y, o.width / s, o.height / s};
}

WlOutput* Wl::outputNamed(const std::string& connector) {
  for (auto& o : outputs) {
    // Outputs without xdg-output have an empty connector, so an empty name must not match or it
    // would find the first of those. The pointer returned holds only until the outputs change.
    if (!connector.empty() && o.connector == connector) return &o;
  }
  return nullptr;
}

// Compares whole names, case included. In "wl_seat, wl_shm" the first name ends at 7, the space at
// 8 gives an empty piece that is skipped, and the second runs from 9 to the end at 15. An empty
// list matches nothing.
bool ksWaylandListed(const std::string& list, const std::string& name) {
  size_t at = 0;
  while (at < list.size()) {
    size_t end = list.find_first_of(", ", at);
    if (end == std::string::npos) end = list.size();
    if (end > at && list.compare(at, end - at, name) == 0) return true;
    at = end + 1;
  }
  return false;
}

int32_t Wl::maxScale() const {
  int32_t s = 1;
  for (const auto& o : outputs) s = std::max(s, o.scale);
  return s;
}

void Wl::roundtrip() {
  // This dispatches the default queue alone; events on the queues of services wait for the main
  // loop or for a round trip of their own. Handlers run inside the call, so callers must expect Wl
  // to have changed afterwards.
  if (wl_display_roundtrip(display) < 0) lost();
}

Wl* ksWaylandOpen() {
  const char* name = std::getenv("WAYLAND_DISPLAY");
  // With no name given, wl_display_connect would try "wayland-0" by itself; this check keeps the
  // backend off unless the environment names a compositor.
  if (!name || !*name) return nullptr;
  wl_display* d = wl_display_connect(nullptr);
  if (!d) return nullptr;
  // The listeners are given this address as their data, so the struct must neither move nor be
  // freed while the connection is open.
  auto* w = new Wl;
  w->display = d;
  w->registry = wl_display_get_registry(d);
  wl_registry_add_listener(w->registry, &kRegistry, w);
  // The globals, then what they tell at once (outputs' modes, the seat's capabilities).
  if (wl_display_roundtrip(d) < 0 || wl_display_roundtrip(d) < 0 || !w->compositor || !w->shm) {
    // Only the compositor and shm are required; pointers to other globals may be null, and their
    // users have to check. A failure here gives null instead of ending the process, so the caller
    // can do without Wayland.
    wl_display_disconnect(d);
    delete w;
    return nullptr;
  }
  return w;
}

Wl* ksWayland(bool attachToLoop) {
  // A failed attempt is remembered as well: later calls return null without trying again.
  static Wl* wl = ksWaylandOpen();  // lives as long as the process
  static bool attached = false;
  if (wl && attachToLoop && !attached) {
    // Kept apart from opening, so that a first call without the loop can be followed by one that
    // attaches it, and repeated calls add no second source.
    attached = true;
    // GLib allocates this as raw zeroed memory and runs no constructor, so the fields are set by
    // hand before the source is attached.
    GSource* src = g_source_new(&kWlFuncs, sizeof(WlSource));
    auto* s = reinterpret_cast<WlSource*>(src);
    s->wl = wl;
    s->reading = false;
    s->tag = g_source_add_unix_fd(src, wl_display_get_fd(wl->display),
                                  static_cast<GIOCondition>(G_IO_IN | G_IO_ERR | G_IO_HUP));
    g_source_attach(src, nullptr);
  }
  return wl;
}
