/*
 * Keeps the hand-written list of modules and adds a pointer to each record to a registry, so the
 * order of the calls is the registration order. The records are defined elsewhere and only
 * declared here.
 */
#include "app/registry.h"

#include "core/module.h"

// Each module's file ends in its record.
extern const Module aiModule;
extern const Module clipboardModule;
extern const Module extensionsModule;
extern const Module scriptsModule;
extern const Module snippetsModule;
extern const Module quicklinksModule;
extern const Module systemModule;
extern const Module utilModule;
extern const Module emojiModule;
extern const Module windowModule;
extern const Module filesModule;

void ksRegisterBuiltinModules(ModuleRegistry& reg) {
  reg.add(&aiModule);
  reg.add(&clipboardModule);
  reg.add(&extensionsModule);
  reg.add(&scriptsModule);
  reg.add(&snippetsModule);
  reg.add(&quicklinksModule);
  reg.add(&systemModule);
  reg.add(&utilModule);
  reg.add(&emojiModule);
  reg.add(&windowModule);
  reg.add(&filesModule);
}

void ksUseBuiltinModules() {
  // Finding "ai" stands for the whole list, which makes repeated calls harmless.
  if (!ksModules().find("ai")) ksRegisterBuiltinModules(ksModules());
}
