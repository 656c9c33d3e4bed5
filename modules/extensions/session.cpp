// A session with the extension host: starting it, the JSON-lines framing in both directions,
// the host's events and requests, and the end of the conversation.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "core/config.h"
#include "core/text.h"
#include "modules/extensions/ext.h"
#include "platform/mainloop.h"
#include "platform/pasteboard.h"
#include "platform/platform.h"
#include "platform/process.h"

// Messages to the host are queued for a writer thread, and a reader thread splits the host's
// output into JSON objects and passes each through ksMain to receive, which dispatches it by event
// name. When the output ends, the reader collects the child's exit status and hostEnded closes the
// conversation. Closing the view calls stop, which detaches the session and, unless it may finish
// on its own, signals the host. Both threads own what they need, so neither is joined.
extern char** environ;

// ---- the writer queue ----

struct ExtWriter::State {
  // Guards lines and closing. fd is set before the thread starts and is not changed afterwards, so
  // it needs no lock.
  std::mutex mu;
  std::condition_variable cv;
  std::deque<std::string> lines;
  bool closing = false;
  int fd = -1;
};

// The thread shares ownership of the state, so it can go on draining the queue after the writer
// object is destroyed.
ExtWriter::ExtWriter(int fd) : st_(std::make_shared<State>()) {
  st_->fd = fd;
  std::thread([st = st_] {
    // A host that has gone must not end the program with SIGPIPE: the write fails with EPIPE
    // instead, and the pending signal of this thread is taken away.
    sigset_t pipeSet;
    sigemptyset(&pipeSet);
    sigaddset(&pipeSet, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSet, nullptr);
    bool broken = false;
    for (;;) {
      std::string line;
      {
        std::unique_lock lock(st->mu);
        st->cv.wait(lock, [&] { return st->closing || !st->lines.empty(); });
        // Closing alone does not end the loop: lines already queued are written first, and only an
        // empty queue lets the thread close the pipe.
        if (st->lines.empty()) break;
        line = std::move(st->lines.front());
        st->lines.pop_front();
      }
      size_t off = 0;
      // A pipe may take part of a line, so writing resumes at off. This runs without the lock, so
      // a host that reads slowly does not block callers of write. Once broken, remaining lines are
      // taken out and discarded.
      while (!broken && off < line.size()) {
        ssize_t n = ::write(st->fd, line.data() + off, line.size() - off);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
          broken = true;
          timespec zero{0, 0};
          // The zero timeout makes this return at once when the failure left no signal pending.
          sigtimedwait(&pipeSet, nullptr, &zero);
          break;
        }
        off += static_cast<size_t>(n);
      }
    }
    ::close(st->fd);
  }).detach();
}

// Only tells the thread to finish and does not wait for it. The host sees the end of its input
// when the thread closes the pipe.
ExtWriter::~ExtWriter() {
  std::lock_guard lock(st_->mu);
  st_->closing = true;
  st_->cv.notify_all();
}

void ExtWriter::write(std::string line) {
  std::lock_guard lock(st_->mu);
  st_->lines.push_back(std::move(line));
  st_->cv.notify_all();
}

// ---- framing ----

std::vector<json> ExtLineReader::feed(const char* data, size_t n) {
  std::vector<json> out;
  for (size_t i = 0; i < n; ++i) {
    if (data[i] != '\n') {
      buffer.push_back(data[i]);
      continue;
    }
    // A line may arrive over several reads, so buffer keeps the unfinished part between calls.
    // With exceptions off, malformed text parses to a discarded value, which is no object and is
    // skipped like a blank line or an array.
    json obj = json::parse(buffer, nullptr, false);
    buffer.clear();
    if (obj.is_object()) out.push_back(std::move(obj));
  }
  return out;
}

void KSExtensionSession::send(const json& msg) {
  if (sendHook) {
    sendHook(msg);
    return;
  }
  // Without a writer, before start has made one or after the host ended, messages are dropped.
  if (!writer) return;
  std::string line;
  try {
    // Unindented output escapes line breaks inside strings, so the newline added below is the only
    // one and marks the end of the message.
    line = msg.dump(-1, ' ', false, json::error_handler_t::strict);
  } catch (const json::exception&) {
    return;  // text that is not UTF-8 cannot be sent
  }
  line.push_back('\n');
  writer->write(std::move(line));
}

// ---- start and end ----

namespace {

constexpr const char* kStoppedText =
    "Extension host stopped. Check the connection on first launch, then try again.";

}  // namespace

// Builds the same kind of view message the host sends. Its page name is what back checks to leave
// without asking the host.
void extShowStarting(const ExtSessionP& s, const std::string& title, const std::string& sub) {
  json row = {{"title", title}, {"busy", true}, {"verb", "Cancel"}};
  if (!sub.empty()) row["sub"] = sub;
  s->display({{"event", "view"}, {"page", "starting"}, {"rows", json::array({row})}});
}

void KSExtensionSession::start(const json& startMsg, const std::string& t) {
  title = t;
  startedAt = ksMonotonicNs();
  // Without this key updateMenu ignores the host's menus.
  if (startMsg.contains("cid") && startMsg["cid"].is_string()) menuKey = startMsg["cid"];
  if (startMsg.contains("dir") && startMsg["dir"].is_string()) {
    assets = startMsg["dir"].get<std::string>() + "/assets";
  }
  gExtUI.show();
  auto self = shared_from_this();
  extShowStarting(self, "Starting extension host…", "");

  int in[2], out[2];
  // Close-on-exec keeps the parent's pipe ends out of the child. If the host inherited the write
  // end of its own input, it would not see that input end.
  if (pipe2(in, O_CLOEXEC) != 0) {
    done(std::strerror(errno), true);
    return;
  }
  if (pipe2(out, O_CLOEXEC) != 0) {
    // Saved first, as the closes may change errno.
    int e = errno;
    ::close(in[0]);
    ::close(in[1]);
    done(std::strerror(e), true);
    return;
  }
  const std::string host = extHostDir();
  SpawnOptions o;
  o.argv = {shell, host + "/runtime.sh", extRuntimeDir(), "--progress", host + "/host.cjs"};
  std::vector<std::string> env;
  // An inherited setting is left out so that the variable appears once, with the value added
  // below. The 19 characters compared include the equals sign.
  for (char** e = environ; e && *e; ++e) {
    if (std::strncmp(*e, "PELLART_SHIM_QUIET=", 19) != 0) env.emplace_back(*e);
  }
  env.emplace_back("PELLART_SHIM_QUIET=1");
  o.env = env;
  o.stdinFd = in[0];
  o.stdoutFd = out[1];
  o.stderrFd = 2;
  errno = 0;
  auto pid = ksSpawn(o);
  // Read before the closes can overwrite it. The parent must also give up the child's two ends, or
  // the reader would wait for an end of file that never comes.
  int err = errno;
  ::close(in[0]);
  ::close(out[1]);
  if (!pid) {
    ::close(in[1]);
    ::close(out[0]);
    done(std::strerror(err ? err : ENOENT), true);
    return;
  }
  task = *pid;
  // Shared with the reader thread, which sets it after waitpid. From then on the process number
  // may be reused, so stop must not signal it.
  reaped = std::make_shared<std::atomic<bool>>(false);
  writer = std::make_shared<ExtWriter>(in[1]);
  gExtUI.busy(1);
  // The thread keeps the session alive until the host has ended, and works on copies of the
  // descriptor, process number and flag rather than on its members.
  std::thread([self, fd = out[0], p = task, flag = reaped] {
    ExtLineReader reader;
    char buf[65536];
    for (;;) {
      ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      for (json& obj : reader.feed(buf, static_cast<size_t>(n))) {
        ksMain([self, obj = std::move(obj)] { self->receive(obj); });
      }
    }
    ::close(fd);
    int st = 0;
    while (waitpid(p, &st, 0) < 0 && errno == EINTR) {
    }
    flag->store(true);
    // Posted after every message, so a done event from the host is handled before the generic
    // stopped text could be shown.
    ksMain([self] { self->hostEnded(); });
  }).detach();
  // Sent last, because send needs the writer.
  send(startMsg);
}

void KSExtensionSession::hostEnded() {
  // Has no effect if the host already reported its own end, as done accepts only the first call.
  // Clearing task afterwards keeps stop and its timer from signalling an ended host.
  done(kStoppedText, true);
  task = -1;
  writer.reset();
  gExtUI.busy(-1);
}

void KSExtensionSession::stop() {
  detached = true;
  view.reset();
  // A menu or headless command goes on without a view; only the link to the view is cut.
  if (allowFinish) return;
  if (task <= 0 || !reaped || reaped->load() || termSent) return;
  termSent = true;
  // The host runs in a process group of its own, with whatever it started.
  ::kill(-task, SIGTERM);
  std::weak_ptr<KSExtensionSession> weak = shared_from_this();
  // The host gets one second to end by itself. The timer then checks that the session still has
  // the same process and that it has not been reaped.
  ksAfter(1.0, [weak, p = task, flag = reaped] {
    auto s = weak.lock();
    if (!s || s->task != p || flag->load()) return;
    ::kill(-p, SIGKILL);
  });
}

void KSExtensionSession::done(const std::string& message, bool error) {
  if (finished) return;
  finished = true;
  extCatalogExpire();
  // Comes before the detached check, because a status item can outlast the view and must go in
  // either case.
  removeMenu();
  if (detached) return;
  // An error is shown even without text, as "Extension stopped"; a success without a message just
  // closes the view.
  if (error || !message.empty()) {
    json row = {{"title", message.empty() ? std::string("Extension stopped") : message},
                {"verb", "Back"}};
    display({{"event", "view"}, {"page", "done"}, {"rows", json::array({row})}});
    if (auto v = view.lock()) v->hint = error ? "Extension failed" : "Finished";
    gExtUI.refresh();
  } else {
    gExtUI.pop();
  }
}

void KSExtensionSession::back() {
  // On these pages the host has nothing to go back to, so the view is closed here. Otherwise the
  // host decides.
  if (finished || page == "starting") {
    gExtUI.pop();
    return;
  }
  send({{"op", "back"}});
}

// ---- events from the host ----

void KSExtensionSession::receive(const json& msg) {
  auto str = [&](const char* k) -> std::string {
    auto it = msg.find(k);
    return it != msg.end() && it->is_string() ? it->get<std::string>() : std::string();
  };
  const std::string ev = str("event");
  if (ev == "view") {
    display(msg);
  } else if (ev == "icon") {
    receivedIcon(msg);
  } else if (ev == "setup") {
    static const std::map<std::string, std::string> stages = {
        {"download", "Downloading Node.js…"},
        {"verify", "Verifying the download…"},
        {"unpack", "Unpacking Node.js…"},
        {"ready", "Starting the extension host…"},
    };
    auto st = stages.find(str("stage"));
    if (st == stages.end()) return;
    std::string sub = "One-time setup";
    auto b = msg.find("bytes");
    // A byte count replaces the setup line: 12345678 reads "12 MB downloaded".
    if (b != msg.end() && b->is_number() && b->get<double>() >= 1) {
      sub = extFileSize(b->get<double>()) + " downloaded";
    }
    extShowStarting(shared_from_this(), st->second, sub);
  } else if (ev == "request") {
    request(msg);
  } else if (ev == "menu") {
    updateMenu(msg);
  } else if (ev == "done") {
    auto e = msg.find("error");
    done(str("message"), e != msg.end() && e->is_boolean() && e->get<bool>());
  } else if (ev == "running") {
    auto h = msg.find("headless");
    // A missing or non-boolean headless value means false, so closing the view then stops the
    // host.
    allowFinish = h != msg.end() && h->is_boolean() && h->get<bool>();
  } else if (ev == "close") {
    if (!detached) gExtUI.pop();
  } else if (ev == "status") {
    auto v = view.lock();
    if (v && !detached) {
      v->hint = str("message");
      gExtUI.refresh();
    }
  }
}

// ---- requests ----

namespace {

std::string fileURL(const std::string& path) {
  static const char* hex = "0123456789ABCDEF";
  std::string out = "file://";
  for (unsigned char c : path) {
    if (isalnum(c) || std::strchr("/-._~!$&'()*+,;=:@", c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 15]);
    }
  }
  return out;
}

std::string textOf(const json& o, const char* key) {
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Writes copy/paste content; false when there is nothing that can be put on the pasteboard.
bool writeContent(const json& params) {
  json content = params.contains("content") ? params["content"] : json();
  std::optional<std::string> text, html;
  std::string file;
  if (content.is_string()) {
    text = content.get<std::string>();
  } else if (content.is_object()) {
    if (content.contains("text") && content["text"].is_string()) text = content["text"];
    if (content.contains("html") && content["html"].is_string()) html = content["html"];
    file = textOf(content, "file");
  }
  // Fields of the wrong type were skipped above; if nothing usable is left, the pasteboard is not
  // touched.
  if (!text && !html && file.empty()) return false;
  PbItem item;
  if (text) item.set(kPbText, *text);
  if (html) item.set(kPbHTML, *html);
  if (!file.empty()) item.set(kPbFileURL, fileURL(file));
  auto opts = params.find("options");
  if (opts != params.end() && opts->is_object()) {
    auto c = opts->find("concealed");
    if (c != opts->end() && c->is_boolean() && c->get<bool>()) item.set(kPbConcealed, "");
  }
  ksPasteboard()->write({item});
  return true;
}

}  // namespace

void KSExtensionSession::request(const json& msg) {
  json params =
      msg.contains("params") && msg["params"].is_object() ? msg["params"] : json::object();
  // The id is echoed as it came so the host can match the answer. A reply with neither value nor
  // error means success.
  json reply = {{"reply", msg.contains("id") ? msg["id"] : json(0)}};
  auto m = msg.find("method");
  const bool hasMethod = m != msg.end() && m->is_string();
  const std::string method = hasMethod ? m->get<std::string>() : std::string();
  // Changes to the window wait here until the reply has been queued, and are dropped when the
  // session is detached.
  std::function<void()> effect;
  auto fail = [&](const std::string& e) { reply["error"] = e; };
  auto unavailable = [&] {
    fail((hasMethod ? method : std::string("This API")) + " is unavailable in Kestrun.");
  };

  if (method == "host.clipboard.read") {
    auto off = params.find("offset");
    bool zero =
        off == params.end() || off->is_null() || (off->is_number() && off->get<double>() == 0);
    if (!zero) {
      fail("Unsupported clipboard operation.");
    } else {
      auto pb = ksPasteboard();
      json v = json::object();
      if (auto t = pb->data(kPbText)) v["text"] = *t;
      if (auto h = pb->data(kPbHTML)) v["html"] = *h;
      if (auto f = pb->data(kPbFileURL); f && f->rfind("file://", 0) == 0) {
        std::string rest = f->substr(7);
        size_t slash = rest.find('/');
        if (slash != std::string::npos)
          v["file"] = ksPercentDecode(std::string_view(rest).substr(slash));
      }
      reply["value"] = v;
    }
  } else if (method == "host.clipboard.clear") {
    ksPasteboard()->clear();
  } else if (method == "host.clipboard.copy" || method == "host.clipboard.paste") {
    if (!writeContent(params)) {
      fail("Unsupported clipboard content.");
    } else if (method == "host.clipboard.paste") {
      effect = [] { gExtUI.hideAndPaste(); };
    }
  } else if (method.rfind("host.clipboard.", 0) == 0) {
    // Catches the remaining clipboard methods, so a new one must be tested before this prefix.
    fail("Unsupported clipboard operation.");
  } else if (method == "host.system.closeMainWindow") {
    effect = [] { gExtUI.hide(); };
  } else if (method == "host.system.popToRoot") {
    effect = [] { gExtUI.pop(); };
  } else if (method == "host.system.showInFinder" && !textOf(params, "path").empty()) {
    gExtUI.reveal(textOf(params, "path"));
  } else if (method == "host.system.open" && !textOf(params, "target").empty()) {
    auto app = params.find("application");
    if (app != params.end() && !app->is_null()) {
      fail("Opening in a specified application is unavailable.");
    } else if (!gExtUI.open(textOf(params, "target"))) {
      fail("The system could not open this target.");
    }
  } else {
    unavailable();
  }
  send(reply);
  if (effect && !detached) effect();
}
