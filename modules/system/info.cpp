// Answers about the computer: battery, addresses, disk, uptime and Wi-Fi. Answers from slow
// sources are worked out once in the background and kept for the life of the process.
#include <arpa/inet.h>
#include <dirent.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "core/config.h"
#include "core/dryrun.h"
#include "core/files.h"
#include "core/ui.h"
#include "modules/system/system.h"
#include "platform/mainloop.h"
#include "platform/pasteboard.h"
#include "platform/process.h"

// Turns a query into rows that show a fact about the computer and copy it when run. infoRows tests
// the query against the phrase lists. Disk, uptime and local addresses are worked out on the spot,
// while battery and Wi-Fi go through cachedAnswer, which shows a placeholder until a background
// job's text is stored in gAnswers. The public address is asked for only when its row is run,
// since that contacts a server. infoView feeds an info key back into infoRows as if it had been
// typed.
extern char** environ;

namespace {

constexpr const char* kDefaultIpURL = "https://api.ipify.org";
constexpr const char* kNmcli = "/usr/bin/nmcli";

// Phrases are separated by bars and tested by matchesAnswer. infoView passes a row's key as the
// query, so each list must keep its key as a phrase: battery, ip, disk, uptime and wifi.
constexpr const char* kBatteryPhrases = "battery|power|charge|charging";
constexpr const char* kIpPhrases = "ip|ip address|my ip|local ip|public ip|address";
constexpr const char* kDiskPhrases = "disk|disk space|free space|storage";
constexpr const char* kUptimePhrases = "uptime|boot|booted";
constexpr const char* kWifiPhrases = "wifi|wi-fi|ssid|network name";

// Answers by key ("battery", "wifi", "public"); main thread only.
std::map<std::string, std::string> gAnswers;

std::string trimAll(const std::string& s) {
  const char* ws = " \t\r\n";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(ws) - b + 1);
}

std::optional<std::string> readTrimmed(const std::string& path) {
  auto text = ksReadFile(path);
  if (!text) return std::nullopt;
  return trimAll(*text);
}

std::optional<double> readNumber(const std::string& path) {
  auto text = readTrimmed(path);
  if (!text || text->empty()) return std::nullopt;
  char* end = nullptr;
  // strtod stops at the first character that is not part of a number, so /proc/uptime, which holds
  // two values, yields its first.
  double v = std::strtod(text->c_str(), &end);
  if (end == text->c_str()) return std::nullopt;
  return v;
}

CmdP infoRow(const std::string& key, const std::string& label, const std::string& answer,
             const char* glyph) {
  auto row = mkCmd("system.info." + key, answer, label, std::string(glyph), [answer](bool) {
    ksPasteboard()->setString(answer);
    uiHide();
  });
  row->type = "Info";
  row->verb = "Copy";
  row->score = 5000;
  return row;
}

// The cached answer for the key, or "…" while `work` runs in the background (holding the
// launcher busy); its result is stored on the main thread and the rows are rebuilt.
std::string cachedAnswer(const std::string& key, std::function<std::string()> work) {
  if (auto it = gAnswers.find(key); it != gAnswers.end()) return it->second;
  // The placeholder goes in before the job starts, so that rows rebuilt in the meantime find an
  // entry and do not start a second job.
  gAnswers[key] = "…";
  uiBusy(1);
  auto result = std::make_shared<std::string>();
  ksBackground([work = std::move(work), result] { *result = work(); },
               [key, result] {
                 gAnswers[key] = *result;
                 uiBusy(-1);
                 uiRefresh();
               });
  return "…";
}

// This environment with LC_ALL=C, so that tools answer in words that can be read back.
std::vector<std::string> cLocaleEnvironment() {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    if (std::strncmp(*e, "LC_ALL=", 7) != 0) env.emplace_back(*e);
  }
  env.emplace_back("LC_ALL=C");
  return env;
}

std::string wifiLookup(const std::string& nmcli) {
  if (access(nmcli.c_str(), X_OK) != 0) return "Unknown (nmcli is not installed)";
  RunResult r =
      ksRun({nmcli, "-t", "-f", "ACTIVE,SSID", "device", "wifi", "list", "--rescan", "no"}, "", 10,
            cLocaleEnvironment());
  // This compares English text, which is why the tool runs with LC_ALL=C. Other failures hand
  // wifiAnswer an empty text, which it reports as not connected.
  if (r.status != 0 && r.err.find("NetworkManager is not running") != std::string::npos) {
    return "Unknown (NetworkManager is not running)";
  }
  return wifiAnswer(r.status == 0 ? r.out : "");
}

std::string diskAnswer() {
  struct statfs fs;
  if (statfs("/", &fs) != 0) return "Unknown";
  // f_bsize stands in where f_frsize is zero. The product is formed in 64 bits: 2,000,000 blocks
  // of 4096 bytes are 8,192,000,000 bytes, more than 32 bits can hold.
  const uint64_t unit =
      fs.f_frsize ? static_cast<uint64_t>(fs.f_frsize) : static_cast<uint64_t>(fs.f_bsize);
  return fileSizeText(static_cast<uint64_t>(fs.f_bavail) * unit) + " free of " +
         fileSizeText(static_cast<uint64_t>(fs.f_blocks) * unit);
}

std::string uptimeAnswer() {
  auto up = readNumber(sysPath("/proc/uptime"));
  if (!up || *up < 0) return "Unknown";
  return uptimeText(static_cast<long>(*up));
}

std::string ipURL() {
  return ksSetting("system.ipurl", std::string(kDefaultIpURL)).value_or(kDefaultIpURL);
}

bool hasDigit(const std::string& s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The entry under "public" doubles as the state of the lookup: absent before the first run, then
// progress text, then the address or a failure text.
void lookUpPublicAddress() {
  auto cached = gAnswers.find("public");
  if (cached != gAnswers.end() && hasDigit(cached->second) && cached->second.rfind("No ", 0) != 0) {
    ksPasteboard()->setString(cached->second);
    uiHide();
    return;
  }
  const std::string url = ipURL();
  const auto curl = ksFindProgram("curl");
  if (dryRun("system.info.public-ip", curl.value_or("curl") + " -s -m 5 " + url)) {
    gAnswers["public"] = "(dry run)";
    uiRefresh();
    return;
  }
  if (cached != gAnswers.end()) return;  // asking now, or already failed in this process
  if (!curl) {
    gAnswers["public"] = "Unknown (curl is not installed)";
    uiRefresh();
    return;
  }
  // The address goes to curl as its one URL argument: anything else could read as an option.
  if (url.rfind("http://", 0) != 0 && url.rfind("https://", 0) != 0) {
    gAnswers["public"] = "Unknown (system.ipurl is not an http or https address)";
    uiRefresh();
    return;
  }
  gAnswers["public"] = "Asking " + urlHost(url) + "…";
  uiRefresh();
  uiBusy(1);
  auto answer = std::make_shared<std::string>();
  ksBackground([argv = std::vector<std::string>{*curl, "-s", "-m", "5", url},
                answer] { *answer = trimAll(ksRun(argv, "", 10).out); },
               [answer] {
                 // The exit status is not looked at: a failed request leaves empty or foreign
                 // text, and validAddress turns both away, so a network's sign-in page does not
                 // reach the pasteboard.
                 const bool valid = validAddress(*answer);
                 gAnswers["public"] = valid ? *answer : "No answer (offline?)";
                 if (valid) ksPasteboard()->setString(*answer);
                 uiBusy(-1);
                 uiRefresh();
               });
}

CmdP publicAddressRow() {
  auto row = mkCmd(std::string("system.info.public-ip"), "Public IP", std::nullopt,
                   std::string("⌖"), [](bool) { lookUpPublicAddress(); });
  if (auto it = gAnswers.find("public"); it != gAnswers.end()) {
    row->title = it->second;
    row->sub = "Public IP";
    row->verb = "Copy";
  } else {
    row->sub = "↩ asks " + urlHost(ipURL());
    row->verb = "Look Up";
  }
  row->type = "Info";
  row->score = 4999;
  return row;
}

void localAddressRows(std::vector<CmdP>& out) {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    if (!(a->ifa_flags & IFF_UP) || (a->ifa_flags & IFF_LOOPBACK)) continue;
    char buf[INET_ADDRSTRLEN];
    auto* in = reinterpret_cast<const sockaddr_in*>(a->ifa_addr);
    if (!inet_ntop(AF_INET, &in->sin_addr, buf, sizeof buf)) continue;
    const std::string name = a->ifa_name ? a->ifa_name : "";
    out.push_back(infoRow("ip." + name, "Local IP · " + name, buf, "⌖"));
  }
  freeifaddrs(list);
}

// One battery of the power-supply folder.
struct Battery {
  std::string status;
  std::optional<double> capacity;         // percent
  std::optional<double> now, full, rate;  // energy (µWh, µW) or charge (µAh, µA)
};

std::optional<Battery> readBattery(const std::string& dir) {
  if (readTrimmed(dir + "/type").value_or("") != "Battery") return std::nullopt;
  // Mice, keyboards and headsets report their batteries with the scope "Device".
  if (readTrimmed(dir + "/scope").value_or("") == "Device") return std::nullopt;
  if (readTrimmed(dir + "/present").value_or("1") == "0") return std::nullopt;
  Battery b;
  b.status = readTrimmed(dir + "/status").value_or("Unknown");
  b.capacity = readNumber(dir + "/capacity");
  // All three numbers come from one family of files, so their units agree: energy over power and
  // charge over current both give hours. Energy is preferred where a driver has both.
  if (auto e = readNumber(dir + "/energy_now")) {
    b.now = e;
    b.full = readNumber(dir + "/energy_full");
    b.rate = readNumber(dir + "/power_now");
  } else if (auto c = readNumber(dir + "/charge_now")) {
    b.now = c;
    b.full = readNumber(dir + "/charge_full");
    b.rate = readNumber(dir + "/current_now");
  }
  // Some drivers report a negative rate while discharging; only its size matters, as the status
  // tells the direction.
  if (b.rate) b.rate = std::fabs(*b.rate);
  return b;
}

std::string hoursText(double hours) {
  // Rounding to whole minutes before splitting keeps the minutes below 60: 1.999 hours are 119.94
  // minutes, rounded to 120 and shown as 2:00.
  long minutes = std::lround(hours * 60);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%ld:%02ld remaining", minutes / 60, minutes % 60);
  return buf;
}

}  // namespace

bool matchesAnswer(const std::string& lower, const std::string& phrases) {
  size_t start = 0;
  while (start <= phrases.size()) {
    size_t bar = phrases.find('|', start);
    if (bar == std::string::npos) bar = phrases.size();
    const std::string phrase = phrases.substr(start, bar - start);
    if (lower == phrase) return true;
    // The beginning of a phrase counts from three characters on, so "bat" finds the battery while
    // "ba" finds nothing. "ip" still works, because it equals a whole phrase.
    if (lower.size() >= 3 && lower.size() < phrase.size() && phrase.rfind(lower, 0) == 0) {
      return true;
    }
    start = bar + 1;
  }
  return false;
}

std::string batteryAnswer(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') names.emplace_back(e->d_name);
    }
    closedir(d);
  }
  std::sort(names.begin(), names.end());
  std::vector<Battery> batteries;
  for (const std::string& n : names) {
    if (auto b = readBattery(dir + "/" + n)) batteries.push_back(*b);
  }
  if (batteries.empty()) return "No battery";

  // Several batteries (some laptops have two) are one store: their charge adds up.
  bool sums = true;
  double now = 0, full = 0, rate = 0, capacity = 0;
  int capacities = 0;
  bool charging = false, discharging = false, allFull = true, notCharging = false;
  for (const Battery& b : batteries) {
    // sums stays true only while every battery gives both numbers and a full value above zero,
    // which also keeps the percentage below from dividing by zero.
    sums = sums && b.now && b.full && *b.full > 0;
    if (b.now) now += *b.now;
    if (b.full) full += *b.full;
    if (b.rate) rate += *b.rate;
    if (b.capacity) {
      capacity += *b.capacity;
      ++capacities;
    }
    charging |= b.status == "Charging";
    discharging |= b.status == "Discharging";
    notCharging |= b.status == "Not charging";
    allFull = allFull && b.status == "Full";
  }
  std::vector<std::string> parts;
  if (sums) {
    // Charge is added before dividing, so a large battery weighs more: 10 of 20 and 60 of 60 give
    // 70 / 80, shown as 88%, where the mean of the percentages would be 75%.
    parts.push_back(std::to_string(std::lround(100 * now / full)) + "%");
  } else if (capacities) {
    parts.push_back(std::to_string(std::lround(capacity / capacities)) + "%");
  }
  // One charging battery decides the state even if another is discharging. With 30 of 50 Wh at 10
  // W, charging gives 20 / 10, or 2:00 remaining, and discharging 30 / 10, or 3:00.
  if (charging) {
    parts.emplace_back("charging");
    parts.push_back(sums && rate > 0 ? hoursText((full - now) / rate) : "estimating time");
  } else if (discharging) {
    parts.emplace_back("discharging");
    parts.push_back(sums && rate > 0 ? hoursText(now / rate) : "estimating time");
  } else if (allFull) {
    parts.emplace_back("charged");
  } else if (notCharging) {
    parts.emplace_back("AC attached");
    parts.emplace_back("not charging");
  }
  if (parts.empty()) return "Unknown";
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? ", " : "") + parts[i];
  return out;
}

std::string uptimeText(long s) {
  // Each unit is the total in that unit less what the larger one already covers. For 350735 s: 4
  // days, then 97 - 96 = 1 h, then 5845 - 5820 = 25 min.
  const long d = s / 86400, h = s / 3600 - 24 * d, m = s / 60 - 60 * (s / 3600);
  char buf[96];
  if (s >= 86400) {
    std::snprintf(buf, sizeof buf, "%ld day%s, %ld h %ld min", d, d == 1 ? "" : "s", h, m);
  } else {
    std::snprintf(buf, sizeof buf, "%ld h %ld min", h, m);
  }
  return buf;
}

std::string wifiAnswer(const std::string& out) {
  size_t start = 0;
  while (start < out.size()) {
    size_t nl = out.find('\n', start);
    if (nl == std::string::npos) nl = out.size();
    const std::string line = out.substr(start, nl - start);
    start = nl + 1;
    if (line.rfind("yes:", 0) != 0) continue;
    // Terse output escapes ':' and '\' in values with a backslash.
    std::string ssid;
    for (size_t i = 4; i < line.size(); ++i) {
      // The backslash is dropped and the character after it taken as it is, so yes:Cafe\:5 gives
      // Cafe:5. A backslash at the very end has nothing to escape and is kept.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      ssid += line[i];
    }
    while (!ssid.empty() && ssid.back() == '\r') ssid.pop_back();
    return ssid.empty() ? "Connected" : ssid;
  }
  return "Not connected";
}

bool validAddress(const std::string& text) {
  if (text.empty() || text.size() > 63) return false;
  return text.find_first_not_of("0123456789abcdefABCDEF.:") == std::string::npos;
}

std::string urlHost(const std::string& url) {
  size_t start = url.find("://");
  start = start == std::string::npos ? 0 : start + 3;
  size_t end = url.find_first_of("/?#", start);
  std::string host = url.substr(start, end == std::string::npos ? std::string::npos : end - start);
  // User and password go first: in me:pw@host:8443 the port cut below would otherwise stop at the
  // first colon and show me instead of host.
  if (auto at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  if (!host.empty() && host[0] == '[') {
    // An IPv6 host has colons of its own, so it is kept up to its closing bracket and never
    // reaches the port cut.
    auto close = host.find(']');
    return close == std::string::npos ? host : host.substr(0, close + 1);
  }
  if (auto colon = host.find(':'); colon != std::string::npos) host.resize(colon);
  return host;
}

// A job that is still running stores its answer after the clearing, since its main-thread step
// writes to the map regardless.
void sysForgetAnswers() {
  gAnswers.clear();
}

void infoRows(const std::string& lower, std::vector<CmdP>& out) {
  if (matchesAnswer(lower, kBatteryPhrases)) {
    const std::string dir = sysPath("/sys/class/power_supply");
    out.push_back(infoRow("battery", "Battery",
                          cachedAnswer("battery", [dir] { return batteryAnswer(dir); }), "▮"));
  }
  if (matchesAnswer(lower, kIpPhrases)) {
    localAddressRows(out);
    out.push_back(publicAddressRow());
  }
  if (matchesAnswer(lower, kDiskPhrases)) out.push_back(infoRow("disk", "Disk", diskAnswer(), "◔"));
  if (matchesAnswer(lower, kUptimePhrases)) {
    out.push_back(infoRow("uptime", "Uptime", uptimeAnswer(), "◷"));
  }
  if (matchesAnswer(lower, kWifiPhrases)) {
    const std::string nmcli = sysPath(kNmcli);
    out.push_back(
        infoRow("wifi", "Wi-Fi", cachedAnswer("wifi", [nmcli] { return wifiLookup(nmcli); }), "◠"));
  }
}

ViewP infoView(const std::string& cid) {
  // 12 is the length of "system.info."; systemRun checks for that prefix first, and substr would
  // throw on a shorter id.
  std::string key = cid.substr(12);
  // Address rows have keys that are not phrases: ip.eth0 and public-ip both become ip, which shows
  // the local and public rows together.
  if (key.rfind("ip.", 0) == 0 || key == "public-ip") key = "ip";
  auto v = std::make_shared<View>();
  v->title = "System Info";
  v->placeholder = "↩ copies";
  v->hint = "↩ Copy   esc Close";
  // The typed text is ignored and the key asked again on each call, so that a refresh replaces a
  // placeholder once the answer has arrived.
  v->rows = [key](const std::string&) {
    std::vector<CmdP> out;
    infoRows(key, out);
    return out;
  };
  return v;
}
