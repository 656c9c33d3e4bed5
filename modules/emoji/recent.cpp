// The recently used emoji: one per line, most recent first, at most 24.
#include <algorithm>

#include "core/config.h"
#include "core/files.h"
#include "modules/emoji/emoji.h"

namespace {

// Keeps the recent list in a small text file that is read in full and rewritten in full each time
// an emoji is noted, with no copy held in memory between calls.
constexpr size_t kMaxRecent = 24;

}  // namespace

std::string emojiRecentPath() {
  return ksDataDir() + "/emoji-recent";
}

std::vector<std::string> emojiRecent() {
  std::vector<std::string> out;
  std::string text = ksReadFile(emojiRecentPath(), kReadLimitText).value_or("");
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    // Skips empty lines; a last line without a line feed still counts.
    if (end > at) out.push_back(text.substr(at, end - at));
    at = end + 1;
  }
  return out;
}

void noteRecentEmoji(const std::string& emoji) {
  if (emoji.empty() || emoji.find('\n') != std::string::npos) return;
  std::vector<std::string> list = emojiRecent();
  // Removing the old entry before inserting moves a repeated emoji to the front instead of listing
  // it twice.
  list.erase(std::remove(list.begin(), list.end(), emoji), list.end());
  list.insert(list.begin(), emoji);
  if (list.size() > kMaxRecent) list.resize(kMaxRecent);
  std::string text;
  for (const std::string& e : list) text += e + "\n";
  ksWriteFileAtomic(emojiRecentPath(), text);
}
