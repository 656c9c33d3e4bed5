// The system module: its rows for a query, its run entry (hotkeys and command ids) and its
// record.
#include "modules/system/system.h"

#include <cctype>
#include <climits>
#include <cstdlib>

#include "core/match.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"

// Connects the system module to the launcher. systemQuery gathers quit, info and volume rows and
// then scores the command table, while systemRun takes an id, such as one bound to a hotkey, and
// reaches the same features. Both use openRow for commands that need a view. sysPath puts the root
// folder from the switches, if one is set, before a path, so that reads of /proc and /sys can be
// pointed at another tree.
std::string sysPath(const std::string& path) {
  if (const auto& root = ksSwitches().sysRoot) return *root + path;
  return path;
}

namespace {

bool isSpace(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A decimal integer with an optional sign, after optional blanks, as scanf's %d reads it.
// Values beyond int stop at its ends (they are out of every range asked for).
std::optional<long> scanInt(const std::string& s, size_t& i) {
  while (i < s.size() && isSpace(s[i])) ++i;
  size_t j = i;
  bool negative = false;
  if (j < s.size() && (s[j] == '+' || s[j] == '-')) negative = s[j++] == '-';
  if (j >= s.size() || !std::isdigit(static_cast<unsigned char>(s[j]))) return std::nullopt;
  long v = 0;
  while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) {
    // Digits past the limit are read but not added, so i still ends behind the whole number.
    if (v < INT_MAX) v = v * 10 + (s[j] - '0');
    ++j;
  }
  i = j;
  return negative ? -v : v;
}

// The level of "set volume 40", "volume 40%", "vol40" …: each pattern's space matches any run
// of blanks, none included; only "%" may follow the number.
std::optional<int> volumeLevel(const std::string& lower) {
  // Patterns are tried in turn: "volume 40" fails the first at its s and fits the second. "vol
  // 140" fits the third, but is out of range and gives no row.
  for (const char* pattern : {"set volume ", "volume ", "vol "}) {
    size_t i = 0;
    bool ok = true;
    for (const char* p = pattern; *p && ok; ++p) {
      if (*p == ' ') {
        while (i < lower.size() && isSpace(lower[i])) ++i;
      } else {
        ok = i < lower.size() && lower[i++] == *p;
      }
    }
    if (!ok) continue;
    auto v = scanInt(lower, i);
    if (!v) continue;
    const std::string rest = lower.substr(i);
    if (!rest.empty() && rest != "%") continue;
    if (*v < 0 || *v > 100) continue;
    return static_cast<int>(*v);
  }
  return std::nullopt;
}

CmdP volumeRow(int level) {
  auto row = mkCmd("system.set-volume." + std::to_string(level),
                   "Set Volume to " + std::to_string(level) + "%", std::nullopt, std::string("♪"),
                   [level](bool) {
                     if (setVolume(level, false)) uiHide();
                   });
  row->type = "System";
  row->score = 10000;
  return row;
}

void openRow(const std::string& cid, const SysCommand& row) {
  // Confirmation is tested first, so a row that needs it never runs from here directly.
  if (row.confirm) {
    uiPush(confirmView(row));
  } else if (row.argv[0] == "@view") {
    uiPush(killView());
  } else if (runSystemCommand(cid, row, false)) {
    uiHide();
  }
}

CmdP tableRow(const SysCommand& row, int32_t score) {
  const std::string cid = std::string("system.") + row.id;
  // The closure keeps this pointer and no copy, so row must belong to a table that outlives the
  // rows built from it.
  const SysCommand* r = &row;
  auto cmd = mkCmd(cid, row.title, std::nullopt, std::string(row.glyph),
                   [cid, r](bool) { openRow(cid, *r); });
  cmd->type = "System";
  cmd->score = score;
  if (row.confirm) {
    cmd->verb = "Continue…";
  } else if (row.argv[0] == "@view") {
    cmd->verb = "Open";
  }
  return cmd;
}

void systemQuery(const std::string&, const std::string& lower, std::vector<CmdP>& out) {
  // Built once and paired with the table by index, so the table's order must not change while the
  // program runs.
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> k;
    for (const SysCommand& row : sysCommands()) k.emplace_back(row.keywords);
    return k;
  }();
  quitRows(lower, out);
  infoRows(lower, out);
  // A volume level ends the query: quit and info rows stay, but the command table is not searched.
  if (auto level = volumeLevel(lower)) {
    out.push_back(volumeRow(*level));
    return;
  }
  const auto& table = sysCommands();
  for (size_t i = 0; i < table.size(); ++i) {
    const int32_t score = ksMatch(table[i].title, &keywords[i], lower.c_str());
    if (score > 0) out.push_back(tableRow(table[i], score));
  }
}

bool endsWith(const std::string& s, const char* tail) {
  const size_t n = std::char_traits<char>::length(tail);
  return s.size() >= n && s.compare(s.size() - n, n, tail) == 0;
}

}  // namespace

bool systemRun(const std::string& id) {
  std::string cid = id;
  if (cid.rfind("system.set-volume.", 0) == 0) {
    size_t i = 18;
    auto level = scanInt(cid, i);
    if (!level || *level < 0 || *level > 100) return false;
    setVolume(static_cast<int>(*level), false);
    return true;
  }
  if (cid.rfind("system.info.", 0) == 0) {
    uiShow();
    uiPush(infoView(cid));
    return true;
  }
  // An id with a pid opens the list instead of sending a signal, since that pid may belong to
  // another process by now.
  if (cid.rfind("system.kill.", 0) == 0) cid = "system.kill-process";
  if (endsWith(cid, ".confirm")) cid.resize(cid.size() - 8);
  if (cid.rfind("system.quit.", 0) == 0 && cid.size() > 12) {
    quitApp(cid.substr(12), false);
    return true;
  }
  if (cid.rfind("system.force-quit.", 0) == 0 && cid.size() > 18) {
    quitApp(cid.substr(18), true);
    return true;
  }
  const SysCommand* row = findSystemCommand(cid);
  if (!row) return false;
  // An id can arrive while the launcher is hidden, so it is shown before a view is pushed; a plain
  // command runs without it.
  if (row->confirm || row->argv[0] == "@view") {
    uiShow();
    openRow(cid, *row);
  } else {
    runSystemCommand(cid, *row, false);
  }
  return true;
}

// A const object at namespace scope is private to its file unless declared extern.
extern const Module systemModule = {
    .name = "system",
    .query = systemQuery,
    .run = systemRun,
    .cli = systemCli,
};
