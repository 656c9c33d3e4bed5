// The index file: one line per emoji the colour font draws, built once per system release
// and font, and mapped read-only for searching.
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "core/config.h"
#include "core/files.h"
#include "core/match.h"
#include "core/text.h"
#include "modules/emoji/emoji.h"
#include "platform/platform.h"

namespace {

// Builds, checks and maps the index file that emoji searches read. buildIndex walks inclusive code
// point ranges, asks the font and the name table about each character, adds the country flags and
// writes one tab-separated line per emoji under a header with the system stamp. loadIndex compares
// that header with the current stamp and rebuilds once if it differs. The mapping lives in gIndex,
// and pointers into it are valid until unloadIndex.
struct Range {
  uint32_t from, to;
};

// Scanned in this order; the file keeps it.
const Range kRanges[] = {
    {0x1F600, 0x1F64F}, {0x1F900, 0x1FAFF}, {0x1F440, 0x1F4FF}, {0x1F300, 0x1F43F},
    {0x1F500, 0x1F5FF}, {0x1F680, 0x1F6FF}, {0x2600, 0x27BF},   {0x1F000, 0x1F2FF},
    {0x1F700, 0x1F8FF}, {0x203C, 0x25FF},   {0x27C0, 0x3299},   {0x00A9, 0x00AE},
};

// These lie inside the scanned ranges but are parts of sequences, not emoji of their own; flags
// are added separately from the country list.
bool skipped(uint32_t cp) {
  return (cp >= 0x20D0 && cp <= 0x20FF) ||    // combining marks for symbols
         (cp >= 0x1F3FB && cp <= 0x1F3FF) ||  // skin-tone modifiers
         (cp >= 0x1F1E6 && cp <= 0x1F1FF);    // regional indicators
}

// A value of an os-release line (KEY=value, the value possibly quoted), or "".
std::string osReleaseValue(const std::string& text, const std::string& key) {
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(at, end - at);
    at = end + 1;
    // The '=' belongs to the comparison, so "ID" doesn't match a line such as "ID_LIKE=…".
    if (line.rfind(key + "=", 0) != 0) continue;
    std::string v = line.substr(key.size() + 1);
    if (v.size() >= 2 && (v[0] == '"' || v[0] == '\'') && v.back() == v[0]) {
      v = v.substr(1, v.size() - 2);
    }
    return v;
  }
  return "";
}

// Keeps the stamp to one word of plain characters.
std::string stampWord(const std::string& s, const char* fallback) {
  // Dropping other characters, tabs and line feeds among them, keeps the header on one line.
  std::string out;
  for (char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out += c;
    }
  }
  return out.empty() ? fallback : out;
}

// Takes the running hash, so several strings can be chained into one value.
uint64_t fnv1a(uint64_t h, const std::string& s) {
  for (unsigned char c : s) {
    h ^= c;
    h *= 1099511628211ull;
  }
  return h;
}

struct Mapped {
  const char* data = nullptr;
  size_t size = 0;
};
Mapped gIndex;

bool mapFile(const std::string& path) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  // An empty file is refused here, since mmap fails for a length of zero.
  bool ok = fstat(fd, &st) == 0 && st.st_size > 0;
  void* p = ok ? mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0)
               : MAP_FAILED;
  // The mapping stays valid after the descriptor is closed.
  close(fd);
  if (p == MAP_FAILED) return false;
  gIndex.data = static_cast<const char*>(p);
  gIndex.size = static_cast<size_t>(st.st_size);
  return true;
}

// The size test comes first and guards both reads. The line feed must follow at once, or a longer
// stamp with the same beginning would pass.
bool headerIs(const std::string& want) {
  return gIndex.size > want.size() && std::string_view(gIndex.data, want.size()) == want &&
         gIndex.data[want.size()] == '\n';
}

std::string osBuildFor(const std::optional<std::string>& fontPath) {
  std::string release =
      ksReadFile("/etc/os-release").value_or(ksReadFile("/usr/lib/os-release").value_or(""));
  uint64_t h = fnv1a(1469598103934665603ull, release);
  if (fontPath) {
    struct stat st;
    h = fnv1a(h, *fontPath);
    if (stat(fontPath->c_str(), &st) == 0) {
      // Size and modification time make the stamp change when the font is replaced under the same
      // path.
      h = fnv1a(h, std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_sec) + "." +
                       std::to_string(st.st_mtim.tv_nsec));
    }
  }
  std::string version = osReleaseValue(release, "VERSION_ID");
  if (version.empty()) version = osReleaseValue(release, "BUILD_ID");
  char hex[17];
  std::snprintf(hex, sizeof hex, "%016llx", static_cast<unsigned long long>(h));
  // With ID=demo and VERSION_ID="7.1" the stamp is "demo-7.1-" and 16 hex digits.
  return stampWord(osReleaseValue(release, "ID"), "linux") + "-" + stampWord(version, "rolling") +
         "-" + hex;
}

}  // namespace

std::string emojiIndexPath() {
  return ksDataDir() + "/emoji.idx";
}

std::string emojiOsBuild() {
  return osBuildFor(emojiFontPath());
}

double buildIndex() {
  uint64_t start = ksMonotonicNs();
  auto fontPath = emojiFontPath();
  if (!fontPath) return -1;
  EmojiFont font(*fontPath);
  if (!font.ok()) return -1;

  std::string out = "v1 " + osBuildFor(fontPath) + "\n";
  for (const Range& r : kRanges) {
    for (uint32_t cp = r.from; cp <= r.to; ++cp) {
      if (skipped(cp) || !font.covers(cp)) continue;
      auto name = emojiName(cp);
      if (!name) continue;
      // A font that supports skin tones for this character joins it with the modifier into one
      // glyph; the line's last field then holds "m".
      bool skin = font.singleGlyph({cp, 0x1F3FD});
      ksAppendUTF8(out, cp);
      // U+2600 gets the selector, U+1F600 doesn't.
      if (cp < 0x1F000) out += "\xEF\xB8\x8F";  // U+FE0F, emoji presentation
      out += '\t';
      out += *name;
      out += '\t';
      out += emojiKeywords(cp);
      out += '\t';
      if (skin) out += 'm';
      out += '\n';
    }
  }
  for (const Country& c : emojiCountries()) {
    // Maps A to Z onto the regional indicators: "DE" becomes U+1F1E9 U+1F1EA. Without a flag for
    // the pair, the font gives two glyphs and the country is left out.
    uint32_t a = 0x1F1E6 + static_cast<uint32_t>(c.code[0] - 'A');
    uint32_t b = 0x1F1E6 + static_cast<uint32_t>(c.code[1] - 'A');
    if (!font.singleGlyph({a, b})) continue;
    std::string flag;
    ksAppendUTF8(flag, a);
    ksAppendUTF8(flag, b);
    out += flag + "\tflag " + ksLower(c.name) + "\t" + ksLower(c.code) + " country\t\n";
  }
  if (!ksWriteFileAtomic(emojiIndexPath(), out)) return -1;
  return static_cast<double>(ksMonotonicNs() - start) / 1e6;
}

// An index already mapped is used without another header check. Otherwise a missing or stale file
// is rebuilt after the first attempt, and a second mismatch gives up with nothing mapped.
bool loadIndex() {
  if (gIndex.data) return true;
  std::string want = "v1 " + emojiOsBuild();
  std::string path = emojiIndexPath();
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (mapFile(path) && headerIs(want)) return true;
    // A stale file is still mapped at this point; mapping the new one over it would lose the old
    // address and leak it.
    unloadIndex();
    if (attempt == 0 && buildIndex() < 0) return false;
  }
  return false;
}

void unloadIndex() {
  if (gIndex.data) munmap(const_cast<char*>(gIndex.data), gIndex.size);
  gIndex = {};
}

const char* emojiIndexData() {
  return gIndex.data;
}

size_t emojiIndexSize() {
  return gIndex.size;
}
