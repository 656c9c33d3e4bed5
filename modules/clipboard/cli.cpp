// `kestrun --run clipboard …`: the store, pasteboard, image and row commands.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"
#include "modules/clipboard/clipboard.h"
#include "platform/platform.h"

namespace {

// Runs one clipboard command and returns its exit status: 0 for success, 1 when the work fails, 2
// for a call that fits no command. clipCli loads the settings, compares argv[0] with the command
// names and passes the arguments on, so in the helpers argv[1] is the first one after the name.
// The helpers keep no state between calls; they work on the pasteboard from ksPasteboard or on the
// stored history. Results go to stdout and messages to stderr.
constexpr const char* kUsage =
    "usage: kestrun --run clipboard pb-set <text> [type[=value]\u2026] | pb-set-file <path> | "
    "pb-set-files <path>\u2026 | pb-set-data <type> <file> | pb-get | pb-get-files | "
    "pb-get-data <type> <file> | list | records | rows <q> | bench-filter <n> | compact <max>\n";
// The source of images added with `add-image`.
constexpr const char* kSeedBid = "org.kestrun.Seed";
constexpr double kSeedMax = 20971520;

void out(const std::string& s) {
  std::fwrite(s.data(), 1, s.size(), stdout);
}

// Moves each entry into a shared const object, the form that filterHistory and historyRow take,
// without copying the texts.
std::vector<ClipEntryP> sharedEntries(std::vector<ClipEntry> list) {
  std::vector<ClipEntryP> v;
  v.reserve(list.size());
  for (ClipEntry& e : list) v.push_back(std::make_shared<const ClipEntry>(std::move(e)));
  return v;
}

// clipFileURL needs an absolute path. A relative one is joined to the working directory as it
// stands, so ../a keeps its dots; if getcwd fails, the path comes back unchanged.
std::string absolute(const std::string& path) {
  if (!path.empty() && path[0] == '/') return path;
  char cwd[4096];
  if (!getcwd(cwd, sizeof cwd)) return path;
  return std::string(cwd) + "/" + path;
}

int pbSet(int argc, char** argv) {
  PbItem item;
  item.set(kPbText, argv[1]);
  for (int i = 2; i < argc; ++i) {
    std::string arg = argv[i];
    size_t eq = arg.find('=');
    std::string type = arg.substr(0, eq);
    std::string value;
    if (eq != std::string::npos) {
      value = arg.substr(eq + 1);
      value = value.substr(0, value.find('='));
    }
    // A repeated type replaces its value instead of adding a second representation: after x=1 x=2
    // the item holds x once, with 2.
    auto same = std::find_if(item.reps.begin(), item.reps.end(),
                             [&](const auto& rep) { return rep.first == type; });
    if (same != item.reps.end()) {
      same->second = value;
    } else {
      item.set(type, value);
    }
  }
  ksPasteboard()->write({item});
  return 0;
}

int pbSetFiles(int argc, char** argv) {
  std::vector<PbItem> items;
  for (int i = 1; i < argc; ++i) {
    PbItem item;
    item.set(kPbFileURL, clipFileURL(absolute(argv[i])));
    items.push_back(std::move(item));
  }
  ksPasteboard()->write(items);
  return 0;
}

int ingest(Pasteboard& pb, char** argv) {
  if (std::strtoll(argv[1], nullptr, 10) != pb.changeCount()) return 1;  // copied over since
  const double max = std::strtod(argv[2], nullptr);
  const std::string bid = argv[3], app = argv[4];
  // PNG comes first because its bytes can be stored without encoding them again; other types are
  // passed as source only. The first type with data decides: if storeImage fails on it, no other
  // is tried.
  if (auto png = pb.data(kPbPNG)) return storeImage(png, *png, max, bid, app);
  if (auto tiff = pb.data(kPbTIFF)) return storeImage(std::nullopt, *tiff, max, bid, app);
  for (const std::string& type : pb.types()) {
    if (type.compare(0, 6, "image/") != 0) continue;
    if (auto data = pb.data(type)) return storeImage(std::nullopt, *data, max, bid, app);
  }
  return 1;
}

int ingestImage(char** argv) {
  const int status = ingest(*ksPasteboard(), argv);
  if (ksSwitches().debug) {
    std::fprintf(stderr, "[%d] clipboard image of %s: %s\n", static_cast<int>(getpid()), argv[1],
                 status == 0 ? "stored" : "not stored");
  }
  return status;
}

int addImage(const std::string& path) {
  auto bytes = ksReadFile(path);
  if (!bytes) {
    std::fprintf(stderr, "kestrun: cannot read %s\n", path.c_str());
    return 1;
  }
  // Goes by the name, and case counts: a.png is handed over as PNG data, while a.PNG is decoded
  // and encoded anew.
  const bool isPNG = path.size() >= 4 && path.compare(path.size() - 4, 4, ".png") == 0;
  return storeImage(isPNG ? bytes : std::nullopt, *bytes, kSeedMax, kSeedBid, "Seed");
}

int list() {
  for (const ClipEntry& e : readHistory(kClipNoLimit)) {
    std::string text;
    text.reserve(e.text.size());
    // Line breaks are printed as a backslash and an n, so an entry with several lines or files
    // still takes one line of output.
    for (char c : e.text) {
      if (c == '\n') {
        text += "\\n";
      } else {
        text += c;
      }
    }
    out(std::string(e.pin ? "P" : "-") + " " + e.kind + " " + e.bid + "\t" + text + "\n");
  }
  return 0;
}

int rows(const std::string& query) {
  const auto entries = sharedEntries(readHistory(historyMax()));
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::map<std::string, ImageP> thumbs;
  for (const ClipEntryP& e : filterHistory(entries, query)) {
    CmdP row = historyRow(e, now, &thumbs);
    out(row->title + " | " + row->sub.value_or("") + " | " + row->type.value_or("") +
        (row->icon ? " | thumb" : "") + "\n");
  }
  return 0;
}

// The filter and row building of the history view over n synthetic entries: the median of
// nine passes, in milliseconds.
int benchFilter(int n) {
  const int64_t now = static_cast<int64_t>(std::time(nullptr));
  std::vector<ClipEntryP> entries;
  for (int i = 0; i < n; ++i) {
    char text[160];
    std::snprintf(text, sizeof text,
                  "entry %d: some copied text from a document, line %d\nwith a second line %x", i,
                  7 * i, static_cast<unsigned>(31 * i));
    ClipEntry e;
    e.text = text;
    e.kind = 't';
    e.bid = "-";
    e.t = now;
    // The first entry gets n and the last gets 1, newest first as in a replayed history.
    e.seq = static_cast<uint64_t>(n - i);
    entries.push_back(std::make_shared<const ClipEntry>(std::move(e)));
  }
  std::vector<double> ms;
  size_t built = 0;
  for (int pass = 0; pass < 9; ++pass) {
    auto t0 = std::chrono::steady_clock::now();
    // Both words occur in every synthetic text when case is ignored, so this measures a full
    // result of up to 200 rows; the search below finds nothing.
    for (const ClipEntryP& e : filterHistory(entries, "Second DOCUMENT")) {
      built += historyRow(e, now)->title.size();
    }
    built += filterHistory(entries, "second zebra").size();
    auto t1 = std::chrono::steady_clock::now();
    ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
  }
  std::sort(ms.begin(), ms.end());
  // Index 4 is the middle of the nine sorted times, so a single slow pass does not distort the
  // result.
  std::printf("%.2f\n", ms[4]);
  return built == static_cast<size_t>(-1) ? 1 : 0;  // the work is used, so it cannot be left out
}

// Accepts a whole decimal number above zero: 12 passes, while 12x, 0 and empty text fail. v is
// written even on failure.
bool positive(const char* s, long& v) {
  char* end = nullptr;
  v = std::strtol(s, &end, 10);
  return end != s && *end == '\0' && v > 0;
}

}  // namespace

int clipCli(int argc, char** argv) {
  ksLoadSettings();
  const std::string cmd = argc >= 1 ? argv[0] : "";
  if (cmd == "pb-set" && argc >= 2) return pbSet(argc, argv);
  if (cmd == "pb-set-file" && argc >= 2) {
    auto text = ksReadFile(argv[1]);
    if (!text || !clipValidUtf8(*text)) {
      std::fprintf(stderr, "kestrun: cannot read %s as UTF-8 text\n", argv[1]);
      return 1;
    }
    ksPasteboard()->setString(*text);
    return 0;
  }
  if (cmd == "pb-set-files" && argc >= 2) return pbSetFiles(argc, argv);
  if (cmd == "pb-set-data" && argc >= 3) {
    auto bytes = ksReadFile(argv[2]);
    if (!bytes) {
      std::fprintf(stderr, "kestrun: cannot read %s\n", argv[2]);
      return 1;
    }
    PbItem item;
    item.set(argv[1], std::move(*bytes));
    ksPasteboard()->write({item});
    return 0;
  }
  if (cmd == "pb-get-data" && argc >= 3) {
    auto bytes = ksPasteboard()->data(argv[1]);
    // An absent type gives 1 without a message, while one that is present but empty writes an
    // empty file and gives 0.
    if (!bytes) return 1;
    if (!ksWriteFileAtomic(argv[2], *bytes, false, 0600)) {
      std::fprintf(stderr, "kestrun: cannot write %s\n", argv[2]);
      return 1;
    }
    return 0;
  }
  // The arguments are the change count, the size limit in bytes, the source id and the source
  // name. ingest reads argv[1] to argv[4] without a test of its own, so it relies on this argc
  // check.
  if (cmd == "ingest-image" && argc >= 5) return ingestImage(argv);
  if (cmd == "add-image" && argc >= 2) return addImage(argv[1]);
  if (cmd == "pb-get-files" && argc >= 1) {
    for (const PbItem& item : ksPasteboard()->items()) {
      for (const auto& [type, bytes] : item.reps) {
        if (type != kPbFileURL) continue;
        if (auto path = clipPathOfFileURL(bytes)) out(*path + "\n");
      }
    }
    return 0;
  }
  if (cmd == "pb-get" && argc >= 1) {
    // Without text on the pasteboard this prints an empty line and still returns 0.
    out(ksPasteboard()->string().value_or("") + "\n");
    return 0;
  }
  if (cmd == "list" && argc >= 1) return list();
  if (cmd == "records" && argc >= 1) {
    // Counts log records, not entries: a text copied once and then pinned is one entry but two
    // records.
    size_t n = 0;
    readHistory(kClipNoLimit, &n);
    std::printf("%zu\n", n);
    return 0;
  }
  if (cmd == "rows" && argc >= 1) return rows(argc >= 2 ? argv[1] : "");
  if (cmd == "bench-filter" && argc >= 2) return benchFilter(std::atoi(argv[1]));
  long max = 0;
  // A limit that is not a positive number fails this condition and ends in the usage text and
  // status 2.
  if (cmd == "compact" && argc >= 2 && positive(argv[1], max)) {
    compactHistory(static_cast<size_t>(max));
    return 0;
  }
  std::fputs(kUsage, stderr);
  return 2;
}
