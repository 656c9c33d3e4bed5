// The window module's pieces shared by its files: the views it pushes and its command line.
#pragma once

#include <string>

#include "core/model.h"
#include "modules/window/layout.h"

/// The view shown when a window command failed: one row with the error text.
ViewP winFailureView(const WinLayout& row, const std::string& error);

/// The view that asks for the permission to move other applications' windows.
ViewP winPermissionView(const WinLayout& row);

/// Performs the command on the frontmost application when allowed. Returns the view to show
/// (failure or permission), or null when the window was laid out.
ViewP winActivate(const WinLayout& row);

/// `kestrun --run window …` (arguments after the module name).
int windowCli(int argc, char** argv);
