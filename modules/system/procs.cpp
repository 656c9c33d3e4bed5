// Stopping programs: quit rows for running applications ("quit …", "force quit …",
// "close …") and the Kill Process view over the process list.
#include <dirent.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <set>

#include "core/dryrun.h"
#include "core/files.h"
#include "core/match.h"
#include "core/ui.h"
#include "modules/system/system.h"
#include "platform/mainloop.h"

namespace {

// Stops programs in two ways. quitRows matches the rest of a "quit" query against running
// applications and hands the chosen id to quitApp, which asks the workspace to end them. killView
// reads the process list into a KillState; killRows filters that list for each query, and a
// process row calls killProcess, which checks the target again before it sends a signal, leaves a
// note among the rows and rereads the list shortly after. The start time in each ProcEntry ties a
// row to one process, as pids are reused.
constexpr size_t kMaxRows = 300;
constexpr size_t kMaxName = 63;

// The fields of /proc/<pid>/stat after the command name (field 3 onwards).
struct StatLine {
  std::string comm;
  char state = '?';
  std::vector<std::string> rest;  // rest[0] is field 3 (the state)
};

std::optional<StatLine> readStat(const std::string& path) {
  auto text = ksReadFile(path);
  if (!text) return std::nullopt;
  // The name is in parentheses and may itself hold spaces and parentheses.
  auto open = text->find('(');
  // The last closing parenthesis ends the name; a name such as a) b would be cut short at the
  // first.
  auto close = text->rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return std::nullopt;
  StatLine s;
  s.comm = text->substr(open + 1, close - open - 1);
  size_t i = close + 1;
  while (i < text->size()) {
    while (i < text->size() && (*text)[i] == ' ') ++i;
    size_t j = text->find_first_of(" \n", i);
    if (j == std::string::npos) j = text->size();
    if (j > i) s.rest.push_back(text->substr(i, j - i));
    i = j + 1;
  }
  // rest must reach field 24, the resident size, which is the highest one read: fields 3 to 24
  // make 22 entries. This is what lets field() index rest without a check.
  if (s.rest.size() < 22) return std::nullopt;
  s.state = s.rest[0][0];
  return s;
}

// Field n (1-based, as proc(5) numbers them) of a stat line, from field 3 on.
uint64_t field(const StatLine& s, size_t n) {
  return std::strtoull(s.rest[n - 3].c_str(), nullptr, 10);
}

std::optional<uint32_t> effectiveUid(const std::string& statusPath) {
  auto text = ksReadFile(statusPath);
  if (!text) return std::nullopt;
  auto at = text->find("\nUid:");
  if (at == std::string::npos) return std::nullopt;
  unsigned real = 0, effective = 0;
  if (std::sscanf(text->c_str() + at + 5, "%u %u", &real, &effective) != 2) return std::nullopt;
  return effective;
}

std::string cutName(std::string name) {
  if (name.size() <= kMaxName) return name;
  // Byte 63 is the first to go. While it is a UTF-8 continuation byte, n steps back to the lead
  // byte, so a three-byte character at bytes 62 to 64 goes as a whole and 62 bytes remain.
  size_t n = kMaxName;
  // Never cut a character in two.
  while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) --n;
  name.resize(n);
  return name;
}

// The kernel keeps 15 bytes of a program's name; a longer one is found in its command line:
// the first word (of the path's parts and the arguments) that begins with those 15 bytes.
std::string programName(const std::string& procDir, const std::string& pid,
                        const std::string& comm) {
  if (comm.size() < 15) return comm;
  auto cmdline = ksReadFile(procDir + "/" + pid + "/cmdline");
  if (!cmdline) return comm;
  std::string argv0 = cmdline->substr(0, cmdline->find('\0'));
  size_t start = 0;
  while (start < argv0.size()) {
    size_t end = argv0.find_first_of("/ ", start);
    if (end == std::string::npos) end = argv0.size();
    // Only a longer word is of use. With the kernel's gnome-terminal- and the command
    // /usr/libexec/gnome-terminal-server, the last part of the path is the first to fit and gives
    // the full name. An empty command line, as kernel threads have, leaves the short name.
    if (end - start > comm.size() && argv0.compare(start, comm.size(), comm) == 0) {
      return argv0.substr(start, end - start);
    }
    start = end + 1;
  }
  return comm;
}

std::string userName(uint32_t uid) {
  passwd pw{};
  passwd* found = nullptr;
  char buf[4096];
  if (getpwuid_r(uid, &pw, buf, sizeof buf, &found) == 0 && found && found->pw_name) {
    return found->pw_name;
  }
  return "uid " + std::to_string(uid);
}

bool allDigits(const std::string& s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The Kill Process view's state, shared by its closures while it is open.
struct KillState {
  std::string procDir;
  std::vector<ProcEntry> list;
  bool byMemory = false;
  std::vector<CmdP> shown;
  std::optional<std::string> note;
  std::string noteQuery;
  size_t noteIndex = 0;
  bool open = true;
  std::map<uint32_t, std::string> users;  // user names looked up while the view is open

  // Looked up once per uid, as rows are rebuilt for each query. The reference stays valid because
  // a map does not move its entries when others are added.
  const std::string& user(uint32_t uid) {
    auto it = users.find(uid);
    if (it == users.end()) it = users.emplace(uid, userName(uid)).first;
    return it->second;
  }

  void sort() {
    // Stable, so processes with equal values, such as those at 0% CPU, keep the order they had
    // before.
    std::stable_sort(list.begin(), list.end(), [this](const ProcEntry& a, const ProcEntry& b) {
      return byMemory ? a.rss > b.rss : a.pcpu > b.pcpu;
    });
  }
  void reread() {
    list = readProcesses(procDir);
    sort();
  }
};
using KillP = std::shared_ptr<KillState>;

void setNote(const KillP& st, const std::string& text, const std::string& query, int32_t pid) {
  const std::string cid = "system.kill." + std::to_string(pid);
  // The note takes the place of the row acted on, found in the rows last shown; if that row is not
  // there, it goes to the top.
  st->noteIndex = 0;
  for (size_t i = 0; i < st->shown.size(); ++i) {
    if (st->shown[i]->cid == cid) {
      st->noteIndex = i;
      break;
    }
  }
  st->note = text;
  st->noteQuery = query;
  uiRefresh();
}

void killProcess(const KillP& st, const ProcEntry& e, const std::string& query, bool alternate) {
  const std::string sig = alternate ? "KILL" : "TERM";
  const std::string pid = std::to_string(e.pid);
  if (e.uid != getuid()) {
    setNote(st, e.name + " belongs to " + st->user(e.uid) + ": not yours to kill", query, e.pid);
    return;
  }
  if (e.pid == getpid()) {
    setNote(st, "That is kestrun itself", query, e.pid);
    return;
  }
  auto started = procStartTime(st->procDir, e.pid);
  if (!started || *started != e.started) {
    // Gone, or the pid now belongs to a process that started after the list was read.
    setNote(st, e.name + " (" + pid + ") has already exited: nothing sent", query, e.pid);
    st->reread();
    uiRefresh();
    return;
  }
  std::string text = "Sent " + sig + " to " + e.name + " (" + pid + ")";
  if (!dryRun("system.kill." + pid, "kill -" + sig + " " + pid)) {
    if (kill(e.pid, alternate ? SIGKILL : SIGTERM) != 0) {
      text = "Couldn't stop " + e.name + ": " + std::strerror(errno);
    }
  }
  setNote(st, text, query, e.pid);
  // The delay gives the process time to exit before the list is read again. A closed view has
  // emptied its list, and the open flag keeps this step from filling it anew.
  std::weak_ptr<KillState> weak = st;
  ksAfter(0.3, [weak] {
    auto s = weak.lock();
    if (!s || !s->open) return;
    s->reread();
    uiRefresh();
  });
}

CmdP processRow(const KillP& st, const ProcEntry& e, const std::string& query) {
  char sub[160];
  std::snprintf(sub, sizeof sub, "pid %d · %.1f%% CPU · %s", e.pid, static_cast<double>(e.pcpu),
                fileSizeText(static_cast<uint64_t>(e.rss) * 1024).c_str());
  const bool mine = e.uid == getuid();
  std::string subtitle = sub;
  if (!mine) subtitle += " · not yours (" + st->user(e.uid) + ")";
  // shown holds the rows, so a row that owned the state would form a cycle with it and neither
  // would be freed. The entry is copied, because a reread replaces the list; it also carries the
  // start time that killProcess compares.
  std::weak_ptr<KillState> weak = st;
  auto row = mkCmd("system.kill." + std::to_string(e.pid), e.name, subtitle, std::string("✕"),
                   [weak, e, query](bool alternate) {
                     if (auto s = weak.lock()) killProcess(s, e, query, alternate);
                   });
  if (mine) {
    row->type = "Process";
    row->verb = "Quit (TERM)";
    row->altVerb = "Force Kill (KILL)";
  } else {
    row->type = "Not Yours";
    row->verb = "Can't Kill";
  }
  return row;
}

std::vector<CmdP> killRows(const KillP& st, const std::string& query) {
  std::vector<CmdP> rows;
  CmdP noteRow;
  // The note lives as long as the query stays the same. A changed query discards it for good, so
  // going back to the old text does not bring it back.
  if (st->note && query == st->noteQuery) {
    noteRow = mkCmd(std::string("system.kill.note"), *st->note, std::nullopt, std::string("✓"),
                    [](bool) {});
    noteRow->type = "Done";
    noteRow->verb = "Nothing (pick another row)";
  } else {
    st->note.reset();
  }
  if (query.empty()) {
    std::weak_ptr<KillState> weak = st;
    auto sortRow =
        mkCmd(std::string("system.kill.sort"), st->byMemory ? "Sort by CPU" : "Sort by Memory",
              std::string(st->byMemory ? "Sorted by memory" : "Sorted by CPU"), std::string("⇅"),
              [weak](bool) {
                auto s = weak.lock();
                if (!s) return;
                s->byMemory = !s->byMemory;
                s->sort();
                uiRefresh();
              });
    sortRow->type = "Sort";
    sortRow->verb = "Switch Sort";
    rows.push_back(sortRow);
  }
  if (allDigits(query)) {
    // An exact pid comes first, then those that begin with the digits: 12 lists process 12, then
    // 120 and 1234 in the current sort order.
    for (const ProcEntry& e : st->list) {
      if (std::to_string(e.pid) == query) {
        rows.push_back(processRow(st, e, query));
        break;
      }
    }
    for (const ProcEntry& e : st->list) {
      if (rows.size() >= kMaxRows) break;
      const std::string pid = std::to_string(e.pid);
      if (pid != query && pid.rfind(query, 0) == 0) rows.push_back(processRow(st, e, query));
    }
  } else {
    const std::string lower = ksLower(query);
    for (const ProcEntry& e : st->list) {
      if (rows.size() >= kMaxRows) break;
      if (query.empty() || ksMatch(e.name, nullptr, lower.c_str()) > 0) {
        rows.push_back(processRow(st, e, query));
      }
    }
  }
  // The list may have become shorter since the index was taken, so the index is limited to the
  // end. The note comes on top of kMaxRows, as the cap was applied before.
  if (noteRow) rows.insert(rows.begin() + std::min(st->noteIndex, rows.size()), noteRow);
  st->shown = rows;
  return rows;
}

}  // namespace

std::vector<ProcEntry> readProcesses(const std::string& procDir) {
  std::vector<ProcEntry> out;
  out.reserve(512);
  const double hz = static_cast<double>(sysconf(_SC_CLK_TCK));
  const int64_t pageKiB = sysconf(_SC_PAGESIZE) / 1024;
  double uptime = 0;
  // If this cannot be read, uptime stays 0, no elapsed time comes out above zero and each process
  // shows 0% CPU.
  if (auto text = ksReadFile(procDir + "/uptime")) uptime = std::strtod(text->c_str(), nullptr);
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  DIR* d = opendir(procDir.c_str());
  if (!d) return out;
  while (dirent* ent = readdir(d)) {
    const std::string pid = ent->d_name;
    if (!allDigits(pid)) continue;
    auto stat = readStat(procDir + "/" + pid + "/stat");
    // A process can exit between the folder listing and these reads; it is then left out. So are
    // zombies, which have exited already and cannot be stopped by a signal.
    if (!stat || stat->state == 'Z') continue;
    auto uid = effectiveUid(procDir + "/" + pid + "/status");
    if (!uid) continue;
    ProcEntry e;
    e.pid = static_cast<int32_t>(std::strtol(pid.c_str(), nullptr, 10));
    e.uid = *uid;
    e.started = field(*stat, 22);
    // CPU use as ps reports it: CPU time over the time since the process started.
    const double cpu = static_cast<double>(field(*stat, 14) + field(*stat, 15)) / hz;
    const double elapsed = uptime - static_cast<double>(e.started) / hz;
    e.pcpu = elapsed > 0 ? static_cast<float>(100.0 * cpu / elapsed) : 0.0f;
    e.rss = static_cast<int64_t>(field(*stat, 24)) * pageKiB;
    e.snapshot = now;
    e.name = cutName(programName(procDir, pid, stat->comm));
    out.push_back(std::move(e));
  }
  closedir(d);
  return out;
}

std::optional<uint64_t> procStartTime(const std::string& procDir, pid_t pid) {
  auto stat = readStat(procDir + "/" + std::to_string(pid) + "/stat");
  if (!stat || stat->state == 'Z') return std::nullopt;
  // The same raw field that readProcesses stores in started, in clock ticks since boot, so the two
  // can be compared for equality.
  return field(*stat, 22);
}

void quitRows(const std::string& lower, std::vector<CmdP>& out) {
  bool force = false;
  std::string rest;
  if (lower.rfind("force quit ", 0) == 0) {
    force = true;
    rest = lower.substr(11);
  } else if (lower.rfind("quit ", 0) == 0) {
    rest = lower.substr(5);
  } else if (lower.rfind("close ", 0) == 0) {
    rest = lower.substr(6);
  } else {
    return;
  }
  if (rest.empty()) return;
  // An application running as several processes is one row: quitting acts on all of them.
  std::set<std::string> seen;
  for (const RunningApp& app : regularApps()) {
    // The insert comes last, so an entry without a name does not use up the id for a later one
    // that has a name.
    if (app.id.empty() || app.name.empty() || !seen.insert(app.id).second) continue;
    const int32_t score = ksMatch(app.name, nullptr, rest.c_str());
    if (score <= 0) continue;
    const std::string verb = force ? "Force Quit" : "Quit";
    auto row = mkCmd("system." + std::string(force ? "force-quit." : "quit.") + app.id,
                     verb + " " + app.name, std::nullopt, std::string(force ? "⌧" : "⨯"),
                     [id = app.id, force](bool alternate) {
                       quitApp(id, force || alternate);
                       uiHide();
                     });
    row->type = "System";
    row->score = score + 1000;
    row->verb = verb;
    if (!force) row->altVerb = "Force Quit";
    out.push_back(row);
  }
}

void quitApp(const std::string& id, bool force) {
  const std::string cid = std::string("system.") + (force ? "force-quit." : "quit.") + id;
  if (dryRun(cid, std::string(force ? "forceTerminate " : "terminate ") + id)) return;
  // Applications are looked up again at this moment, and each one with the id is asked, which
  // covers several processes of one application.
  for (const RunningApp& app : regularApps()) {
    if (app.id == id) ksPlatform().workspace->quitApp(app, force);
  }
}

ViewP killView() {
  auto st = std::make_shared<KillState>();
  st->procDir = sysPath("/proc");
  st->reread();
  auto v = std::make_shared<View>();
  v->title = "Kill Process";
  v->placeholder = "Filter by name or pid…";
  v->hint = "↩ TERM   ⌘↩ KILL";
  v->rows = [st](const std::string& query) { return killRows(st, query); };
  v->closed = [st] {
    st->open = false;
    st->list.clear();
    st->shown.clear();
    st->note.reset();
  };
  return v;
}
