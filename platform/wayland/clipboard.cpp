#include "platform/wayland/clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include <cerrno>
#include <thread>
#include <type_traits>

#include "core/switches.h"
#include "ext-data-control-v1-client.h"
#include "platform/platform.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace {

// KDE's password managers mark secrets with this type (its data is "secret").
constexpr const char* kKdeSecret = "x-kde-passwordManagerHint";

// How long a read of the clipboard may wait for the owner to write.
constexpr int kReceiveTimeoutMs = 2000;

// The standard data-control protocol is wlroots' under another name: the same requests and
// events in the same order, so one set of handlers serves both.
static_assert(EXT_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE ==
                  ZWLR_DATA_CONTROL_MANAGER_V1_CREATE_DATA_SOURCE &&
              EXT_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE ==
                  ZWLR_DATA_CONTROL_MANAGER_V1_GET_DATA_DEVICE &&
              EXT_DATA_CONTROL_DEVICE_V1_SET_SELECTION ==
                  ZWLR_DATA_CONTROL_DEVICE_V1_SET_SELECTION &&
              EXT_DATA_CONTROL_SOURCE_V1_OFFER == ZWLR_DATA_CONTROL_SOURCE_V1_OFFER &&
              EXT_DATA_CONTROL_OFFER_V1_RECEIVE == ZWLR_DATA_CONTROL_OFFER_V1_RECEIVE);

WaylandClipboard* self(void* data) {
  return static_cast<WaylandClipboard*>(data);
}
template <class T>
wl_proxy* proxy(T* p) {
  return reinterpret_cast<wl_proxy*>(p);
}

// Data-control offers, devices and sources, for either protocol.
template <class Offer>
void dcOfferMime(void* data, Offer* o, const char* mime) {
  self(data)->offerMime(proxy(o), mime);
}
const zwlr_data_control_offer_v1_listener kWlrOffer = {dcOfferMime};
const ext_data_control_offer_v1_listener kExtOffer = {dcOfferMime};

template <class Device, class Offer>
void dcDataOffer(void* data, Device*, Offer* o) {
  if constexpr (std::is_same_v<Offer, ext_data_control_offer_v1>) {
    ext_data_control_offer_v1_add_listener(o, &kExtOffer, data);
  } else {
    zwlr_data_control_offer_v1_add_listener(o, &kWlrOffer, data);
  }
  self(data)->offered(proxy(o));
}
template <class Device, class Offer>
void dcSelection(void* data, Device*, Offer* o) {
  self(data)->selection(proxy(o));
}
template <class Device>
void dcFinished(void* data, Device*) {
  self(data)->finished();
}
// The primary selection is not the clipboard: its offer is let go.
template <class Device, class Offer>
void dcPrimary(void* data, Device*, Offer* o) {
  if (o) self(data)->dropOffer(proxy(o));
}
const zwlr_data_control_device_v1_listener kWlrDevice = {
    dcDataOffer<zwlr_data_control_device_v1, zwlr_data_control_offer_v1>,
    dcSelection<zwlr_data_control_device_v1, zwlr_data_control_offer_v1>,
    dcFinished<zwlr_data_control_device_v1>,
    dcPrimary<zwlr_data_control_device_v1, zwlr_data_control_offer_v1>};
const ext_data_control_device_v1_listener kExtDevice = {
    dcDataOffer<ext_data_control_device_v1, ext_data_control_offer_v1>,
    dcSelection<ext_data_control_device_v1, ext_data_control_offer_v1>,
    dcFinished<ext_data_control_device_v1>,
    dcPrimary<ext_data_control_device_v1, ext_data_control_offer_v1>};

template <class Source>
void dcSend(void* data, Source* s, const char* mime, int32_t fd) {
  self(data)->send(proxy(s), mime, fd);
}
template <class Source>
void dcCancelled(void* data, Source* s) {
  self(data)->cancelled(proxy(s));
}
const zwlr_data_control_source_v1_listener kWlrSource = {dcSend, dcCancelled};
const ext_data_control_source_v1_listener kExtSource = {dcSend, dcCancelled};

// The seat's data device: the selection only (drags are not taken).
void ddOfferMime(void* data, wl_data_offer* o, const char* mime) {
  self(data)->offerMime(proxy(o), mime);
}
void ddSourceActions(void*, wl_data_offer*, uint32_t) {}
void ddAction(void*, wl_data_offer*, uint32_t) {}
const wl_data_offer_listener kDdOffer = {ddOfferMime, ddSourceActions, ddAction};

void ddDataOffer(void* data, wl_data_device*, wl_data_offer* o) {
  wl_data_offer_add_listener(o, &kDdOffer, data);
  self(data)->offered(proxy(o));
}
void ddEnter(void* data, wl_data_device*, uint32_t, wl_surface*, wl_fixed_t, wl_fixed_t,
             wl_data_offer* o) {
  if (o) self(data)->dropOffer(proxy(o));
}
void ddLeave(void*, wl_data_device*) {}
void ddMotion(void*, wl_data_device*, uint32_t, wl_fixed_t, wl_fixed_t) {}
void ddDrop(void*, wl_data_device*) {}
void ddSelection(void* data, wl_data_device*, wl_data_offer* o) {
  self(data)->selection(proxy(o));
}
const wl_data_device_listener kDdDevice = {ddDataOffer, ddEnter, ddLeave,
                                           ddMotion,    ddDrop,  ddSelection};

void ddTarget(void*, wl_data_source*, const char*) {}
void ddSend(void* data, wl_data_source* s, const char* mime, int32_t fd) {
  self(data)->send(proxy(s), mime, fd);
}
void ddCancelled(void* data, wl_data_source* s) {
  self(data)->cancelled(proxy(s));
}
void ddDropPerformed(void*, wl_data_source*) {}
void ddFinished(void*, wl_data_source*) {}
void ddSourceAction(void*, wl_data_source*, uint32_t) {}
const wl_data_source_listener kDdSource = {ddTarget,        ddSend,     ddCancelled,
                                           ddDropPerformed, ddFinished, ddSourceAction};

// The clipboard whose contents this process serves, for the server left behind at exit.
WaylandClipboard* gServing = nullptr;

void toDevNull() {
  int null = open("/dev/null", O_RDWR | O_CLOEXEC);
  if (null < 0) return;
  dup2(null, 0);
  dup2(null, 1);
  dup2(null, 2);
  if (null > 2) close(null);
}

}  // namespace

std::vector<std::string> ksWaylandMimesFor(const std::string& type) {
  if (type == kPbText) return {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING"};
  if (type == kPbHTML) return {"text/html"};
  if (type == kPbFileURL) return {"text/uri-list"};
  if (type == kPbPNG) return {"image/png"};
  if (type == kPbTIFF) return {"image/tiff"};
  if (type == kPbConcealed) return {kKdeSecret};
  return {type};
}

std::string ksTypeForWaylandMime(const std::string& mime) {
  if (mime == "text/plain;charset=utf-8" || mime == "text/plain" || mime == "UTF8_STRING") {
    return kPbText;
  }
  if (mime == "text/html") return kPbHTML;
  if (mime == "text/uri-list") return kPbFileURL;
  if (mime == "image/png") return kPbPNG;
  if (mime == "image/tiff") return kPbTIFF;
  if (mime == kKdeSecret) return kPbConcealed;
  if (mime.compare(0, 6, "image/") == 0) return mime;  // pictures in other formats
  if (mime.find('.') != std::string::npos && mime.find('/') == std::string::npos) {
    return mime;  // reverse-DNS type names pass through as they are
  }
  return "";
}

WlClipboardKind ksWaylandClipboardKind(bool extDataControl, bool wlrDataControl, bool dataDevice) {
  if (extDataControl) return WlClipboardKind::ExtDataControl;
  if (wlrDataControl) return WlClipboardKind::WlrDataControl;
  if (dataDevice) return WlClipboardKind::DataDevice;
  return WlClipboardKind::None;
}

const char* const kWaylandFocusClipboardNotice =
    "kestrun: this compositor shows the clipboard only to the window with the keyboard: the "
    "clipboard history sees copies made elsewhere only while the panel is open (the latest one "
    "when it opens)";

WaylandClipboard::WaylandClipboard(Wl& wl) : wl_(wl) {
  if (!wl_.seat) return;
  kind_ = ksWaylandClipboardKind(wl_.extDataControl, wl_.dataControl, wl_.dataDevices);
  if (kind_ == WlClipboardKind::None) return;
  // The clipboard's objects have a queue of their own: reading the clipboard in the middle of
  // the launcher's work must not run key or drawing handlers.
  queue_ = wl_display_create_queue(wl_.display);
  wl_.queues.push_back(queue_);
  switch (kind_) {
    case WlClipboardKind::ExtDataControl: {
      manager_ = static_cast<wl_proxy*>(wl_proxy_create_wrapper(wl_.extDataControl));
      wl_proxy_set_queue(manager_, queue_);
      auto* d = ext_data_control_manager_v1_get_data_device(
          reinterpret_cast<ext_data_control_manager_v1*>(manager_), wl_.seat);
      ext_data_control_device_v1_add_listener(d, &kExtDevice, this);
      device_ = proxy(d);
      break;
    }
    case WlClipboardKind::WlrDataControl: {
      manager_ = static_cast<wl_proxy*>(wl_proxy_create_wrapper(wl_.dataControl));
      wl_proxy_set_queue(manager_, queue_);
      auto* d = zwlr_data_control_manager_v1_get_data_device(
          reinterpret_cast<zwlr_data_control_manager_v1*>(manager_), wl_.seat);
      zwlr_data_control_device_v1_add_listener(d, &kWlrDevice, this);
      device_ = proxy(d);
      break;
    }
    case WlClipboardKind::DataDevice: {
      manager_ = static_cast<wl_proxy*>(wl_proxy_create_wrapper(wl_.dataDevices));
      wl_proxy_set_queue(manager_, queue_);
      auto* d = wl_data_device_manager_get_data_device(
          reinterpret_cast<wl_data_device_manager*>(manager_), wl_.seat);
      wl_data_device_add_listener(d, &kDdDevice, this);
      device_ = proxy(d);
      break;
    }
    case WlClipboardKind::None:
      break;
  }
  // The current selection arrives at once. With a change count handed over by the process
  // this one renews, those contents keep their count: they are no new copy.
  roundtrip();
  if (const auto& seen = ksSwitches().clipSeen) count_ = std::strtoll(seen->c_str(), nullptr, 10);
}

void WaylandClipboard::roundtrip() {
  if (queue_ && wl_display_roundtrip_queue(wl_.display, queue_) < 0) device_ = nullptr;
}

void WaylandClipboard::destroyOffer(wl_proxy* o) {
  switch (kind_) {
    case WlClipboardKind::ExtDataControl:
      ext_data_control_offer_v1_destroy(reinterpret_cast<ext_data_control_offer_v1*>(o));
      break;
    case WlClipboardKind::WlrDataControl:
      zwlr_data_control_offer_v1_destroy(reinterpret_cast<zwlr_data_control_offer_v1*>(o));
      break;
    case WlClipboardKind::DataDevice:
      wl_data_offer_destroy(reinterpret_cast<wl_data_offer*>(o));
      break;
    case WlClipboardKind::None:
      break;
  }
}

void WaylandClipboard::destroySource(wl_proxy* s) {
  switch (kind_) {
    case WlClipboardKind::ExtDataControl:
      ext_data_control_source_v1_destroy(reinterpret_cast<ext_data_control_source_v1*>(s));
      break;
    case WlClipboardKind::WlrDataControl:
      zwlr_data_control_source_v1_destroy(reinterpret_cast<zwlr_data_control_source_v1*>(s));
      break;
    case WlClipboardKind::DataDevice:
      wl_data_source_destroy(reinterpret_cast<wl_data_source*>(s));
      break;
    case WlClipboardKind::None:
      break;
  }
}

// Through the seat's data device, the request quotes the latest input event the launcher had
// (a compositor takes the clipboard only from the window the user works in).
void WaylandClipboard::setSelection(wl_proxy* s) {
  switch (kind_) {
    case WlClipboardKind::ExtDataControl:
      ext_data_control_device_v1_set_selection(
          reinterpret_cast<ext_data_control_device_v1*>(device_),
          reinterpret_cast<ext_data_control_source_v1*>(s));
      break;
    case WlClipboardKind::WlrDataControl:
      zwlr_data_control_device_v1_set_selection(
          reinterpret_cast<zwlr_data_control_device_v1*>(device_),
          reinterpret_cast<zwlr_data_control_source_v1*>(s));
      break;
    case WlClipboardKind::DataDevice:
      wl_data_device_set_selection(reinterpret_cast<wl_data_device*>(device_),
                                   reinterpret_cast<wl_data_source*>(s), wl_.serial);
      break;
    case WlClipboardKind::None:
      break;
  }
}

WaylandClipboard::~WaylandClipboard() {
  if (gServing == this) gServing = nullptr;
  for (auto& o : offers_) destroyOffer(o.offer);
  if (current_.offer) destroyOffer(current_.offer);
  if (source_) destroySource(source_);
  if (device_) {
    switch (kind_) {
      case WlClipboardKind::ExtDataControl:
        ext_data_control_device_v1_destroy(reinterpret_cast<ext_data_control_device_v1*>(device_));
        break;
      case WlClipboardKind::WlrDataControl:
        zwlr_data_control_device_v1_destroy(
            reinterpret_cast<zwlr_data_control_device_v1*>(device_));
        break;
      case WlClipboardKind::DataDevice:
        wl_data_device_destroy(reinterpret_cast<wl_data_device*>(device_));
        break;
      case WlClipboardKind::None:
        break;
    }
  }
  if (manager_) wl_proxy_wrapper_destroy(manager_);
  if (queue_) {
    std::erase(wl_.queues, queue_);
    wl_event_queue_destroy(queue_);
  }
}

void WaylandClipboard::offered(wl_proxy* o) {
  offers_.push_back({o, {}});
}

void WaylandClipboard::offerMime(wl_proxy* o, const char* mime) {
  for (auto& off : offers_) {
    if (off.offer == o) off.mimes.emplace_back(mime);
  }
}

void WaylandClipboard::dropOffer(wl_proxy* o) {
  std::erase_if(offers_, [o](const Offer& off) { return off.offer == o; });
  destroyOffer(o);
}

void WaylandClipboard::selection(wl_proxy* o) {
  if (current_.offer) destroyOffer(current_.offer);
  current_ = {};
  for (auto it = offers_.begin(); it != offers_.end(); ++it) {
    if (it->offer != o) continue;
    current_ = std::move(*it);
    offers_.erase(it);
    break;
  }
  // Shown through the focus, the same contents come again each time the launcher gets the
  // keyboard: whether they are a copy is told by comparing them, when the count is asked.
  if (focusOnly()) {
    unchecked_ = true;
  } else {
    ++count_;
  }
  if (watcher_) watcher_();
}

void WaylandClipboard::finished() {
  // The seat went away: the device is of no more use.
  if (device_ && kind_ == WlClipboardKind::ExtDataControl) {
    ext_data_control_device_v1_destroy(reinterpret_cast<ext_data_control_device_v1*>(device_));
  } else if (device_ && kind_ == WlClipboardKind::WlrDataControl) {
    zwlr_data_control_device_v1_destroy(reinterpret_cast<zwlr_data_control_device_v1*>(device_));
  }
  device_ = nullptr;
}

void WaylandClipboard::send(wl_proxy* s, const std::string& mime, int fd) {
  if (s != source_ || mine_.empty()) {
    close(fd);
    return;
  }
  const std::string type = ksTypeForWaylandMime(mime);
  std::string bytes;
  bool found = false;
  for (const auto& [t, d] : mine_.front().reps) {
    if (t == type) {
      bytes = d;
      found = true;
      break;
    }
  }
  if (!found) {
    close(fd);
    return;
  }
  // The reader may be slow (or this very process, later): the bytes go from a thread of
  // their own, and a reader that went away ends the write without a signal.
  std::thread([fd, bytes = std::move(bytes)] {
    sigset_t pipeSig;
    sigemptyset(&pipeSig);
    sigaddset(&pipeSig, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSig, nullptr);
    int flags = fcntl(fd, F_GETFL);
    if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
    size_t off = 0;
    while (off < bytes.size()) {
      ssize_t n = ::write(fd, bytes.data() + off, bytes.size() - off);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      off += static_cast<size_t>(n);
    }
    close(fd);
  }).detach();
}

void WaylandClipboard::cancelled(wl_proxy* s) {
  destroySource(s);
  if (s == source_) {
    source_ = nullptr;
    mine_.clear();
  }
}

std::string WaylandClipboard::fingerprint() {
  std::string print;
  for (const auto& m : current_.mimes) print += m + '\n';
  for (const char* type : {kPbText, kPbFileURL, kPbPNG, kPbTIFF}) {
    if (auto bytes = data(type)) return print + '\0' + *bytes;
  }
  return print;
}

int64_t WaylandClipboard::changeCount() {
  // Selection events not yet handled count too.
  roundtrip();
  if (unchecked_) {
    unchecked_ = false;
    // While this process owns the clipboard, what is shown is its own copy, counted already.
    if (!source_) {
      std::string print = fingerprint();
      if (print != seenPrint_) {
        seenPrint_ = std::move(print);
        ++count_;
      }
    }
  }
  return count_;
}

std::optional<std::string> WaylandClipboard::receive(const std::string& mime) {
  if (!current_.offer) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  switch (kind_) {
    case WlClipboardKind::ExtDataControl:
      ext_data_control_offer_v1_receive(
          reinterpret_cast<ext_data_control_offer_v1*>(current_.offer), mime.c_str(), fds[1]);
      break;
    case WlClipboardKind::WlrDataControl:
      zwlr_data_control_offer_v1_receive(
          reinterpret_cast<zwlr_data_control_offer_v1*>(current_.offer), mime.c_str(), fds[1]);
      break;
    case WlClipboardKind::DataDevice:
      wl_data_offer_receive(reinterpret_cast<wl_data_offer*>(current_.offer), mime.c_str(), fds[1]);
      break;
    case WlClipboardKind::None:
      break;
  }
  wl_display_flush(wl_.display);
  close(fds[1]);
  std::string out;
  char buf[65536];
  pollfd p{fds[0], POLLIN, 0};
  while (true) {
    int r = poll(&p, 1, kReceiveTimeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) {
      close(fds[0]);
      return std::nullopt;  // the owner does not answer
    }
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      close(fds[0]);
      return std::nullopt;
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  return out;
}

// KDE's hint conceals a copy only when it says "secret".
bool WaylandClipboard::concealed() {
  for (const auto& m : current_.mimes) {
    if (m == kKdeSecret) return receive(m) == std::optional<std::string>("secret");
  }
  return false;
}

std::vector<std::string> WaylandClipboard::types() {
  if (source_) return Pasteboard::types();
  roundtrip();
  std::vector<std::string> out;
  for (const auto& m : current_.mimes) {
    std::string type = ksTypeForWaylandMime(m);
    if (type.empty()) continue;
    if (type == kPbConcealed && !concealed()) continue;
    bool seen = false;
    for (auto& o : out) seen |= o == type;
    if (!seen) out.push_back(type);
  }
  return out;
}

std::optional<std::string> WaylandClipboard::data(const std::string& type) {
  if (source_) return Pasteboard::data(type);
  roundtrip();
  for (const auto& mime : ksWaylandMimesFor(type)) {
    for (const auto& m : current_.mimes) {
      if (m != mime) continue;
      if (type == kPbConcealed) {  // a marker: its presence counts
        return concealed() ? std::optional<std::string>(std::string()) : std::nullopt;
      }
      auto bytes = receive(mime);
      if (bytes && type == kPbFileURL) {  // the first item's: the first URI of the list
        const std::string& list = *bytes;
        size_t at = 0;
        while (at < list.size()) {
          size_t end = list.find('\n', at);
          std::string line = list.substr(at, end == std::string::npos ? end : end - at);
          if (!line.empty() && line.back() == '\r') line.pop_back();
          if (!line.empty() && line[0] != '#') return line;
          if (end == std::string::npos) break;
          at = end + 1;
        }
        return std::nullopt;
      }
      return bytes;
    }
  }
  return std::nullopt;
}

std::vector<PbItem> WaylandClipboard::items() {
  if (source_) return mine_;
  PbItem item;
  for (const auto& type : types()) {
    if (auto bytes = data(type)) item.set(type, std::move(*bytes));
  }
  if (item.reps.empty()) return {};
  return {item};
}

int64_t WaylandClipboard::write(const std::vector<PbItem>& items) {
  if (!device_) return count_;
  if (source_) {
    destroySource(source_);
    source_ = nullptr;
  }
  mine_ = items;
  if (items.empty()) {
    setSelection(nullptr);
  } else {
    std::vector<std::string> mimes;
    for (const auto& [type, bytes] : items.front().reps) {
      for (const auto& mime : ksWaylandMimesFor(type)) mimes.push_back(mime);
    }
    switch (kind_) {
      case WlClipboardKind::ExtDataControl: {
        auto* s = ext_data_control_manager_v1_create_data_source(
            reinterpret_cast<ext_data_control_manager_v1*>(manager_));
        ext_data_control_source_v1_add_listener(s, &kExtSource, this);
        for (const auto& m : mimes) ext_data_control_source_v1_offer(s, m.c_str());
        source_ = proxy(s);
        break;
      }
      case WlClipboardKind::WlrDataControl: {
        auto* s = zwlr_data_control_manager_v1_create_data_source(
            reinterpret_cast<zwlr_data_control_manager_v1*>(manager_));
        zwlr_data_control_source_v1_add_listener(s, &kWlrSource, this);
        for (const auto& m : mimes) zwlr_data_control_source_v1_offer(s, m.c_str());
        source_ = proxy(s);
        break;
      }
      case WlClipboardKind::DataDevice: {
        auto* s = wl_data_device_manager_create_data_source(
            reinterpret_cast<wl_data_device_manager*>(manager_));
        wl_data_source_add_listener(s, &kDdSource, this);
        for (const auto& m : mimes) wl_data_source_offer(s, m.c_str());
        source_ = proxy(s);
        break;
      }
      case WlClipboardKind::None:
        break;
    }
    gServing = this;
    setSelection(source_);
  }
  // Through data control our own selection comes back as a selection event, which counts the
  // change; through the focus it may not (the panel may have gone), so it is counted here and
  // the next contents shown through the focus are a copy whatever they are.
  if (focusOnly()) {
    ++count_;
    seenPrint_.clear();
  }
  roundtrip();
  return count_;
}

void WaylandClipboard::serve() {
  while (source_ && wl_display_dispatch_queue(wl_.display, queue_) >= 0) {
  }
}

// A grandchild (so that nobody has to wait for it) opens a connection of its own and sets the
// clipboard to the same contents; the renewed launcher is told their change count, so it does
// not take them for a new copy. The parent waits until the clipboard has been taken, so that
// it is never without contents in between.
void WaylandClipboard::handOver() {
  if (!source_ || mine_.empty()) return;
  // Through the focus a new client could not take the clipboard: this connection serves on.
  if (focusOnly()) {
    serveFromChild(true);
    return;
  }
  int ready[2];
  if (pipe2(ready, O_CLOEXEC) != 0) return;
  std::fflush(nullptr);
  pid_t child = fork();
  if (child == 0) {
    if (fork() != 0) _exit(0);
    setsid();
    // Nothing of the launcher stays open here, its own connection least of all.
    toDevNull();
    dup2(ready[1], 3);
    close_range(4, ~0u, 0);
    Wl* own = ksWaylandOpen();
    if (!own) _exit(1);
    WaylandClipboard heir(*own);
    heir.write(mine_);
    if (!heir.source_) _exit(1);
    if (::write(3, "1", 1) != 1) _exit(1);
    close(3);
    heir.serve();
    _exit(0);
  }
  close(ready[1]);
  if (child > 0) {
    int st;
    while (waitpid(child, &st, 0) < 0 && errno == EINTR) {
    }
    pollfd p{ready[0], POLLIN, 0};
    char c;
    if (poll(&p, 1, 2000) > 0 && read(ready[0], &c, 1) == 1) {
      // Taken over: this process no longer serves it.
    }
  }
  close(ready[0]);
}

void WaylandClipboard::serveAfterExit() {
  static bool registered = false;
  if (registered) return;
  registered = true;
  std::atexit([] {
    WaylandClipboard* cb = gServing;
    if (cb) cb->serveFromChild(false);
  });
}

void WaylandClipboard::serveFromChild(bool closeOthers) {
  if (!source_) return;
  std::fflush(nullptr);
  if (fork() != 0) return;  // the parent goes on; the child keeps the connection open
  setsid();
  // Whoever waits for the command's output must not wait for its clipboard server, and a
  // launcher renewing itself keeps its lock and sockets to itself.
  toDevNull();
  if (closeOthers) {
    const unsigned keep = static_cast<unsigned>(wl_display_get_fd(wl_.display));
    if (keep > 3) close_range(3, keep - 1, 0);
    close_range(keep + 1, ~0u, 0);
  }
  serve();
  _exit(0);
}
