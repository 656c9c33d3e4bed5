/*
 * Builds the usage text and answers the flags that only print information. The run modes are
 * listed here; modules, switches, files and settings are read from their own tables, so ksHelpText
 * follows changes made there. ksInfoOption looks at the first argument alone and returns the
 * chosen printer's exit status.
 */
#include "core/help.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "core/module.h"
#include "core/reference.h"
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
    {"kestrun --toggle", "show or hide the running launcher (window-manager bindings)"},
    {"kestrun --show", "show the running launcher"},
    {"kestrun --hide", "hide the running launcher"},
    {"kestrun --help", "print this help"},
    {"kestrun --version", "print the version"},
};

}  // namespace

std::string ksHelpText() {
  std::string out = "usage:\n";
  // Each format must take exactly two strings. Output beyond 511 bytes is cut off by snprintf
  // rather than overrunning the buffer.
  auto line = [&out](const char* fmt, const char* a, const char* b) {
    char buf[512];
    std::snprintf(buf, sizeof buf, fmt, a, b);
    out += buf;
  };
  for (const ModeHelp& m : kModes) line("  %-36s %s\n", m.usage, m.help);
  std::string names;
  for (const Module* m : ksModules()) {
    if (!m->cli) continue;
    if (!names.empty()) names += ", ";
    names += m->name;
  }
  out += "\nmodules with a command line:\n  " + names + "\n";
  out += "\nenvironment:\n";
  for (const SwitchHelp& s : ksSwitchHelp()) line("  %-16s %s\n", s.name, s.help);
  out += "\nfiles:\n";
  for (const FileHelp& f : ksFileHelp()) line("  %-42s %s\n", f.path, f.help);
  out += "\nsettings (lines of the configuration file; the default after =):\n";
  for (const SettingHelp& s : ksSettingHelp()) {
    std::string key = s.key;
    // A setting whose default is an empty string is listed without " = ".
    if (*s.def) key += std::string(" = ") + s.def;
    // A key over 42 characters gets its own line. Padding an empty string to 42 then puts the help
    // in the same column as elsewhere: 2 + 42 + 1 characters in.
    if (key.size() > 42) {
      line("  %s\n  %-42s", key.c_str(), "");
      out += std::string(" ") + s.help + "\n";
    } else {
      line("  %-42s %s\n", key.c_str(), s.help);
    }
  }
  return out;
}

int ksPrintHelp() {
  std::fputs(ksHelpText().c_str(), stdout);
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
