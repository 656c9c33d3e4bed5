// The folder of a named pasteboard, which any process of the user may write: the input is a
// list of files ("<relative path>\0<content>\0" each) put there; reading, counting and then
// replacing the contents never fail, and the count of a replaced pasteboard moves on.
#include <sys/stat.h>

#include "core/files.h"
#include "fuzz.h"
#include "platform/pasteboard.h"

namespace {
std::string gRoot;
}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  gRoot = ksFuzzSandbox() + "/pb-root";
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string dir = gRoot + "/pasteboards/fuzz";
  ksFuzzRemove(gRoot);
  ksNamedPasteboardIn(gRoot, "fuzz");  // creates the private folders
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  for (int files = 0; files < 16 && !rest.empty(); ++files) {
    size_t a = rest.find('\0');
    std::string_view name = rest.substr(0, a);
    rest = a == std::string_view::npos ? std::string_view() : rest.substr(a + 1);
    size_t b = rest.find('\0');
    std::string_view content = rest.substr(0, b);
    rest = b == std::string_view::npos ? std::string_view() : rest.substr(b + 1);
    // Only names inside the folder: no "..", no absolute paths.
    std::string n(name);
    if (n.empty() || n[0] == '/' || n.find("..") != std::string::npos) continue;
    size_t slash = n.find_last_of('/');
    if (slash != std::string::npos) ksMakeDirs(dir + "/" + n.substr(0, slash), 0700);
    ksWriteFileAtomic(dir + "/" + n, std::string(content));
  }
  auto pb = ksNamedPasteboardIn(gRoot, "fuzz");
  pb->items();
  int64_t before = pb->changeCount();
  ksFuzzCheck(before >= 0, "the change count is never negative");
  int64_t after = pb->setString("x");
  ksFuzzCheck(after > 0 && after != before, "a write changes the count");
  pb->string();
  return 0;
}
