// The confirmation view of the commands that cannot be undone, and the messages that say what
// each will do (what is in the Trash, which disks and apps are affected).
#include <dirent.h>
#include <sys/stat.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>

#include "core/config.h"
#include "core/switches.h"
#include "core/ui.h"
#include "modules/system/system.h"
#include "platform/mainloop.h"

namespace {

// Counting stops after this many files, so a huge Trash cannot keep a thread busy for long.
constexpr uint64_t kMaxTrashFiles = 200001;

// An activation earlier than this after the view appeared is a key still held from before.
constexpr uint64_t kGuardNs = 300'000'000;

std::string joinNames(const std::vector<std::string>& names) {
  std::string out;
  for (size_t i = 0; i < names.size(); ++i) {
    if (i) out += ", ";
    out += names[i];
  }
  return out;
}

// The number with `decimals` fraction digits, trailing zeros (and a bare point) dropped.
std::string trimmedNumber(double value, int decimals) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, value);
  std::string s = buf;
  if (s.find('.') != std::string::npos) {
    while (s.back() == '0') s.pop_back();
    if (s.back() == '.') s.pop_back();
  }
  return s;
}

struct TrashCount {
  enum { kUnreadable, kEmpty, kItems } state = kEmpty;
  uint64_t items = 0;
};

TrashCount countTrash(const std::string& dir) {
  TrashCount c;
  DIR* d = opendir(dir.c_str());
  if (!d) {
    // A Trash folder that was never made holds nothing.
    c.state = errno == ENOENT ? TrashCount::kEmpty : TrashCount::kUnreadable;
    return c;
  }
  bool any = false;
  while (dirent* e = readdir(d)) {
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    any = true;
    if (std::strcmp(e->d_name, ".DS_Store") != 0) ++c.items;
  }
  closedir(d);
  c.state = any ? TrashCount::kItems : TrashCount::kEmpty;
  return c;
}

void addSizes(const std::string& dir, uint64_t& bytes, uint64_t& files, uint64_t maxFiles) {
  DIR* d = opendir(dir.c_str());
  if (!d) return;
  while (dirent* e = readdir(d)) {
    if (files >= maxFiles) break;
    if (!std::strcmp(e->d_name, ".") || !std::strcmp(e->d_name, "..")) continue;
    const std::string path = dir + "/" + e->d_name;
    struct stat st;
    if (lstat(path.c_str(), &st) != 0) continue;
    ++files;
    bytes += static_cast<uint64_t>(st.st_blocks) * 512;
    if (S_ISDIR(st.st_mode)) addSizes(path, bytes, files, maxFiles);
  }
  closedir(d);
}

struct ConfirmState {
  std::string message;
  uint64_t made = 0;
  bool open = true;
};

}  // namespace

std::string countText(uint64_t n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

std::string fileSizeText(uint64_t bytes) {
  if (bytes == 0) return "Zero KB";
  if (bytes == 1) return "1 byte";
  if (bytes < 1000) return std::to_string(bytes) + " bytes";
  static const char* kUnits[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  double value = static_cast<double>(bytes) / 1000.0;
  size_t unit = 0;
  for (;;) {
    const int decimals = unit == 0 ? 0 : unit == 1 ? 1 : 2;
    const double scale = std::pow(10.0, decimals);
    // A value that rounds up to 1000 is shown in the next unit ("1 MB", not "1000 KB").
    if (std::round(value * scale) / scale < 1000.0 || unit + 1 == std::size(kUnits)) {
      return trimmedNumber(value, decimals) + " " + kUnits[unit];
    }
    value /= 1000.0;
    ++unit;
  }
}

std::string sysTrashFolder() {
  if (const auto& t = ksSwitches().trash) return *t;
  const char* data = std::getenv("XDG_DATA_HOME");
  std::string base = (data && data[0] == '/') ? data : ksHome() + "/.local/share";
  return base + "/Trash/files";
}

uint64_t sysFolderSize(const std::string& dir, uint64_t maxFiles) {
  uint64_t bytes = 0, files = 0;
  addSizes(dir, bytes, files, maxFiles);
  return bytes;
}

std::string effectMessage(const SysCommand& row) {
  const std::string id = row.id;
  if (id == "empty-trash") {
    TrashCount c = countTrash(sysTrashFolder());
    if (c.state == TrashCount::kUnreadable) {
      return "Everything in the Trash, deleted for good (counting it needs Full Disk Access)";
    }
    if (c.state == TrashCount::kEmpty) return "The Trash is already empty";
    return countText(c.items, "item") + " deleted for good";
  }
  if (id == "hidden-files") return "File managers and file dialogs switch at once";
  if (id == "eject-all") {
    auto disks = ksPlatform().workspace->ejectableDisks();
    if (disks.empty()) return "No ejectable disks are mounted";
    return countText(disks.size(), "disk") + ": " + joinNames(disks);
  }
  if (id == "quit-all") {
    std::vector<std::string> names;
    for (const RunningApp& app : regularApps()) names.push_back(app.name.empty() ? "?" : app.name);
    if (names.empty()) return "No apps to quit";
    return countText(names.size(), "app") + ": " + joinNames(names);
  }
  if (id == "log-out" || id == "restart" || id == "shut-down") {
    const size_t n = regularApps().size();
    if (n == 0) return "No apps are open";
    return countText(n, "open app") + " will be asked to quit first";
  }
  return "";
}

ViewP confirmView(const SysCommand& row) {
  auto st = std::make_shared<ConfirmState>();
  st->message = effectMessage(row);
  st->made = uiNow();
  const std::string cid = std::string("system.") + row.id;
  const std::string title = row.title;

  if (cid == "system.empty-trash" && st->message.size() > 17 &&
      st->message.compare(st->message.size() - 17, 17, " deleted for good") == 0) {
    // The size takes a walk over the whole Trash: it follows when it is known, unless the
    // view was closed or shows something else by then.
    const std::string first = st->message;
    const std::string count = first.substr(0, first.size() - 17);
    auto bytes = std::make_shared<uint64_t>(0);
    std::weak_ptr<ConfirmState> weak = st;
    ksBackground([dir = sysTrashFolder(), bytes] { *bytes = sysFolderSize(dir, kMaxTrashFiles); },
                 [weak, bytes, first, count] {
                   auto s = weak.lock();
                   if (!s || !s->open || s->message != first) return;
                   s->message = count + ", " + fileSizeText(*bytes) + ", deleted for good";
                   uiRefresh();
                 });
  }

  auto v = std::make_shared<View>();
  v->title = title + "?";
  v->placeholder = "↩ to confirm, esc to cancel";
  v->hint = "↩ " + title + "   esc Cancel";
  const SysCommand* r = &row;
  v->rows = [st, r, cid](const std::string&) {
    auto c =
        mkCmd(cid + ".confirm", r->title, st->message, std::string(r->glyph), [st, r, cid](bool) {
          if (uiNow() - st->made < kGuardNs) return;
          if (runSystemCommand(cid, *r, false)) uiHide();
        });
    c->type = "System";
    c->verb = r->title;
    return std::vector<CmdP>{c};
  };
  v->closed = [st] {
    st->open = false;
    st->message.clear();
  };
  return v;
}
