/*
 * Reports an action instead of doing it: dryRun tests the switch, and ksLogDryRun prints to stderr
 * before ksAppendDryRunLog adds the same tab-separated line, dropping any write failure.
 */
#include "core/dryrun.h"

#include <cstdio>

#include "core/config.h"
#include "core/files.h"
#include "core/switches.h"

void ksAppendDryRunLog(const std::string& cid, const std::string& text) {
  ksAppendFile(ksDataDir() + "/dryrun.log", cid + "\t" + text + "\n");
}

void ksLogDryRun(const std::string& cid, const std::string& text) {
  std::fprintf(stderr, "kestrun: dry run: %s\t%s\n", cid.c_str(), text.c_str());
  ksAppendDryRunLog(cid, text);
}

bool dryRun(const std::string& cid, const std::string& text) {
  if (!ksSwitches().dryRun) return false;
  ksLogDryRun(cid, text);
  return true;
}
