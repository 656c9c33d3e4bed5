// The program's entry: the choice of run mode and the GUI start-up.
#pragma once

#include <cstdint>

/// Picks the run mode from the arguments: `--eval q…`, `--run module args…`, else the GUI
/// (after re-executing once with MallocSpaceEfficient=1 when started without arguments).
int ksMainEntry(int argc, char** argv);

/// The GUI start-up: signal mask, hotkey handler, configuration, signal sources, event loop.
int ksStartGui();

/// Entry of `--eval`: prints the calculator's answer line for each argument from argv[2].
int uiEval(int argc, char** argv);

/// Runs a pressed hotkey, identified by the `hid` the platform reported: the toggle's id
/// stamps gHotkeyAt and toggles the launcher; a binding's id runs its "cmd:" command id or
/// opens its path (hiding the app instead when it is already in front); other ids do nothing.
void ksHotkeyPressed(uint32_t hid);
