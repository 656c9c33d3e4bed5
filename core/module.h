// Feature modules and the registry through which they plug into the launcher and the
// command line. The registry is the only place that knows the modules by name.
#pragma once

#include <string>
#include <vector>

#include "core/model.h"

/// One feature module. Entries are plain functions so that records are constant-initialised
/// and may be registered from any static initialiser. Absent entries are null.
struct Module {
  const char* name = nullptr;
  /// Called once on the first turn of the GUI process, after the panel exists and the
  /// applications were scanned.
  void (*start)() = nullptr;
  /// Appends the module's rows for a query (trimmed text and its lower-case bytes).
  void (*query)(const std::string& query, const std::string& lower,
                std::vector<CmdP>& out) = nullptr;
  /// Activates the command with that id; true when the module recognised it.
  bool (*run)(const std::string& cid) = nullptr;
  /// Command-line entry; sees only the arguments after the module name.
  int (*cli)(int argc, char** argv) = nullptr;
};

/// At most this many modules can be registered.
constexpr int kMaxModules = 32;

/// A fixed table of module references in registration order.
struct ModuleRegistry {
  const Module* mods[kMaxModules] = {};
  int count = 0;

  /// Appends and returns the index; a registration past the 32nd is ignored and returns 32.
  int add(const Module* m);
  /// The first module whose name equals `name` exactly, or null.
  const Module* find(const std::string& name) const;
  const Module* const* begin() const { return mods; }
  const Module* const* end() const { return mods + count; }
};

/// The process's registry: empty until the program registers its modules at start.
ModuleRegistry& ksModules();

/// Runs a command id: the text before the first '.' (the whole id when there is none) names
/// the module, whose `run` gets the whole id. False when no such module or no `run` entry.
bool uiRunCommand(const std::string& cid);

/// uiRunCommand against a given registry.
bool ksRunCommandIn(const ModuleRegistry& reg, const std::string& cid);

/// Entry of `--run`: argv[2] names the module; its `cli` gets the arguments after the name.
int uiCli(int argc, char** argv);

/// uiCli against a given registry.
int ksCliIn(const ModuleRegistry& reg, int argc, char** argv);
