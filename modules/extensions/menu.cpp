// Menu-bar commands: the host's menu as a status item in the desktop's tray, or, on desktops
// without a tray host, as the rows of the command's launcher view; choosing an entry sends
// its callback to the host, and "Stop Menu Bar Command" ends the command.
#include "modules/extensions/ext.h"

// A menu message becomes a tree of entries that is either handed to a status item or flattened
// into launcher rows. The first message registers the session here under its menu key; this strong
// reference lasts until removeMenu takes it out. Entry actions and view handlers hold only weak
// references, so a menu does not keep its own session alive.
std::map<std::string, ExtSessionP> gMenuSessions;

namespace {

std::string textOf(const json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

constexpr const char* kStopTitle = "Stop Menu Bar Command";
// The control view is no page of the host's: a view message after it always opens a new one.
constexpr const char* kControlPage = "\x01menu";

// A section is laid out in the list it stands in, a submenu gets its own, and unknown types are
// dropped. Item A followed by section S holding B gives A, a separator, the heading S and B.
void appendEntries(const json& items, std::vector<TrayEntry>& out,
                   const std::function<ImageP(const json&)>& image,
                   const std::function<void(const std::string&)>& choose) {
  if (!items.is_array()) return;
  for (const json& e : items) {
    if (!e.is_object()) continue;  // the host sends only objects; anything else is skipped
    const std::string type = textOf(e, "type");
    const std::string title = textOf(e, "title");
    if (type == "MenuBarExtra.Section") {
      if (!out.empty()) out.push_back({.kind = TrayEntry::kSeparator});
      if (!title.empty()) out.push_back({.title = title, .enabled = false, .heading = true});
      appendEntries(e.value("children", json()), out, image, choose);
    } else if (type == "MenuBarExtra.Submenu") {
      TrayEntry sub{.kind = TrayEntry::kSubmenu, .title = title};
      if (e.contains("icon")) sub.icon = image(e["icon"]);
      appendEntries(e.value("children", json()), sub.children, image, choose);
      out.push_back(std::move(sub));
    } else if (type == "MenuBarExtra.Item") {
      TrayEntry item{.title = title};
      if (e.contains("icon")) item.icon = image(e["icon"]);
      auto cb = e.find("callback");
      if (cb != e.end() && cb->is_string()) {
        // The callback text is copied because the action is run after the message it came from is
        // gone.
        item.action = [choose, c = cb->get<std::string>()] { choose(c); };
      } else {
        item.enabled = false;
      }
      out.push_back(std::move(item));
    }
  }
}

// Rows of the menu's entries for the launcher view; section titles become the subtitles of
// the items below them, submenu items carry their submenu's title.
void flatten(const std::vector<TrayEntry>& entries, const std::string& path, std::string& section,
             std::vector<CmdP>& out) {
  for (const TrayEntry& e : entries) {
    if (e.kind == TrayEntry::kSeparator) {
      section.clear();
      continue;
    }
    if (e.kind == TrayEntry::kSubmenu) {
      // A submenu tracks its own headings, leaving the section of the entries after it untouched.
      // In submenu Recent, item Notes under heading Today becomes "Recent › Notes" with the
      // subtitle "Recent › Today".
      std::string inner;
      flatten(e.children, path + e.title + " › ", inner, out);
      continue;
    }
    if (e.heading) {
      section = path + e.title;
      continue;
    }
    auto action = e.action;
    CmdP c = mkCmd(std::nullopt, path + e.title, section.empty() ? Text() : Text(section),
                   std::string("◇"), [action](bool) {
                     if (action) action();
                   });
    c->icon = e.icon;
    c->type = "Menu Bar";
    c->verb = e.enabled ? "Select" : "Unavailable";
    out.push_back(std::move(c));
  }
}

}  // namespace

std::vector<TrayEntry> extMenuEntries(const json& items,
                                      const std::function<ImageP(const json&)>& image,
                                      const std::function<void(const std::string&)>& choose) {
  std::vector<TrayEntry> out;
  appendEntries(items, out, image, choose);
  return out;
}

ImageP KSExtensionSession::menuImage(const json& icon) {
  return image(icon);
}

void KSExtensionSession::updateMenu(const json& msg) {
  if (!menuKey) return;
  // The view was closed before a menu existed, or the menu was removed, so a late message must not
  // bring it back.
  if (detached && !hasStatusItem) return;
  bool created = false;
  auto self = shared_from_this();
  if (!detached && !hasStatusItem) {
    statusItem = gExtUI.tray ? gExtUI.tray(*menuKey) : nullptr;
    // Set even when the tray yields no item: it records that the menu is registered, while
    // statusItem tells whether a tray shows it. With allowFinish set, closing the control view
    // leaves the host running.
    hasStatusItem = true;
    gMenuSessions[*menuKey] = self;
    allowFinish = true;
    created = true;
  }
  menuFrame = msg;
  ImageP icon = msg.contains("icon") ? menuImage(msg["icon"]) : nullptr;
  std::string shown = textOf(msg, "title");
  if (shown.empty() && !icon) shown = title;
  std::weak_ptr<KSExtensionSession> weak = self;
  menu = extMenuEntries(
      msg.value("items", json()), [this](const json& icon) { return menuImage(icon); },
      [weak](const std::string& cb) {
        if (auto s = weak.lock()) s->menuAction(cb);
      });
  buttonTitle = shown;
  if (statusItem) {
    // The stop entry goes on a copy, since controlRows reads menu and adds a stop row itself.
    std::vector<TrayEntry> full = menu;
    if (!full.empty()) full.push_back({.kind = TrayEntry::kSeparator});
    full.push_back({.title = kStopTitle, .action = [weak] {
                      if (auto s = weak.lock()) s->stopMenu();
                    }});
    statusItem->set(icon, shown, textOf(msg, "tooltip"), std::move(full));
  } else if (!detached) {
    gExtUI.refresh();
  }
  // Opened last because the control view reads statusItem, buttonTitle and menu, which are filled
  // in above.
  if (created) showMenuControl();
}

void KSExtensionSession::menuAction(const std::string& callback) {
  send({{"op", "menu"}, {"callback", callback}});
}

std::vector<CmdP> KSExtensionSession::controlRows(const std::string&) {
  std::vector<CmdP> out;
  if (!statusItem) {
    std::string section;
    flatten(menu, "", section, out);
  }
  std::weak_ptr<KSExtensionSession> weak = shared_from_this();
  CmdP stopRow = mkCmd(std::nullopt, kStopTitle, title, std::string("◇"), [weak](bool) {
    if (auto s = weak.lock()) s->stopMenu();
  });
  out.push_back(stopRow);
  return out;
}

void KSExtensionSession::showMenuControl() {
  detached = false;
  gExtUI.show();
  // A control view's closed handler calls stop, which would mark the session detached again, so
  // the handler of the view being replaced is dropped first.
  if (auto open = view.lock()) open->closed = nullptr;
  page = kControlPage;
  auto v = std::make_shared<View>();
  v->title = title;
  // Without a tray the view is the menu; its button title is shown as the hint.
  if (!statusItem && !buttonTitle.empty()) v->hint = buttonTitle;
  std::weak_ptr<KSExtensionSession> weak = shared_from_this();
  v->rows = [weak](const std::string& q) {
    auto s = weak.lock();
    return s ? s->controlRows(q) : std::vector<CmdP>();
  };
  v->closed = [weak] {
    if (auto s = weak.lock()) s->stop();
  };
  view = v;
  gExtUI.push(v);
}

void KSExtensionSession::stopMenu() {
  // removeMenu may release the map's reference to this session, so one is held until the end.
  auto keep = shared_from_this();
  removeMenu();
  allowFinish = false;
  // The pop must precede stop, which forgets the view and sets detached. Clearing allowFinish
  // beforehand lets stop signal the host.
  if (view.lock() && !detached) gExtUI.pop();
  stop();
}

void KSExtensionSession::removeMenu() {
  if (!hasStatusItem) return;
  statusItem.reset();
  hasStatusItem = false;
  if (menuKey) {
    auto it = gMenuSessions.find(*menuKey);
    // A later session may have registered under the same key; its entry must stay.
    if (it != gMenuSessions.end() && it->second.get() == this) gMenuSessions.erase(it);
  }
}
