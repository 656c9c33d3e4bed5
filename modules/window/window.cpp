// The window module: rows for every layout, the failure and permission views, and the run
// entry used by hotkeys.
#include "modules/window/window.h"

#include <cstdlib>

#include "core/dryrun.h"
#include "core/match.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "modules/window/apply.h"
#include "platform/platform.h"

namespace {

constexpr const char* kSettingsURL =
    "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";

// The action keeps a reference to the row, so the row must outlive the command. windowQuery passes
// rows of the static table, which do.
CmdP layoutRow(const WinLayout& row, int32_t score) {
  auto cmd = mkCmd(std::string("window.") + row.id, row.title, std::string("Window Management"),
                   std::string(row.glyph), [&row](bool) {
                     if (ViewP v = winActivate(row)) {
                       uiPush(v);
                     } else {
                       uiHide();
                     }
                   });
  cmd->type = "Window";
  cmd->verb = "Move Window";
  cmd->score = score;
  return cmd;
}

void windowQuery(const std::string&, const std::string& lower, std::vector<CmdP>& out) {
  // Built on the first query and in table order, so keywords[i] always belongs to rows[i] below.
  static const std::vector<std::string> keywords = [] {
    std::vector<std::string> k;
    for (const auto& row : winLayouts()) k.emplace_back(row.keywords);
    return k;
  }();
  const auto& rows = winLayouts();
  for (size_t i = 0; i < rows.size(); ++i) {
    int32_t score = ksMatch(rows[i].title, &keywords[i], lower.c_str());
    if (score != 0) out.push_back(layoutRow(rows[i], score));
  }
}

bool windowRun(const std::string& cid) {
  // False means the id names no window command; 7 is the length of the "window." prefix.
  if (cid.rfind("window.", 0) != 0) return false;
  const WinLayout* row = winLayoutById(cid.substr(7));
  if (!row) return false;
  if (ViewP v = winActivate(*row)) {
    // A hotkey can arrive while the launcher is hidden, so it has to be shown for the view to be
    // seen. On success nothing is shown.
    uiShow();
    uiPush(v);
  }
  // True also after a failure: the command was recognised, and the view reports the error.
  return true;
}

}  // namespace

ViewP winFailureView(const WinLayout& row, const std::string& error) {
  auto v = std::make_shared<View>();
  v->title = row.title;
  v->placeholder = "Window Management";
  auto item = mkCmd(std::nullopt, error, std::string("Nothing was moved"), std::string("ⓘ"),
                    [](bool) { uiHide(); });
  item->type = "Info";
  item->verb = "Close";
  // The typed text is ignored, and the same single row comes back for every query.
  v->rows = [item](const std::string&) { return std::vector<CmdP>{item}; };
  return v;
}

ViewP winPermissionView(const WinLayout& row) {
  auto v = std::make_shared<View>();
  v->title = "Window Management needs Accessibility";
  v->placeholder = "Accessibility permission";
  v->hint = "System Settings → Privacy & Security → Accessibility: turn on kestrun";
  auto open = mkCmd(std::nullopt, "Open Accessibility Settings",
                    std::string("Turn on kestrun in the list, then run the command again"),
                    std::string("⚙"), [](bool) {
                      uiHide();
                      // Narrower than winDryRun: with only the noHotkey switch set, the settings
                      // page is really opened.
                      if (ksSwitches().dryRun || ksSwitches().headless) {
                        ksAppendDryRunLog("window.permission", std::string("open ") + kSettingsURL);
                      } else {
                        ksPlatform().workspace->openURL(kSettingsURL);
                      }
                    });
  open->type = "Settings";
  open->verb = "Open Settings";
  // An explanation only: choosing this row does nothing and leaves the view open.
  auto info = mkCmd(std::nullopt, std::string(row.title) + " moves windows of other apps",
                    std::string("macOS allows that only to apps listed under Accessibility"),
                    std::string("ⓘ"), [](bool) {});
  info->type = "Info";
  v->rows = [open, info](const std::string&) { return std::vector<CmdP>{open, info}; };
  return v;
}

ViewP winActivate(const WinLayout& row) {
  // Asked here although winPerform checks again, because this way the user gets a view that leads
  // to the settings instead of a bare error. It also comes before the dry run, so a dry run
  // without permission ends in this view and logs no command.
  if (!winTrusted()) return winPermissionView(row);
  if (auto err = winPerformFront(row)) return winFailureView(row, *err);
  // Null tells both callers that the command went through and there is nothing to show.
  return nullptr;
}

// A const object at namespace scope is private to its file by default; extern lets other files
// refer to it.
extern const Module windowModule = {
    .name = "window",
    .query = windowQuery,
    .run = windowRun,
    .cli = windowCli,
};
