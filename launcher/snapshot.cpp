// The snapshot protocol: with KS_SNAP=P, SIGUSR2 reads the script P.q, applies it, and writes
// the launcher's state as text to P.txt and, unless the script says "nopng", the panel's image to
// P.png.
#include <unicode/unistr.h>

#include <cstdlib>
#include <sstream>

#include "core/combo.h"
#include "core/config.h"
#include "core/files.h"
#include "core/module.h"
#include "core/switches.h"
#include "core/ui.h"
#include "launcher/draw/panel.h"
#include "launcher/launcher.h"
#include "platform/platform.h"

namespace {

// The case mapping runs on Unicode text, not bytes, so letters outside ASCII change too and the
// result may be longer: "straße" becomes "STRASSE".
std::string upper(const std::string& s) {
  std::string out;
  icu::UnicodeString::fromUTF8(s).toUpper().toUTF8String(out);
  return out;
}

// The test text view bound to a file: its text is the file, Return appends the query to it.
ViewP testTextView(const std::string& path) {
  auto v = std::make_shared<View>();
  v->placeholder = "Type…";
  v->hint = "text view";
  v->verb = "Send";
  v->altVerb = "Send Loudly";
  v->more = {{"⌘N", "Clear"}};
  // The view owns this closure, so a shared pointer captured here would form a cycle and the view
  // would never be freed.
  std::weak_ptr<View> weak = v;
  v->text = [path, weak]() -> Text {
    if (auto self = weak.lock()) {
      // The mere presence of the ".busy" file makes the view busy. Its trimmed content is the
      // note; a blank file leaves the view busy without one, because the old note is reset first.
      auto note = ksReadFile(path + ".busy");
      self->busy = note.has_value();
      self->busyNote.reset();
      if (note) {
        size_t b = note->find_first_not_of(" \t\r\n");
        if (b != std::string::npos) {
          self->busyNote = note->substr(b, note->find_last_not_of(" \t\r\n") - b + 1);
        }
      }
    }
    // A missing file yields no text at all, which differs from the empty text of an empty file.
    auto t = ksReadFile(path);
    return t ? Text(*t) : std::nullopt;
  };
  v->submit = [path](const std::string& text, bool alternate) {
    // The whole file is read, extended and replaced, with a missing file counting as empty:
    // submitting "hi" adds "\n\n> hi\n". The write comes before the query is cleared, so a later
    // read of the text finds the addition.
    std::string content = ksReadFile(path).value_or("");
    content += "\n\n> " + (alternate ? upper(text) : text) + "\n";
    ksWriteFileAtomic(path, content);
    uiSetQuery(std::string());
  };
  v->keys = {{"cmd+n", [path] {
                ksWriteFileAtomic(path, "");
                uiRefresh();
              }}};
  v->action = [](const std::string& name) { ksPasteboard()->setString("action " + name); };
  return v;
}

// Line breaks are stripped at both ends only, and empty items are kept: "a||b" gives "a", "" and
// "b". An empty script still gives one empty item, which applyScript relies on when it reads
// items[0].
std::vector<std::string> splitItems(std::string script) {
  while (!script.empty() && (script.front() == '\n' || script.front() == '\r')) script.erase(0, 1);
  while (!script.empty() && (script.back() == '\n' || script.back() == '\r')) script.pop_back();
  std::vector<std::string> items;
  size_t start = 0;
  for (;;) {
    size_t bar = script.find('|', start);
    items.push_back(
        script.substr(start, bar == std::string::npos ? std::string::npos : bar - start));
    if (bar == std::string::npos) break;
    start = bar + 1;
  }
  return items;
}

bool startsWith(const std::string& s, const char* prefix, std::string* rest) {
  size_t n = std::char_traits<char>::length(prefix);
  if (s.compare(0, n, prefix) != 0) return false;
  *rest = s.substr(n);
  return true;
}

}  // namespace

// The first item is the query and the others are steps run in order: "calc|down|enter" sets the
// query to "calc", moves the selection down one and activates it. Unknown steps are skipped.
// Returns whether "nopng" occurs among the items.
bool R::applyScript(const std::string& script) {
  std::vector<std::string> items = splitItems(script);
  bool nopng = false;
  for (const std::string& item : items) nopng = nopng || item == "nopng";
  // "@same" keeps the query, mode and view as they stand, so a script can carry on from the
  // previous one. Otherwise these are reset before the query is set, so that refresh() does not
  // run inside an old view.
  if (items[0] != "@same") {
    leaveFileMode();
    closeView();
    setupMode = false;
    field.setStringValue(items[0]);
    refresh();
  }
  for (size_t i = 1; i < items.size(); ++i) {
    const std::string& it = items[i];
    std::string arg;
    if (it == "down") {
      moveSel(1);
    } else if (it == "up") {
      moveSel(-1);
    } else if (it == "enter") {
      activateSelected();
    } else if (it == "cmdenter") {
      activateAlt();
    } else if (it == "esc") {
      // The selected row's key handling gets Escape first; back() runs only when rowKey() declines
      // it.
      if (!rowKey(kKeyEscape, 0)) back();
    } else if (it == "tab") {
      if (fileMode) switchProvider();
    } else if (it == "pagedown") {
      // A page is 40 short of the list height, so a strip of the previous page stays in sight.
      scrollText(kListHeight - 40);
    } else if (it == "pageup") {
      scrollText(-(kListHeight - 40));
    } else if (it == "cmdk") {
      startRecording();
    } else if (it == "refresh") {
      uiRefresh();
    } else if (startsWith(it, "q=", &arg)) {
      field.setStringValue(arg);
      refresh();
    } else if (startsWith(it, "cmd=", &arg)) {
      uiRunCommand(arg);
    } else if (startsWith(it, "key=", &arg)) {
      uint32_t key = 0, mods = 0;
      if (parseCombo(arg, key, mods)) rowKey(key, mods);
    } else if (startsWith(it, "click=", &arg)) {
      size_t comma = arg.find(',');
      // Exactly one comma is required: "click=120,40" clicks at (120, 40), while "click=1,2,3"
      // does nothing.
      if (comma != std::string::npos && arg.find(',', comma + 1) == std::string::npos) {
        clickAt(std::strtod(arg.substr(0, comma).c_str(), nullptr),
                std::strtod(arg.substr(comma + 1).c_str(), nullptr));
      }
    } else if (startsWith(it, "text=", &arg)) {
      pushView(testTextView(arg));
    }
  }
  return nopng;
}

std::string R::dumpText() {
  std::ostringstream out;
  out << "? " << field.displayText() << " [" << placeholder << "]\n";
  for (size_t i = 0; i < rows.size(); ++i) {
    const Item& it = rows[i];
    if (it.kind == kHeader) {
      out << "# " << it.title << "\n";
      continue;
    }
    // The index counts header rows too, as sel is compared with the position in rows.
    out << (static_cast<int32_t>(i) == sel ? ">" : " ") << " ";
    if (it.lhs) out << *it.lhs << " → ";
    out << it.title;
    if (it.sub && !it.sub->empty()) out << " | " << *it.sub;
    if (it.cmd && it.cmd->cid) out << " {" << *it.cmd->cid << "}";
    out << "\n";
  }
  if (view && view->text) {
    if (doc) {
      for (const std::string& line : doc->plainLines()) {
        if (!line.empty()) out << "| " << line << "\n";
      }
    }
    if (view->busy) out << "~ " << view->busyNote.value_or("") << "\n";
    if (doc) {
      for (auto [x, y] : doc->copyPoints()) {
        // Subtracting the scroll offset turns document coordinates into visible ones: y 45 at
        // offset 30 prints 15, and a point scrolled off the top prints a negative number.
        out << "⧉ " << static_cast<long long>(x) << "," << static_cast<long long>(y - off) << "\n";
      }
    }
    out << "^ " << static_cast<long long>(off) << " of "
        << static_cast<long long>(std::max(textH - kListHeight, 0.0)) << "\n";
    if (view->verb) out << "↩ " << *view->verb << "\n";
    if (view->altVerb) out << "⌘↩ " << *view->altVerb << "\n";
    for (const auto& pair : view->more) {
      if (pair.size() >= 2) out << pair[0] << " " << pair[1] << "\n";
    }
  }
  if (opened) {
    // Under the noOpen switch the open functions store their target here instead of opening it.
    // Clearing it makes each target appear in one dump only.
    out << "@ " << *opened << "\n";
    opened.reset();
  }
  if (view && view->hint) out << "= " << *view->hint << "\n";
  return out.str();
}

// The panel must be shown before the script runs, and the script must finish before the state is
// dumped. A missing script counts as an empty one, which clears the query.
void R::snapshot() {
  if (!ksSwitches().snap) return;
  const std::string prefix = *ksSwitches().snap;
  // Every event already sent to the panel (keys typed, clicks) is handled first.
  ksPlatform().panel->sync();
  if (!shown) show();
  bool nopng = applyScript(ksReadFile(prefix + ".q").value_or(""));
  ksWriteFileAtomic(prefix + ".txt", dumpText());
  if (!nopng) {
    render();
    ksWritePanelImage(*this, prefix + ".png");
  }
}
