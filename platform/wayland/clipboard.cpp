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

#include "core/switches.h"
#include "platform/platform.h"
#include "wlr-data-control-unstable-v1-client.h"

namespace {

// KDE's password managers mark secrets with this type (its data is "secret").
constexpr const char* kKdeSecret = "x-kde-passwordManagerHint";

// How long a read of the clipboard may wait for the owner to write.
constexpr int kReceiveTimeoutMs = 2000;

WaylandClipboard* self(void* data) {
  return static_cast<WaylandClipboard*>(data);
}

void offerOffer(void* data, zwlr_data_control_offer_v1* o, const char* mime) {
  self(data)->offerMime(o, mime);
}
const zwlr_data_control_offer_v1_listener kOffer = {offerOffer};

void deviceDataOffer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* o) {
  zwlr_data_control_offer_v1_add_listener(o, &kOffer, data);
  self(data)->offered(o);
}
void deviceSelection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* o) {
  self(data)->selection(o);
}
void deviceFinished(void* data, zwlr_data_control_device_v1*) {
  self(data)->finished();
}
void devicePrimary(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* o) {
  // The primary selection is not the clipboard: its offer is let go.
  auto* c = self(data);
  (void)c;
  if (o) zwlr_data_control_offer_v1_destroy(o);
}
const zwlr_data_control_device_v1_listener kDevice = {deviceDataOffer, deviceSelection,
                                                      deviceFinished, devicePrimary};

void sourceSend(void* data, zwlr_data_control_source_v1* s, const char* mime, int32_t fd) {
  self(data)->send(s, mime, fd);
}
void sourceCancelled(void* data, zwlr_data_control_source_v1* s) {
  self(data)->cancelled(s);
}
const zwlr_data_control_source_v1_listener kSource = {sourceSend, sourceCancelled};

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

WaylandClipboard::WaylandClipboard(Wl& wl) : wl_(wl) {
  if (!wl_.dataControl || !wl_.seat) return;
  // The clipboard's objects have a queue of their own: reading the clipboard in the middle of
  // the launcher's work must not run key or drawing handlers.
  queue_ = wl_display_create_queue(wl_.display);
  manager_ = static_cast<zwlr_data_control_manager_v1*>(wl_proxy_create_wrapper(wl_.dataControl));
  wl_proxy_set_queue(reinterpret_cast<wl_proxy*>(manager_), queue_);
  wl_.queues.push_back(queue_);
  device_ = zwlr_data_control_manager_v1_get_data_device(manager_, wl_.seat);
  zwlr_data_control_device_v1_add_listener(device_, &kDevice, this);
  // The current selection arrives at once. With a change count handed over by the process
  // this one renews, those contents keep their count: they are no new copy.
  roundtrip();
  if (const auto& seen = ksSwitches().clipSeen) count_ = std::strtoll(seen->c_str(), nullptr, 10);
}

void WaylandClipboard::roundtrip() {
  if (queue_ && wl_display_roundtrip_queue(wl_.display, queue_) < 0) device_ = nullptr;
}

WaylandClipboard::~WaylandClipboard() {
  if (gServing == this) gServing = nullptr;
  for (auto& o : offers_) zwlr_data_control_offer_v1_destroy(o.offer);
  if (current_.offer) zwlr_data_control_offer_v1_destroy(current_.offer);
  if (source_) zwlr_data_control_source_v1_destroy(source_);
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  if (manager_) wl_proxy_wrapper_destroy(manager_);
  if (queue_) {
    std::erase(wl_.queues, queue_);
    wl_event_queue_destroy(queue_);
  }
}

void WaylandClipboard::offered(zwlr_data_control_offer_v1* o) {
  offers_.push_back({o, {}});
}

void WaylandClipboard::offerMime(zwlr_data_control_offer_v1* o, const char* mime) {
  for (auto& off : offers_) {
    if (off.offer == o) off.mimes.emplace_back(mime);
  }
}

void WaylandClipboard::selection(zwlr_data_control_offer_v1* o) {
  if (current_.offer) zwlr_data_control_offer_v1_destroy(current_.offer);
  current_ = {};
  for (auto it = offers_.begin(); it != offers_.end(); ++it) {
    if (it->offer != o) continue;
    current_ = std::move(*it);
    offers_.erase(it);
    break;
  }
  ++count_;
  if (watcher_) watcher_();
}

void WaylandClipboard::finished() {
  // The seat went away: the device is of no more use.
  if (device_) zwlr_data_control_device_v1_destroy(device_);
  device_ = nullptr;
}

void WaylandClipboard::send(zwlr_data_control_source_v1* s, const std::string& mime, int fd) {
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

void WaylandClipboard::cancelled(zwlr_data_control_source_v1* s) {
  zwlr_data_control_source_v1_destroy(s);
  if (s == source_) {
    source_ = nullptr;
    mine_.clear();
  }
}

int64_t WaylandClipboard::changeCount() {
  // Selection events not yet handled count too.
  roundtrip();
  return count_;
}

std::optional<std::string> WaylandClipboard::receive(const std::string& mime) {
  if (!current_.offer) return std::nullopt;
  int fds[2];
  if (pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
  zwlr_data_control_offer_v1_receive(current_.offer, mime.c_str(), fds[1]);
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
    zwlr_data_control_source_v1_destroy(source_);
    source_ = nullptr;
  }
  mine_ = items;
  if (items.empty()) {
    zwlr_data_control_device_v1_set_selection(device_, nullptr);
  } else {
    source_ = zwlr_data_control_manager_v1_create_data_source(manager_);
    gServing = this;
    zwlr_data_control_source_v1_add_listener(source_, &kSource, this);
    for (const auto& [type, bytes] : items.front().reps) {
      for (const auto& mime : ksWaylandMimesFor(type)) {
        zwlr_data_control_source_v1_offer(source_, mime.c_str());
      }
    }
    zwlr_data_control_device_v1_set_selection(device_, source_);
  }
  // Our own selection comes back as a selection event, which counts the change.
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
    if (!cb || !cb->source_) return;
    std::fflush(nullptr);
    if (fork() != 0) return;  // the parent leaves; the child keeps the connection open
    setsid();
    // Whoever waits for the command's output must not wait for its clipboard server.
    toDevNull();
    cb->serve();
    _exit(0);
  });
}
