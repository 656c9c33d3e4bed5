// The one explicit list of built-in feature modules.
#pragma once

struct ModuleRegistry;

/// Adds the built-in modules in registration order: ai, clipboard, extensions, scripts,
/// snippets, quicklinks, system, util, emoji, window.
void ksRegisterBuiltinModules(ModuleRegistry& reg);

/// Adds the built-in modules to the process's registry (ksModules) unless they are there.
void ksUseBuiltinModules();
