// The program's entry: the choice of run mode and the GUI start-up.
#pragma once

/// Picks the run mode from the arguments: `--eval q…`, `--run module args…`, else the GUI
/// (after re-executing once with MallocSpaceEfficient=1 when started without arguments).
int ksMainEntry(int argc, char** argv);

/// The GUI start-up: signal mask, hotkey handler, configuration, signal sources, event loop.
int ksStartGui();
