// Using a snippet: its row, the argument forms asked one after another, and the paste.
#include <cstdio>

#include "core/ui.h"
#include "modules/snippets/snippets.h"
#include "platform/platform.h"

namespace {

// One run of the paste flow. The forms hold it; it holds no form, so a flow whose form was
// closed is freed with that form.
struct PasteFlow : std::enable_shared_from_this<PasteFlow> {
  SnipP snip;
  bool copyOnly = false;
  std::vector<std::pair<std::string, std::string>> args;
  std::map<std::string, std::string> values;

  void finish() {
    std::string text = expandSnippet(snip->body, values);
    if (PasteboardP pb = ksPasteboard()) pb->setString(text);
    if (copyOnly) {
      uiHide();
    } else {
      uiHideAndPaste();
    }
  }

  void askNext() {
    if (values.size() >= args.size()) {
      finish();
      return;
    }
    uiPush(form(values.size()));
  }

  ViewP form(size_t index) {
    auto self = shared_from_this();
    const auto& [name, def] = args[index];
    auto v = std::make_shared<View>();
    v->title = snip->name;
    v->placeholder = def.empty() ? name : name + " (" + def + ")";
    if (args.size() >= 2) {
      v->hint = std::to_string(index + 1) + " of " + std::to_string(args.size());
    }
    v->rows = [self, index](const std::string& typed) {
      const auto& [argName, argDef] = self->args[index];
      std::string value = typed.empty() ? argDef : typed;
      std::string title = value.empty() ? "Type a value for \u201C" + argName + "\u201D" : value;
      auto row = mkCmd(std::nullopt, title, argName, "\u00B6", [self, index, value](bool) {
        self->values[self->args[index].first] = value;
        self->askNext();
      });
      if (index + 1 < self->args.size()) {
        row->verb = "Next";
      } else {
        row->verb = self->copyOnly ? "Copy to Clipboard" : "Paste Snippet";
      }
      return std::vector<CmdP>{row};
    };
    return v;
  }
};

}  // namespace

void pasteSnippet(const SnipP& snip, bool copyOnly) {
  if (!snip) return;
  auto flow = std::make_shared<PasteFlow>();
  flow->snip = snip;
  flow->copyOnly = copyOnly;
  flow->args = snippetArguments(snip->body);
  if (!flow->args.empty()) uiShow();
  flow->askNext();
}

CmdP snippetRow(const SnipP& snip, int32_t score) {
  // Typing one letter can match every snippet: the row is built once per file read and only
  // its score changes. It refers to its snippet weakly, since the snippet holds the row.
  if (!snip->row) {
    std::weak_ptr<const Snip> weak = snip;
    auto row = mkCmd("snippets." + snip->name, snip->name, snip->preview, "\u00B6",
                     [weak](bool alternate) {
                       if (auto s = weak.lock()) pasteSnippet(s, alternate);
                     });
    row->type = "Snippet";
    row->verb = "Paste Snippet";
    row->altVerb = "Copy to Clipboard";
    snip->row = row;
  }
  snip->row->score = score;
  return snip->row;
}
