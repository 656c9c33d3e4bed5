/*
 * Builds the X11 backend by giving one X connection to each service it creates; with no connection
 * it returns null and makes nothing.
 */
#include "platform/x11/x11.h"

#include "platform/windows.h"
#include "platform/x11/clipboard.h"
#include "platform/x11/conn.h"
#include "platform/x11/hotkeys.h"
#include "platform/x11/panel.h"
#include "platform/x11/screens.h"
#include "platform/x11/workspace.h"

std::unique_ptr<Platform> ksMakeX11Platform() {
  X11* x = ksX11(!gCommandLineProcess);
  if (!x) return nullptr;
  auto p = std::make_unique<Platform>();
  p->name = "x11";
  p->panel = std::make_unique<X11Panel>(*x);
  p->hotkeys = std::make_unique<X11Hotkeys>(*x);
  p->workspace = std::make_unique<X11Workspace>(*x);
  p->screens = std::make_unique<X11Screens>(*x);
  p->appearance = std::make_unique<X11Appearance>(*x);
  if (auto w = ksMakeX11Windows()) p->windows = std::move(w);
  auto clipboard = std::make_shared<X11Clipboard>(*x);
  if (gCommandLineProcess) X11Clipboard::serveAfterExit();
  // The lambda holds its own shared_ptr, so every call returns this same clipboard object, which
  // lives at least as long as the function.
  p->generalPasteboard = [clipboard] { return clipboard; };
  return p;
}
