/*
 * Drives file search and Recoll's set-up from the main thread and leaves slow work to detached
 * threads and child processes. A query passes from search() through a debounce to runLocate or
 * runDigup; results return through ksMain to locateDone or digupReply, which store rows and
 * refresh the list. fileGen_ rises with each new query and on end(), and a result with an older
 * number is dropped. Callbacks hold a weak token, so those that arrive after the object's
 * destruction do nothing to it. begin() must precede search(), whose delayed step stops while
 * active_ is false.
 */
#include "launcher/files/files.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <thread>

#include "core/config.h"
#include "core/files.h"
#include "core/ui.h"
#include "launcher/launcher.h"
#include "platform/mainloop.h"

// Success is judged by whether recollq can be found afterwards, not by pkcon's status, which only
// appears in the failure text. A failure exits with 1, which installEnded turns into its note.
const char* const kRecollInstallScript = R"sh(set -u
log=$1
mkdir -p "$(dirname "$log")" || exit 1
exec >"$log" 2>&1 </dev/null
fail() {
  echo "FAILED: $1"
  if command -v notify-send >/dev/null 2>&1; then
    notify-send "kestrun couldn't install Recoll" "$1. Details: ~/.cache/kestrun-recoll-install.log"
  fi
  exit 1
}
command -v pkcon >/dev/null 2>&1 || fail "PackageKit (pkcon) isn't installed"
echo "installing recollcmd poppler-utils"
pkcon install -y recollcmd poppler-utils
status=$?
command -v recollq >/dev/null 2>&1 || fail "Recoll couldn't be installed (pkcon status $status)"
mkdir -p -m 700 "${RECOLL_CONFDIR:-$HOME/.recoll}" || fail "Recoll's folder couldn't be made"
echo "installed recollcmd"
)sh";

namespace {
using Token = std::weak_ptr<Files*>;

// Null once the Files object is gone. The pointer is good only within the current main-thread
// callback, because the object can be destroyed between two of them.
Files* live(const Token& t) {
  auto p = t.lock();
  return p ? *p : nullptr;
}

// A number with thousands separators ("12,345").
std::string grouped(long long n) {
  // A comma goes before a digit when the digits left, that one included, are a multiple of three:
  // in 12345 that is at i = 2.
  std::string digits = std::to_string(n < 0 ? -n : n), out;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ',';
    out += digits[i];
  }
  return n < 0 ? "-" + out : out;
}

long long statusField(const std::string& text, const std::string& key) {
  auto v = ksRecollConfValue(text, key);
  return v ? std::atoll(v->c_str()) : 0;
}

std::vector<Item> fileRows(const std::vector<FoundFile>& found, const std::string& home) {
  std::vector<Item> rows;
  rows.reserve(found.size());
  for (const FoundFile& f : found) rows.push_back(ksFileRow(f.path, home));
  return rows;
}

}  // namespace

Files::Files() : self_(std::make_shared<Files*>(this)) {}

Files::~Files() {
  stopLocate();
  stopService();
}

bool Files::digupInstalled() {
  return ksRecollSetup().installed;
}

bool Files::digupHasFolders() {
  return ksRecollSetup().hasFolders();
}

bool Files::programsInstalled() {
  return ksRecollSetup().programs;
}

// The setting decides first: "locate" rules Recoll out, "recoll" needs only an installation, and
// any other value needs folders as well.
bool Files::wouldUseDigup() {
  if (gFiles == "locate") return false;
  RecollSetup s = ksRecollSetup();
  if (!s.installed) return false;
  if (gFiles == "recoll") return true;
  return s.hasFolders();
}

void Files::refreshList() {
  if (gR && gR->fileMode) gR->refresh();
}

void Files::refreshSetup() {
  if (gR && gR->setupMode && gR->shown) gR->refresh();
}

void Files::begin(bool dig) {
  active_ = true;
  dig_ = dig;
  fileQuery_.clear();
  fileRows_.clear();
  fileNote_.reset();
  searching_ = false;
  if (dig) {
    digupStart();  // the index is opened before the first query
  } else if (!walk_ && !walking_ && !ksLocateProgram(ksLocateDatabase())) {
    startWalk();  // ready, in the background, before the first query
  }
}

// walking_ keeps a second walk from starting while the thread runs. The index is handed over on
// the main thread, so walk_ needs no lock.
void Files::startWalk() {
  walking_ = true;
  Token tok = self_;
  const std::string home = ksHome();
  std::thread([tok, home] {
    WalkIndexP index = ksWalkHome(home);
    ksMain([tok, index] {
      Files* f = live(tok);
      if (!f) return;
      f->walk_ = index;
      f->walking_ = false;
      // A query that came in during the walk runs now, but only if it is still the current one and
      // file mode still uses Locate.
      if (f->walkPending_ && f->walkGen_ == f->fileGen_ && f->active_ && !f->dig_) {
        f->walkPending_ = false;
        f->searchWalk(f->walkQuery_, f->walkGen_);
      }
    });
  }).detach();
}

void Files::end() {
  // Searches and replies still under way carry the old number and are ignored from here on.
  ++fileGen_;
  stopLocate();
  active_ = false;
  searching_ = false;
  fileQuery_.clear();
  fileRows_.clear();
  fileNote_.reset();
}

void Files::search(const std::string& query) {
  if (query == fileQuery_) return;
  fileQuery_ = query;
  // Of the timers started by quick typing only the last passes the check below: "a", "ab" and
  // "abc" typed within the delay run one search, for "abc".
  const uint32_t g = ++fileGen_;
  stopLocate();
  if (query.empty()) {
    fileRows_.clear();
    searching_ = false;
    return;
  }
  searching_ = true;
  Token tok = self_;
  ksAfter(kFileDebounce, [tok, query, g] {
    Files* f = live(tok);
    if (!f || f->fileGen_ != g || !f->active_) return;
    if (f->dig_) {
      f->runDigup(query, g);
    } else {
      f->runLocate(query, g);
    }
  });
}

// --- Locate ---

void Files::stopLocate() {
  // The reader thread then sees the end of the output and reaps the process itself.
  if (mdTask_) mdTask_->signal(SIGKILL);
  mdTask_.reset();
}

void Files::runLocate(const std::string& q, uint32_t g) {
  const std::string db = ksLocateDatabase();
  const std::string home = ksHome();
  auto prog = ksLocateProgram(db);
  if (!prog) {
    searchWalk(q, g);
    return;
  }
  ChildOptions o;
  o.argv = ksLocateArgs(*prog, db, home, q);
  ChildP c = ksStartChild(o);
  if (!c) {
    searching_ = false;
    refreshList();
    return;
  }
  mdTask_ = c;
  Token tok = self_;
  std::thread([tok, c, q, g, home] {
    bool capped = false;
    std::string out = ksReadAll(*c, kLocateOutputCap, &capped);
    // The output is drained first: a plocate blocked on a full pipe would not exit, and reap()
    // would wait for ever.
    c->reap();
    auto found = ksRankFiles(ksSplitLocateOutput(out, capped), ksFileWords(q), home,
                             ksRecentlyUsed(ksRecentlyUsedPath()));
    std::vector<Item> rows = fileRows(found, home);
    ksMain([tok, g, rows = std::move(rows)]() mutable {
      if (Files* f = live(tok)) f->locateDone(g, std::move(rows));
    });
  }).detach();
}

void Files::searchWalk(const std::string& q, uint32_t g) {
  if (!walk_) {
    // The walk started on entering file mode; the search runs when it is done.
    walkQuery_ = q;
    // Only the newest waiting query is kept; startWalk's callback picks it up.
    walkGen_ = g;
    walkPending_ = true;
    if (!walking_) startWalk();
    return;
  }
  Token tok = self_;
  // The thread holds its own reference, so stopService may drop walk_ while the index is being
  // read.
  WalkIndexP index = walk_;
  const std::string home = ksHome();
  std::thread([tok, index, q, g, home] {
    std::vector<std::string> words = ksFileWords(q);
    auto found =
        ksRankFiles(ksSearchWalk(*index, words), words, home, ksRecentlyUsed(ksRecentlyUsedPath()));
    std::vector<Item> rows = fileRows(found, home);
    ksMain([tok, g, rows = std::move(rows)]() mutable {
      if (Files* f = live(tok)) f->locateDone(g, std::move(rows));
    });
  }).detach();
}

void Files::locateDone(uint32_t g, std::vector<Item> rows) {
  if (g != fileGen_ || !active_ || dig_) return;  // an older query's results
  fileRows_ = std::move(rows);
  searching_ = false;
  mdTask_.reset();
  refreshList();
}

// --- Recoll's search service ---

bool Files::digupStart() {
  if (dgTask_) return true;
  RecollSetup s = ksRecollSetup();
  if (s.service.empty()) return false;
  ChildOptions o;
  o.argv = ksServiceArgs(s);
  o.input = true;
  ChildP c = ksStartChild(o);
  if (!c) return false;
  dgTask_ = c;
  Token tok = self_;
  std::thread([tok, c] {
    std::string buf;
    char chunk[65536];
    for (;;) {
      ssize_t n = read(c->out, chunk, sizeof chunk);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      buf.append(chunk, static_cast<size_t>(n));
      size_t nl;
      // A read can end in mid-line or carry several lines, so complete lines are cut off the front
      // and the rest waits in buf.
      while ((nl = buf.find('\n')) != std::string::npos) {
        auto j =
            nlohmann::json::parse(buf.begin(), buf.begin() + static_cast<long>(nl), nullptr, false);
        buf.erase(0, nl + 1);
        if (!j.is_object()) continue;
        ksMain([tok, c, j = std::move(j)] {
          if (Files* f = live(tok)) f->digupReply(c, j);
        });
      }
    }
    c->closeOutput();
    c->reap();
    ksMain([tok, c] {
      if (Files* f = live(tok)) f->digupEnded(c);
    });
  }).detach();
  digupSend({{"op", "prewarm"}});
  return true;
}

void Files::digupSend(const nlohmann::ordered_json& msg) {
  if (!dgTask_) return;
  // Invalid UTF-8 in a typed query is replaced here, where the default handler would throw. The
  // newline ends the request; dump() escapes those inside strings.
  dgTask_->write(msg.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

void Files::stopService() {
  walk_.reset();  // a new file mode walks again
  if (!dgTask_) return;
  digupSend({{"op", "quit"}});
  // With dgTask_ cleared, late replies and the end of this process no longer match and are
  // ignored. The timers hold the child, not this object, so the shutdown goes on without it:
  // SIGTERM after one second, SIGKILL after two.
  ChildP c = std::move(dgTask_);
  dgTask_.reset();
  c->closeInput();
  ksAfter(1.0, [c] {
    if (!c->running()) return;
    c->signal(SIGTERM);
    ksAfter(1.0, [c] {
      if (c->running()) c->signal(SIGKILL);
    });
  });
}

void Files::runDigup(const std::string& q, uint32_t g) {
  const char* problem = nullptr;
  if (!ksRecollSetup().hasFolders()) {
    problem = "Recoll has no folders yet: choose some in Recoll";
  } else if (!digupStart()) {
    problem = "Recoll's search helper didn't start";
  }
  if (problem) {
    searching_ = false;
    fileRows_.clear();
    fileNote_ = problem;
    refreshList();
    return;
  }
  // Both passes share the generation and differ in the lowest bit: for g = 7 the keyword pass is
  // 14 and the meaning pass 15, and digupReply gets 7 back from either by halving. The 2ll keeps
  // the product from wrapping at 32 bits.
  digupSend({{"op", "search"},
             {"q", q},
             {"limit", kRecollLimit},
             {"meaning", false},
             {"prefix_last", true},
             {"id", 2ll * g}});
  Token tok = self_;
  ksAfter(kMeaningDelay, [tok, q, g] {
    Files* f = live(tok);
    if (!f || f->fileGen_ != g || !f->active_ || !f->dig_) return;
    f->digupSend({{"op", "search"},
                  {"q", q},
                  {"limit", kRecollLimit},
                  {"meaning", true},
                  {"id", 2ll * g + 1}});
  });
}

void Files::digupReply(const ChildP& from, const nlohmann::json& msg) {
  if (from != dgTask_) return;  // a service that was stopped
  auto idIt = msg.find("id");
  if (idIt == msg.end() || !idIt->is_number()) return;
  long long id = 0;
  if (idIt->is_number_integer()) {
    id = idIt->get<long long>();
  } else {
    double d = idIt->get<double>();
    // Casting a double outside the range of long long is undefined; NaN fails this test too.
    if (!(d > -1e18 && d < 1e18)) return;
    id = static_cast<long long>(d);
  }
  if (id / 2 != static_cast<long long>(fileGen_) || !active_ || !dig_) return;
  const bool meaning = id % 2 != 0;
  if (auto e = msg.find("error"); e != msg.end() && e->is_string()) {
    fileNote_ = "Recoll: " + e->get<std::string>();
    searching_ = false;
    refreshList();
    return;
  }
  std::vector<Item> found;
  if (auto hits = msg.find("hits"); hits != msg.end() && hits->is_array()) {
    const std::string home = ksHome();
    for (const auto& h : *hits) {
      if (auto row = ksHitRow(h, home)) found.push_back(std::move(*row));
    }
  }
  // A note from an earlier reply (an error, a stopped helper) no longer describes these rows.
  fileNote_.reset();
  if (auto w = msg.find("warning"); w != msg.end() && w->is_string()) {
    fileNote_ = "Recoll: " + w->get<std::string>();
  }
  // An empty keyword pass keeps what is shown; the meaning pass always has the last word.
  if (meaning || !found.empty() || fileRows_.empty()) fileRows_ = std::move(found);
  // The keyword reply leaves the search marked as running until the meaning reply arrives.
  if (meaning) searching_ = false;
  refreshList();
}

void Files::digupEnded(const ChildP& c) {
  if (c != dgTask_) return;
  dgTask_.reset();
  // Only a search left without its answer is reported; when idle, the next query simply starts a
  // new service.
  if (active_ && dig_ && searching_) {
    searching_ = false;
    fileNote_ = "Recoll's helper stopped: type again to retry, or ⇥ for Locate";
    refreshList();
  }
}

// --- set-up ---

void Files::install() {
  if (installTask_) return;
  ChildOptions o;
  // The argument after the script becomes $0 and the next one $1, so "sh" is a filler and the log
  // path is what the script reads.
  o.argv = {"/bin/sh", "-c", kRecollInstallScript, "sh",
            ksCacheDir() + "/kestrun-recoll-install.log"};
  o.output = false;
  ChildP c = ksStartChild(o);
  if (!c) {
    setupNote_ = "Couldn't start the installer";
    return;
  }
  installTask_ = c;
  setupNote_ = "Installing Recoll… it asks for your password";
  uiBusy(1);  // the process is not renewed while the installer runs
  Token tok = self_;
  std::thread([tok, c] {
    int status = c->reap();
    ksMain([tok, status] {
      if (Files* f = live(tok)) f->installEnded(status);
    });
  }).detach();
}

void Files::installEnded(int status) {
  installTask_.reset();
  uiBusy(-1);
  setupNote_ = status == 0 ? "Installed: index a folder to finish"
                           : "Install failed: see ~/.cache/kestrun-recoll-install.log";
  refreshSetup();
}

void Files::indexHome() {
  if (indexTask_) return;
  RecollSetup s = ksRecollSetup();
  ksMakeDirs(s.confDir, 0700);
  ksMakeDirs(ksCacheDir());
  const std::string log = ksCacheDir() + "/kestrun-recoll-index.log";
  int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  ChildOptions o;
  o.argv = {"recollindex", "-c", s.confDir};
  o.output = false;
  // Both streams share one open file and so one write position, which keeps them from overwriting
  // each other. If the log could not be opened, fd is -1 and the output goes to the null device.
  o.stdoutFd = fd;
  o.stderrFd = fd;
  ChildP c = ksStartChild(o);
  if (fd >= 0) close(fd);
  if (!c) {
    setupNote_ = "Couldn't start recollindex";
    return;
  }
  indexTask_ = c;
  indexConf_ = s.confDir;
  setupNote_ = "Indexing your home folder…";
  uiBusy(1);
  Token tok = self_;
  ksEvery(1.0, [tok] {
    Files* f = live(tok);
    if (!f || !f->indexTask_) return false;
    f->indexProgress();
    return true;
  });
  std::thread([tok, c] {
    int status = c->reap();
    ksMain([tok, status] {
      if (Files* f = live(tok)) f->indexEnded(status);
    });
  }).detach();
}

void Files::indexProgress() {
  auto text = ksReadFile(indexConf_ + "/idxstatus.txt");
  if (!text) return;
  long long done = statusField(*text, "filesdone"), total = statusField(*text, "totfiles");
  if (done <= 0) return;
  std::string note = "Indexing your home folder… " + grouped(done);
  // A total behind the count is left out: 1200 with a total of 0 reads "1,200 files", with 5000
  // "1,200 of 5,000 files".
  if (total >= done) note += " of " + grouped(total);
  note += done == 1 && total <= 1 ? " file" : " files";
  if (note == setupNote_) return;
  setupNote_ = note;
  refreshSetup();
}

void Files::indexEnded(int status) {
  indexTask_.reset();
  uiBusy(-1);
  setupNote_ = status == 0 ? "Indexed: Search Files uses Recoll now"
                           : "Indexing failed: see ~/.cache/kestrun-recoll-index.log";
  refreshSetup();
}

std::unique_ptr<FileSearch> ksMakeFileSearch() {
  return std::make_unique<Files>();
}
