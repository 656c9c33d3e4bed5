/*
 * Gives fuzz targets a private temporary folder to run in and the helpers they use on their
 * inputs. ksFuzzSandbox points the home, configuration and data variables into that folder, then
 * loads the switches and installs the headless platform, so it has to run before the code under
 * test. The folder's path stays in gRoot, which the other helpers leave alone and the exit handler
 * removes. A broken check or a failed write aborts, which the fuzzer reports as a crash on that
 * input.
 */
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "core/files.h"
#include "core/switches.h"
#include "fuzz.h"
#include "platform/headless/headless.h"
#include "platform/platform.h"

namespace {

std::string gRoot;

}  // namespace

std::string ksFuzzSandbox() {
  std::string tmpl = (std::filesystem::temp_directory_path() / "kestrun-fuzz-XXXXXX").string();
  // mkdtemp replaces the X's in place, so tmpl holds the real path afterwards.
  if (!mkdtemp(tmpl.data())) {
    std::perror("kestrun fuzz: mkdtemp");
    std::abort();
  }
  gRoot = tmpl;
  const std::pair<const char*, const char*> vars[] = {
      {"HOME", "home"},
      {"KS_CONFIG_DIR", "config/kestrun"},
      {"KS_DATA_DIR", "data"},
      {"XDG_CONFIG_HOME", "xdg-config"},
      {"XDG_DATA_HOME", "xdg-data"},
      {"XDG_DATA_DIRS", "xdg-data-dirs"},
      {"XDG_CACHE_HOME", "xdg-cache"},
      {"XDG_RUNTIME_DIR", "runtime"},
  };
  for (const auto& [name, rel] : vars) {
    std::string p = gRoot + "/" + rel;
    ksMakeDirs(p, 0700);
    setenv(name, p.c_str(), 1);
  }
  // No such folder is made here, so a lookup through PATH finds no program.
  setenv("PATH", (gRoot + "/no-programs").c_str(), 1);
  setenv("TZ", "UTC", 1);
  setenv("LANG", "en_US.UTF-8", 1);
  setenv("KS_HEADLESS", "1", 1);
  setenv("KS_NOHOTKEY", "1", 1);
  setenv("KS_NOOPEN", "1", 1);
  setenv("KS_DRYRUN", "1", 1);
  setenv("KS_NOW", "1772712000", 1);
  unsetenv("KS_TOGGLE");
  unsetenv("KS_PASTEBOARD");
  ksReadSwitches();
  ksSetPlatform(ksMakeHeadlessPlatform());
  // The folder goes when the fuzzer ends normally; a crash leaves it for a look.
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(gRoot, ec);
  });
  return gRoot;
}

const std::string& ksFuzzRoot() {
  return gRoot;
}

void ksFuzzWrite(const std::string& path, std::string_view bytes) {
  auto slash = path.find_last_of('/');
  if (slash != std::string::npos && slash > 0) ksMakeDirs(path.substr(0, slash));
  if (!ksWriteFileAtomic(path, std::string(bytes))) {
    std::fprintf(stderr, "kestrun fuzz: can't write %s\n", path.c_str());
    std::abort();
  }
}

void ksFuzzRemove(const std::string& path) {
  // With an error code, remove_all does not throw, and a path that is already gone is no error.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

// Both views point into data and live only as long as it does. Only the first NUL splits:
// "ab\0c\0d" gives "ab" and "c\0d".
std::pair<std::string_view, std::string_view> ksFuzzSplit(const uint8_t* data, size_t size) {
  std::string_view all(reinterpret_cast<const char*>(data), size);
  size_t nul = all.find('\0');
  if (nul == std::string_view::npos) return {all, {}};
  return {all.substr(0, nul), all.substr(nul + 1)};
}

void ksFuzzCheck(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "kestrun fuzz: invariant broken: %s\n", what);
  std::abort();
}
