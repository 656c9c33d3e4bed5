// The launcher interface modules use: one record of slots that the launcher fills when it
// starts (launcher/ui.cpp). In the command-line modes the slots stay empty and every call does
// nothing (or returns nothing); tests replace single slots to watch what a module asks for.
// Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "core/model.h"

struct UI {
  std::function<void()> show, hide, toggle;
  std::function<void(const ViewP&)> push;
  std::function<void()> pop;
  /// A refresh keeping the selection and scroll position (background work calls this).
  std::function<void()> refresh;
  /// Background work changed what the current query answers (exchange rates arrived): the
  /// list is built again when the launcher is shown.
  std::function<void()> requery;
  std::function<void()> redraw;
  std::function<void(const Text&)> setQuery;
  std::function<void()> textAnchor;
  std::function<void(int)> busy;
  std::function<void()> hideAndPaste;
  std::function<void(const std::string&)> openURL;
  std::function<bool(const std::string&)> openTarget;
  std::function<void()> snapshot;
  std::function<void(const std::string&)> noteOpen;
  std::function<void(const std::string& path, bool hideIfFront)> openApp;
  /// Monotonic nanoseconds for guards against a held key (confirmations); the system clock
  /// unless a test sets another.
  std::function<uint64_t()> now;
};

/// The process's launcher interface.
extern UI gUI;

void uiShow();
void uiHide();
void uiToggle();
void uiPush(const ViewP& view);
void uiPop();
/// Refresh keeping the selection and scroll position (background work calls this).
void uiRefresh();
/// Background work changed the current query's answer: a shown launcher rebuilds its list.
void uiRequery();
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
/// The guard clock (gUI.now): monotonic nanoseconds.
uint64_t uiNow();
