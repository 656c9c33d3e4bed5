// The plain records everything in the launcher is made of: rows offered by modules (Cmd),
// rows the launcher shows (Item), screens modules push (View) and applications or found
// files (App). Records carry behaviour only as closures supplied by whoever built them.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/image.h"

using Text = std::optional<std::string>;  // text that may be absent

/// A row a module offers for a query.
struct Cmd {
  Text cid;           ///< command id "<module>.<rest>"; absent: no hotkey, no id in dumps
  std::string title;  ///< an absent title is shown as empty text
  Text sub;
  Text glyph;  ///< drawn when there is no image; "✦" when absent; "⌕" = magnifier
  ImageP icon;
  std::function<ImageP()> visibleIcon;  ///< asked only while the row is on screen
  bool spinning = false;
  Text type;     ///< right-hand label; "Command" when absent
  Text verb;     ///< footer label of Return; "Run Command" when absent
  Text altVerb;  ///< footer label of Ctrl/Cmd-Return; enables it
  int32_t score = 0;
  std::function<void(bool alternate)> run;
  bool fallback = false;  ///< offered under "Use “…” with…", never ranked or pinned
  std::vector<std::pair<std::string, std::function<void()>>> keys;  ///< combo text → action
};
using CmdP = std::shared_ptr<Cmd>;

/// An installed application (a desktop entry) or, with `file`, a found file.
struct App {
  std::string name;
  std::string path;
  char lname[128] = {0};  ///< lower-cased name, NUL-terminated, at most 127 bytes
  double uses = 0;
  ImageP icon;
  bool file = false;
  bool dir = false;
};
using AppP = std::shared_ptr<App>;

/// Kinds of launcher rows.
enum ItemKind : int32_t {
  kHeader = 0,
  kApplication = 1,
  kAnswer = 2,
  kNotice = 3,
  kCommand = 4,
  kFile = 5,
};

/// A row of the launcher's list.
struct Item {
  int32_t kind = kCommand;
  std::string title;
  Text sub;
  Text copy;  ///< answer: what Return copies (title when absent)
  Text glyph;
  Text lhs;     ///< answer: what was understood; notice: its heading
  Text lhsCap;  ///< caption under lhs
  AppP app;
  std::function<void()> action;  ///< built-in command rows: the controller operation
  CmdP cmd;
};

/// A screen a module pushes in place of the main list: a list view (`rows`) or a text view
/// (`text`, markdown).
struct View {
  Text title;
  Text placeholder;
  Text hint;
  std::function<std::vector<CmdP>(const std::string& query)> rows;
  std::function<void()> closed;
  std::function<void()> back;
  Text initialQuery;
  bool rawQuery = false;
  bool secure = false;
  std::function<Text()> text;
  std::function<void(const std::string& text, bool alternate)> submit;
  Text verb;
  Text altVerb;
  std::vector<std::pair<std::string, std::function<void()>>> keys;
  std::function<void(const std::string& name)> action;
  std::vector<std::vector<std::string>> more;  ///< [combo, label] pairs, drawn right to left
  bool busy = false;
  Text busyNote;
};
using ViewP = std::shared_ptr<View>;

/// A command row with those five fields set and every other field at its default.
CmdP mkCmd(Text cid, std::string title, Text sub, Text glyph, std::function<void(bool)> run);

/// A row of the given kind with those fields set and the rest absent.
Item mkItem(int32_t kind, std::string title, Text sub, Text copy, Text glyph);

/// An answer row (kind 2); callers wanting a notice set kind 3 afterwards.
Item mkAnswerItem(Text lhs, Text lhsCap, std::string title, Text sub, Text copy);

/// A command row (kind 4) for a module's Cmd.
Item cmdItem(const CmdP& cmd);

/// Fills app.lname from app.name: lower-cased, cut to at most 127 bytes on a character boundary.
void ksSetLowerName(App& app);
