#include "core/switches.h"

#include <cstdlib>

namespace {

Switches& current() {
  static Switches s;
  return s;
}

bool gRead = false;

bool present(const char* name) {
  return std::getenv(name) != nullptr;
}

std::optional<std::string> value(const char* name) {
  const char* v = std::getenv(name);
  if (!v) return std::nullopt;
  return std::string(v);
}

// Folders and names: an empty value is no value.
std::optional<std::string> nonEmpty(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) return std::nullopt;
  return std::string(v);
}

}  // namespace

void ksReadSwitches() {
  Switches s;
  s.headless = present("KS_HEADLESS");
  s.noHotkey = present("KS_NOHOTKEY");
  s.noPaste = present("KS_NOPASTE");
  s.noOpen = present("KS_NOOPEN");
  s.dryRun = present("KS_DRYRUN");
  s.dryRunValue = value("KS_DRYRUN");
  s.debug = present("KS_DEBUG");
  s.noShm = present("KS_NOSHM");
  s.snap = value("KS_SNAP");
  s.toggle = value("KS_TOGGLE");
  s.pasteboard = nonEmpty("KS_PASTEBOARD");
  s.backend = nonEmpty("KS_BACKEND");
  s.configDir = nonEmpty("KS_CONFIG_DIR");
  s.dataDir = nonEmpty("KS_DATA_DIR");
  s.now = value("KS_NOW");
  s.clipSeen = value("KS_CLIP_SEEN");
  s.trash = nonEmpty("KS_TRASH");
  s.sysRoot = nonEmpty("KS_SYSROOT");
  s.aiPath = value("KS_AI_PATH");
  s.scriptsLog = nonEmpty("KS_SCRIPTS_LOG");
  s.axTrust = value("KS_AXTRUST");
  s.winFail = value("KS_WINFAIL");
  s.digup = nonEmpty("KS_DIGUP");
  s.digupDest = nonEmpty("KS_DIGUP_DEST");
  s.digupNoOpen = present("KS_DIGUP_NOOPEN");
  current() = std::move(s);
  gRead = true;
}

const Switches& ksSwitches() {
  if (!gRead) ksReadSwitches();
  return current();
}
