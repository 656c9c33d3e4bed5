#include "core/help.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/module.h"
#include "core/switches.h"

#ifndef KS_VERSION
#define KS_VERSION "unknown"
#endif

namespace {

struct ModeHelp {
  const char* usage;
  const char* help;
};

constexpr ModeHelp kModes[] = {
    {"kestrun", "start the launcher; its hotkey shows and hides the panel"},
    {"kestrun --eval <query>...", "print the calculator's answer for each query"},
    {"kestrun --run <module> [<args>...]", "run a module's command-line entry"},
    {"kestrun --help", "print this help"},
    {"kestrun --version", "print the version"},
};

}  // namespace

int ksPrintHelp() {
  std::printf("usage:\n");
  for (const ModeHelp& m : kModes) std::printf("  %-36s %s\n", m.usage, m.help);
  std::string names;
  for (const Module* m : ksModules()) {
    if (!m->cli) continue;
    if (!names.empty()) names += ", ";
    names += m->name;
  }
  std::printf("\nmodules with a command line:\n  %s\n", names.c_str());
  std::printf("\nenvironment:\n");
  for (const SwitchHelp& s : ksSwitchHelp()) std::printf("  %-16s %s\n", s.name, s.help);
  std::fflush(stdout);
  return 0;
}

int ksPrintVersion() {
  std::printf("kestrun %s\n", KS_VERSION);
  std::fflush(stdout);
  return 0;
}

std::optional<int> ksInfoOption(int argc, char** argv) {
  static constexpr struct {
    const char* flag;
    int (*print)();
  } kOptions[] = {{"--help", ksPrintHelp}, {"-h", ksPrintHelp}, {"--version", ksPrintVersion}};
  if (argc < 2) return std::nullopt;
  for (const auto& o : kOptions) {
    if (std::strcmp(argv[1], o.flag) == 0) return o.print();
  }
  return std::nullopt;
}
