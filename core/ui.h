// The launcher interface modules use. Every function does nothing (or returns nothing) while
// no launcher exists, as in the command-line modes. Main thread only.
#pragma once

#include <functional>
#include <string>

#include "core/model.h"

void uiShow();
void uiHide();
void uiToggle();
void uiPush(const ViewP& view);
void uiPop();
/// Refresh keeping the selection and scroll position (background work calls this).
void uiRefresh();
void uiRedraw();
void uiSetQuery(const Text& text);
void uiTextAnchor();
/// Adds to the busy counter (never below 0); the process is not renewed while it is above 0.
void uiBusy(int delta);
/// Hides the panel and pastes into the application underneath.
void uiHideAndPaste();
/// Opens an http, https or mailto link.
void uiOpenURL(const std::string& url);
/// Opens a file (an absolute path) or an address with its default handler; under
/// `KS_NOOPEN` only records it for the snapshot. False when it could not be opened.
bool uiOpenTarget(const std::string& target);
/// Takes a snapshot (the `KS_SNAP` protocol).
void uiSnapshot();
/// Notes that an application was opened (usage ranking).
void uiNoteOpen(const std::string& path);
/// Opens an application; with hideIfFront, hides it instead when it is already in front.
void ksOpenApp(const std::string& path, bool hideIfFront);

/// Starts the GUI: creates the launcher, queues the first turn and runs the event loop.
/// Returns when the launcher quits.
void uiRun();

/// Replaces the process image with a fresh start of the same executable; returns on failure.
void ksRespawn();

/// Called by background work that finished (exchange rates): refreshes a shown launcher.
extern std::function<void()> gRefreshHook;
