// Pages the host sends, turned into launcher views; their rows on every query; the icons rows
// and menus name, including remote images that the host fetches on request.
#include <cstdio>
#include <fstream>

#include "core/match.h"
#include "core/switches.h"
#include "draw/image.h"
#include "modules/extensions/ext.h"
#include "platform/platform.h"

namespace {

// A missing key, a value of another type and a container that is not an object all come back as
// the empty string, so a malformed message reads as an absent field instead of making the JSON
// library throw.
std::string textOf(const json& o, const char* key) {
  if (!o.is_object()) return {};
  auto it = o.find(key);
  return it != o.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// Only a JSON true counts; 1 or "true" reads as false.
bool flagOf(const json& o, const char* key) {
  if (!o.is_object()) return false;
  auto it = o.find(key);
  return it != o.end() && it->is_boolean() && it->get<bool>();
}

bool startsWith(const std::string& s, const char* p) {
  return s.rfind(p, 0) == 0;
}

// True when the last path component has an extension ("icon.png", not "star" or ".hidden").
bool hasExtension(const std::string& s) {
  size_t slash = s.find_last_of('/');
  std::string last = slash == std::string::npos ? s : s.substr(slash + 1);
  size_t dot = last.find_last_of('.');
  return dot != std::string::npos && dot > 0 && dot + 1 < last.size();
}

std::string pathOfFileURL(const std::string& url) {
  std::string rest = url.substr(7);
  if (!rest.empty() && rest[0] != '/') {
    size_t slash = rest.find('/');
    rest = slash == std::string::npos ? std::string() : rest.substr(slash);
  }
  std::string out;
  for (size_t i = 0; i < rest.size(); ++i) {
    // A percent sign without two hex digits after it is copied as it stands, so "100%" survives.
    // The casts matter because isxdigit is undefined for negative char values.
    if (rest[i] == '%' && i + 2 < rest.size() &&
        isxdigit(static_cast<unsigned char>(rest[i + 1])) &&
        isxdigit(static_cast<unsigned char>(rest[i + 2]))) {
      out.push_back(static_cast<char>(std::stoi(rest.substr(i + 1, 2), nullptr, 16)));
      i += 2;
    } else {
      out.push_back(rest[i]);
    }
  }
  return out;
}

}  // namespace

// Stores the new content in the session first, then either refreshes the open view, when the page
// name is unchanged, or builds and pushes a new one. The views' callbacks read the session when
// called, which is why storing the content is enough to update an open page.
void KSExtensionSession::display(const json& msg) {
  if (detached) return;
  auto r = msg.find("rows");
  items = r != msg.end() && r->is_array() ? *r : json::array();
  live = flagOf(msg, "live");
  filter = flagOf(msg, "filter");
  auto md = msg.find("markdown");
  markdown = md != msg.end() && md->is_string() ? Text(md->get<std::string>()) : std::nullopt;
  auto act = msg.find("action");
  docAction = act != msg.end() && act->is_object() ? *act : json();
  const std::string msgTitle = textOf(msg, "title");
  const std::string shownTitle = msgTitle.empty() ? title : msgTitle;
  const std::string newPage = textOf(msg, "page");
  auto open = view.lock();
  if (newPage == page) {
    if (open) {
      open->title = shownTitle;
      // Title and verb are copies held by the view, unlike rows and text, so they have to be set
      // again here.
      if (markdown && docAction.is_object()) {
        const std::string verb = textOf(docAction, "verb");
        open->verb = verb.empty() ? std::string("Select") : verb;
      }
    }
    gExtUI.refresh();
    return;
  }
  Text hint;
  if (open) {
    hint = open->hint;
    // The replaced view must lose this callback, or closing it would stop the session that now
    // drives the new page.
    open->closed = nullptr;
  }
  page = newPage;
  auto init = msg.find("initial");
  const bool hasInitial = init != msg.end() && init->is_string();
  // Seeding lastQuery with the initial text keeps rows() from sending the host a search for a
  // query the host itself supplied.
  lastQuery = hasInitial ? init->get<std::string>() : std::string();

  auto v = std::make_shared<View>();
  v->hint = hint;
  if (hasInitial) v->initialQuery = init->get<std::string>();
  v->rawQuery = true;
  v->secure = flagOf(msg, "secure");
  auto ph = msg.find("placeholder");
  v->placeholder = ph != msg.end() && ph->is_string() ? ph->get<std::string>() : "Search…";
  v->title = shownTitle;
  // Callbacks hold the session weakly, so a view never keeps it alive; each one locks the pointer
  // first and does nothing, or returns nothing, once the session is gone.
  std::weak_ptr<KSExtensionSession> weak = shared_from_this();
  if (markdown) {
    // A document page (a detail): Return runs its primary action, the alternate its others.
    v->text = [weak]() -> Text {
      auto s = weak.lock();
      return s ? s->markdown : std::nullopt;
    };
    auto activate = [weak](bool more) {
      auto s = weak.lock();
      if (!s) return;
      if (s->finished) {
        gExtUI.pop();
        return;
      }
      // The id goes back to the host exactly as it came, whatever its JSON type; a missing one is
      // sent as an empty string.
      json id =
          s->docAction.is_object() && s->docAction.contains("id") ? s->docAction["id"] : json("");
      s->send({{"op", "action"}, {"id", id}, {"query", ""}, {"more", more}});
    };
    v->submit = [activate](const std::string&, bool alternate) { activate(alternate); };
    if (docAction.is_object()) {
      std::string verb = textOf(docAction, "verb");
      v->verb = verb.empty() ? std::string("Select") : verb;
      // Both cmd+k and the alternate submit reach the host as the same action with "more" set.
      if (flagOf(docAction, "more")) {
        v->altVerb = "Actions";
        v->keys = {{"cmd+k", [activate] { activate(true); }}};
      }
    }
  } else {
    v->rows = [weak](const std::string& q) {
      auto s = weak.lock();
      return s ? s->rows(q) : std::vector<CmdP>();
    };
  }
  v->back = [weak] {
    if (auto s = weak.lock()) s->back();
  };
  v->closed = [weak] {
    if (auto s = weak.lock()) s->stop();
  };
  view = v;
  gExtUI.push(v);
  // Measured once per session and only in debug mode. The "starting" page does not count, and a
  // startedAt of zero means there is no start time to measure from.
  if (ksSwitches().debug && !firstViewLogged && page != "starting" && startedAt) {
    // How long the command took to show its first page, and what its host weighs then.
    firstViewLogged = true;
    long rss = 0;
    // The kernel reports VmRSS in kilobytes. If the process is already gone the file cannot be
    // read and the figure stays 0.
    std::ifstream status("/proc/" + std::to_string(task) + "/status");
    for (std::string line; std::getline(status, line);) {
      if (line.rfind("VmRSS:", 0) == 0) rss = std::atol(line.c_str() + 6);
    }
    std::fprintf(stderr, "kestrun: extension first view %.1f ms, host RSS %ld KB\n",
                 static_cast<double>(ksMonotonicNs() - startedAt) / 1e6, rss);
  }
}

// Builds the rows from the items stored now. In live mode a changed query also goes to the host,
// whose answer arrives later through display(); asking again with the same text sends nothing.
std::vector<CmdP> KSExtensionSession::rows(const std::string& query) {
  if (live && query != lastQuery) {
    lastQuery = query;
    send({{"op", "search"}, {"query", query}});
  }
  const std::string lower = ksLower(query);
  std::weak_ptr<KSExtensionSession> weak = shared_from_this();
  std::vector<CmdP> out;
  for (const json& entry : items) {
    // An entry that is not an object becomes an empty one, so the lookups below stay valid and it
    // yields a row with an empty title.
    const json row = entry.is_object() ? entry : json::object();
    std::string t = textOf(row, "title");
    Text sub;
    if (row.contains("sub") && row["sub"].is_string()) sub = row["sub"].get<std::string>();
    if (filter && !query.empty()) {
      // Subtitle and keywords are matched together with the title, and a score of 0 drops the row.
      // The score is not used for sorting: the host's order stands.
      std::string kw = sub.value_or("") + " " + textOf(row, "keywords");
      if (ksMatch(t, &kw, lower.c_str()) == 0) continue;
    }
    json id = row.contains("id") ? row["id"] : json("");
    // The query is captured by value, so the host receives the text this row was built for, not
    // what is typed later.
    std::function<void(bool)> run = [weak, id, query](bool more) {
      auto s = weak.lock();
      if (!s) return;
      if (s->finished) {
        gExtUI.pop();
        return;
      }
      s->send({{"op", "action"}, {"id", id}, {"query", query}, {"more", more}});
    };
    CmdP c = mkCmd(std::nullopt, t, sub, std::string("◇"), run);
    if (row.contains("icon")) {
      json icon = row["icon"];
      // Resolved when drawn rather than now, because a remote image may still be on its way; after
      // receivedIcon() stores it, the next draw finds it.
      c->visibleIcon = [weak, icon]() -> ImageP {
        auto s = weak.lock();
        return s ? s->image(icon) : nullptr;
      };
    }
    if (flagOf(row, "busy")) {
      c->spinning = true;
      c->visibleIcon = nullptr;
      c->icon = extSymbolImage("loading", "", gExtUI.dark());
      // Return on a busy row leaves the page instead of sending an action.
      c->run = [](bool) { gExtUI.pop(); };
    }
    c->type = "Extension";
    const std::string verb = textOf(row, "verb");
    c->verb = row.contains("verb") && row["verb"].is_string() ? verb : std::string("Select");
    if (flagOf(row, "more")) {
      c->altVerb = "Actions";
      // Copied after the busy case has replaced run, so cmd+k on a busy row pops the page too.
      auto alt = c->run;
      c->keys.emplace_back("cmd+k", [alt] { alt(true); });
    }
    out.push_back(std::move(c));
  }
  return out;
}

ImageP KSExtensionSession::image(const json& icon) {
  const bool dark = gExtUI.dark();
  json src = icon.is_object() && icon.contains("source") ? icon["source"] : icon;
  std::string s;
  if (src.is_object() && (src.contains("light") || src.contains("dark"))) {
    std::string light = textOf(src, "light"), dk = textOf(src, "dark");
    // Falls back to the other variant when the one for the current theme is missing: a dark theme
    // with only "light" given uses "light".
    s = dark ? (dk.empty() ? light : dk) : (light.empty() ? dk : light);
  } else if (src.is_string()) {
    s = src.get<std::string>();
  }
  if (!textOf(icon, "fileIcon").empty()) {
    return ksImageOfFileType(textOf(icon, "fileIcon"));
  }
  if (s.empty()) return nullptr;
  if (startsWith(s, "https://") || startsWith(s, "http://") || startsWith(s, "data:image/")) {
    ImageP img;
    if (remoteImages.find(s, img)) return img;
    // One request per URL at a time: the pending set covers the wait, during which the row has no
    // image.
    if (!pendingIcons.count(s) && !finished) {
      pendingIcons.insert(s);
      send({{"op", "icon"}, {"url", s}});
    }
    return nullptr;
  }
  if (startsWith(s, "file://")) s = pathOfFileURL(s);
  if (!s.empty() && s[0] == '/') return extFileImage(s, dark);
  // With assets at "/x/assets", "icon.png" becomes "/x/assets/icon.png", while "star" has neither
  // extension nor slash and is taken as a symbol name.
  if ((hasExtension(s) || s.find('/') != std::string::npos) && !assets.empty()) {
    return extFileImage(assets + "/" + s, dark);
  }
  return extSymbolImage(s, textOf(icon, "tintColor"), dark);
}

void KSExtensionSession::receivedIcon(const json& msg) {
  const std::string url = textOf(msg, "url");
  auto it = pendingIcons.find(url);
  // Only a URL that image() asked for is accepted, and its pending mark is removed at once, so a
  // second reply for it is dropped.
  if (it == pendingIcons.end()) return;
  pendingIcons.erase(it);
  if (detached && !hasStatusItem) return;
  ImageP img;
  if (msg.contains("file") && msg["file"].is_string()) {
    img = extFileImage(msg["file"].get<std::string>(), false);
  } else if (auto bytes = extBase64(textOf(msg, "data"))) {
    img = ksImageOfBytes(*bytes);
  }
  // This also runs with a null image, when the reply had neither a usable file nor data.
  remoteImages.put(url, img);
  // The menu is rebuilt from its last frame so that it picks up the new image.
  if (hasStatusItem && menuFrame.is_object()) updateMenu(menuFrame);
  gExtUI.redraw();
}
