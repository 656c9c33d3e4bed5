/*
 * Passes interface requests from the rest of the program to the function slots of one global
 * record. A request whose slot is empty does nothing, opening a target then reports false, and the
 * clock falls back to the system's monotonic one.
 */
#include "core/ui.h"

#include <time.h>

UI gUI;

namespace {

// Calls a slot when one is installed.
template <typename F, typename... A>
void call(const F& slot, A&&... args) {
  // Calling an empty std::function throws std::bad_function_call, so the slot is tested first.
  if (slot) slot(std::forward<A>(args)...);
}

}  // namespace

void uiShow() {
  call(gUI.show);
}
void uiHide() {
  call(gUI.hide);
}
void uiToggle() {
  call(gUI.toggle);
}
void uiPush(const ViewP& view) {
  call(gUI.push, view);
}
void uiPop() {
  call(gUI.pop);
}
void uiRefresh() {
  call(gUI.refresh);
}
void uiRequery() {
  call(gUI.requery);
}
void uiRedraw() {
  call(gUI.redraw);
}
void uiSetQuery(const Text& text) {
  call(gUI.setQuery, text);
}
void uiTextAnchor() {
  call(gUI.textAnchor);
}
void uiBusy(int delta) {
  call(gUI.busy, delta);
}
void uiHideAndPaste() {
  call(gUI.hideAndPaste);
}
void uiOpenURL(const std::string& url) {
  call(gUI.openURL, url);
}
bool uiOpenTarget(const std::string& target) {
  return gUI.openTarget ? gUI.openTarget(target) : false;
}
void uiSnapshot() {
  call(gUI.snapshot);
}
void uiNoteOpen(const std::string& path) {
  call(gUI.noteOpen, path);
}
void ksOpenApp(const std::string& path, bool hideIfFront) {
  call(gUI.openApp, path, hideIfFront);
}

uint64_t uiNow() {
  if (gUI.now) return gUI.now();
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Seconds are widened to 64 bits before the multiplication; 2 s and 5 ns give 2000000005.
  return static_cast<uint64_t>(ts.tv_sec) * 1000000000ull + static_cast<uint64_t>(ts.tv_nsec);
}
