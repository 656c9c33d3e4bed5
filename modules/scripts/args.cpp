// Collecting a script's argument values one view at a time (text, hidden text or a choice
// from a list) and the confirmation view that guards scripts asking for one.
#include <charconv>
#include <cmath>

#include "core/config.h"
#include "core/match.h"
#include "core/text.h"
#include "modules/scripts/scripts.h"

namespace {

// The Return that opened the confirmation view, if the key repeats, must not confirm it.
constexpr uint64_t kConfirmGuardNs = 299'999'999;

// Whole doubles lose their fraction, so 3.0 gives "3", while 0.1 gives "0.1", the shortest text
// that reads back as the same number.
std::string numberText(const nlohmann::json& j) {
  if (j.is_number_integer()) return j.dump();
  double d = j.get<double>();
  // Below 1e15 a double holds whole numbers exactly and the cast to long long cannot overflow.
  // Larger values take the path below, where 1e15 becomes "1e+15".
  if (std::isfinite(d) && d == std::floor(d) && std::fabs(d) < 1e15) {
    return std::to_string(static_cast<long long>(d));
  }
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, d);
  return std::string(buf, r.ptr);
}

// Both strings must already be lower-cased.
bool containsIgnoringCase(const std::string& lowerHay, const std::string& lowerNeedle) {
  return lowerHay.find(lowerNeedle) != std::string::npos;
}

}  // namespace

// Numbers are accepted as well as strings, so a value written as 5 arrives as "5". Booleans, null,
// arrays and objects give the empty string.
std::string argText(const nlohmann::json& desc, const char* key) {
  if (!desc.is_object()) return "";
  auto it = desc.find(key);
  if (it == desc.end()) return "";
  if (it->is_string()) return it->get<std::string>();
  if (it->is_number()) return numberText(*it);
  return "";
}

bool argOptional(const nlohmann::json& desc) {
  if (!desc.is_object()) return false;
  auto it = desc.find("optional");
  if (it == desc.end()) return false;
  if (it->is_boolean()) return it->get<bool>();
  if (it->is_number()) return it->get<double>() != 0;
  if (it->is_string()) {
    const std::string& s = it->get_ref<const std::string&>();
    size_t i = s.find_first_not_of(" \t\n\r\v\f");
    if (i == std::string::npos) return false;
    // The first character after white space decides alone: " yes", "True" and "1" are true, "no"
    // and "0" are false.
    char c = s[i];
    return c == 'Y' || c == 'y' || c == 'T' || c == 't' || (c >= '1' && c <= '9');
  }
  return false;
}

ScriptArg scriptArg(const nlohmann::json& desc, size_t index) {
  ScriptArg a;
  a.type = ksLower(argText(desc, "type"));
  a.placeholder = argText(desc, "placeholder");
  if (a.placeholder.empty()) a.placeholder = "Argument " + std::to_string(index + 1);
  a.optional = argOptional(desc);
  if (desc.is_object()) {
    // This points into desc, so desc must outlive the ScriptArg wherever data is read.
    if (auto it = desc.find("data"); it != desc.end()) a.data = &*it;
  }
  return a;
}

// The number of values collected so far is the index of the next argument. With two arguments, {}
// shows "Argument 1 of 2", {"x"} shows "Argument 2 of 2", and {"x","y"} goes on to
// confirmScript(). A script without arguments gets there at once.
void collectArgs(const ScriptP& s, std::vector<std::string> values) {
  const auto& args = scriptArgs(*s);
  if (values.size() >= args.size()) {
    confirmScript(s, std::move(values));
    return;
  }
  const size_t n = values.size(), total = args.size();
  const ScriptArg a = scriptArg(args[n], n);
  // "Run Script" appears only when this choice really starts the script: it is the last argument
  // and no confirmation follows.
  const std::string verb = n + 1 < total || scriptNeedsConfirmation(*s) ? "Continue" : "Run Script";
  const std::string glyph = scriptGlyph(*s);

  auto v = std::make_shared<View>();
  v->title = scriptTitle(*s);
  v->placeholder = a.placeholder + (a.optional ? " (optional)" : "");
  v->secure = a.type == "password";
  v->hint = total == 1 ? std::string("Argument")
                       : "Argument " + std::to_string(n + 1) + " of " + std::to_string(total);
  // Works on a copy of the values, so going back and choosing again extends the same earlier list
  // rather than one that already has an answer added.
  auto choose = [s, values](const std::string& value) {
    auto next = values;
    next.push_back(value);
    collectArgs(s, std::move(next));
  };

  if (a.type == "dropdown") {
    std::vector<CmdP> rows;
    std::vector<std::string> lowered;
    // Keeps rows and lowered the same length and in the same order, since the filter below uses
    // one index for both.
    auto add = [&](const std::string& title, const std::string& value, const std::string& g) {
      CmdP c =
          mkCmd(std::nullopt, title, std::nullopt, g, [choose, value](bool) { choose(value); });
      c->type = "Choice";
      c->verb = verb;
      rows.push_back(c);
      lowered.push_back(ksLower(title));
    };
    if (a.data && a.data->is_array()) {
      for (const auto& entry : *a.data) {
        if (!entry.is_object()) continue;
        std::string value = argText(entry, "value");
        std::string title = argText(entry, "title");
        add(title.empty() ? value : title, value, glyph);
      }
    }
    // Passes an empty string instead of skipping the argument, which keeps the later values in
    // their positions.
    if (a.optional) add("None", "", "–");
    v->rows = [rows, lowered](const std::string& q) {
      if (q.empty()) return rows;
      std::string lq = ksLower(q);
      std::vector<CmdP> out;
      for (size_t i = 0; i < rows.size(); ++i) {
        if (containsIgnoringCase(lowered[i], lq)) out.push_back(rows[i]);
      }
      return out;
    };
  } else {
    // The view owns this callback, so a strong pointer back to the view would form a cycle and
    // neither would be freed.
    std::weak_ptr<View> weak = v;
    v->rows = [a, verb, glyph, choose, weak](const std::string& q) {
      std::string title;
      if (!q.empty()) {
        if (a.type == "password") {
          // The row shows bullets in place of the hidden text, at most 24 of them, so 30 typed
          // characters still show 24. The real text is what choose() receives.
          for (size_t i = 0, k = std::min<size_t>(ksUtf16Length(q), 24); i < k; ++i) title += "•";
        } else {
          title = q;
        }
      } else {
        title = a.optional ? "Leave empty" : "Type the " + a.placeholder;
      }
      CmdP c = mkCmd(std::nullopt, title, a.placeholder, glyph, [a, q, choose, weak](bool) {
        // Empty text is accepted only for an optional argument; otherwise the view stays open and
        // its hint names what is required.
        if (!q.empty() || a.optional) {
          choose(q);
          return;
        }
        if (auto view = weak.lock()) view->hint = a.placeholder + " is required";
        gScriptsUI.refresh();
      });
      c->type = "Argument";
      c->verb = verb;
      return std::vector<CmdP>{c};
    };
  }
  gScriptsUI.push(v);
}

void confirmScript(const ScriptP& s, std::vector<std::string> values) {
  if (!scriptNeedsConfirmation(*s)) {
    startScript(s, std::move(values));
    return;
  }
  // Taken as the view is built; the row compares against it when Return arrives.
  const uint64_t t0 = gScriptsUI.now();
  const std::string title = scriptTitle(*s);
  const std::string& pkg = metaValue(*s, "packageName");
  auto v = std::make_shared<View>();
  v->title = title + "?";
  v->placeholder = "↩ to confirm, esc to cancel";
  v->hint = "↩ Run " + title + "   esc Cancel";
  CmdP row = mkCmd(std::nullopt, title, pkg.empty() ? "Script Command" : pkg, scriptGlyph(*s),
                   [s, values, t0](bool) {
                     // A Return that comes too early is ignored and the view stays open, so a
                     // later press still works. The comparison is strict: 299,999,999 ns is
                     // refused and 300,000,000 ns runs the script.
                     if (gScriptsUI.now() - t0 > kConfirmGuardNs) startScript(s, values);
                   });
  row->type = "Script";
  row->verb = "Run Script";
  // The same row answers every query, so typing in this view does not filter it away.
  v->rows = [row](const std::string&) { return std::vector<CmdP>{row}; };
  gScriptsUI.push(v);
}
