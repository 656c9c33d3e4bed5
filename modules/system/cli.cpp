// `kestrun --run system list | do <cid> [arg] | hotkey <cid>`.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "modules/system/system.h"

namespace {

// Runs system commands from the shell, where list prints the table, do starts a command and waits
// for it, and hotkey goes through systemRun, with exit code 0 for success, 1 for failure and 2 for
// wrong usage.
int usage() {
  std::fputs("usage: kestrun --run system list | do <cid> [arg] | hotkey <cid>\n", stderr);
  return 2;
}

}  // namespace

int systemCli(int argc, char** argv) {
  if (argc >= 1 && std::strcmp(argv[0], "list") == 0) {
    for (const SysCommand& row : sysCommands()) {
      std::printf("system.%s\tSystem\t%s\t%s\n", row.id, row.title, commandText(row).c_str());
    }
    return 0;
  }
  if (argc >= 2 && std::strcmp(argv[0], "do") == 0) {
    const std::string cid = argv[1];
    if (cid == "system.set-volume" && argc >= 3) {
      // Any number is taken; the volume itself stops at 0 and 100.
      const long level = std::clamp(std::strtol(argv[2], nullptr, 10), -1L, 101L);
      return setVolume(static_cast<int>(level), true) ? 0 : 1;
    }
    const SysCommand* row = findSystemCommand(cid);
    if (!row) {
      std::fprintf(stderr, "no such command %s\n", cid.c_str());
      return 1;
    }
    return runSystemCommand(cid, *row, true) ? 0 : 1;
  }
  if (argc >= 2 && std::strcmp(argv[0], "hotkey") == 0) return systemRun(argv[1]) ? 0 : 1;
  return usage();
}
