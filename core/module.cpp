/*
 * Keeps the module table and dispatches to it by name, for command ids and for the command line.
 * The two ui entries pass the process-wide registry to the In variants, which take any registry.
 */
#include "core/module.h"

#include <cstdio>
#include <cstring>

int ModuleRegistry::add(const Module* m) {
  if (count >= kMaxModules) return kMaxModules;
  mods[count] = m;
  return count++;
}

const Module* ModuleRegistry::find(const std::string& name) const {
  for (const Module* m : *this) {
    // Unnamed modules are skipped, since comparing a string with a null pointer is undefined.
    if (m->name && name == m->name) return m;
  }
  return nullptr;
}

ModuleRegistry& ksModules() {
  static ModuleRegistry reg;
  return reg;
}

bool uiRunCommand(const std::string& cid) {
  return ksRunCommandIn(ksModules(), cid);
}

bool ksRunCommandIn(const ModuleRegistry& reg, const std::string& cid) {
  // Without a dot, find gives npos and substr keeps the whole id.
  const Module* m = reg.find(cid.substr(0, cid.find('.')));
  if (!m || !m->run) return false;
  return m->run(cid);
}

int uiCli(int argc, char** argv) {
  return ksCliIn(ksModules(), argc, argv);
}

int ksCliIn(const ModuleRegistry& reg, int argc, char** argv) {
  const char* name = argc > 2 ? argv[2] : "";
  const Module* m = reg.find(name);
  if (m && m->cli) return m->cli(argc - 3, argv + 3);
  std::fprintf(stderr, "kestrun: no module '%s' with a command-line entry\n", name);
  return 2;
}
