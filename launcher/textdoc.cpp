/*
 * Adapts a TextDoc to the LaidDoc interface, so the launcher can ask for lines, copy points and
 * hits without handling markdown types. ksMarkdownLayout lays out the text, reusing the previous
 * document if it is of this type, then copies height and anchor into the base fields. Those copies
 * are made once and do not follow later changes to the inner document.
 */
#include "launcher/textdoc.h"

#include "markdown/markdown.h"

namespace {

struct MarkdownDoc : LaidDoc {
  mutable TextDoc doc;  // hit tests start a copy button's flash

  std::vector<std::string> plainLines() const override {
    std::vector<std::string> lines;
    const std::string text = plain(doc);
    size_t start = 0;
    // A final newline adds no empty line, but inner ones are kept: "a\n\nb\n" gives "a", "" and
    // "b".
    while (start < text.size()) {
      size_t nl = text.find('\n', start);
      if (nl == std::string::npos) nl = text.size();
      lines.push_back(text.substr(start, nl - start));
      start = nl + 1;
    }
    return lines;
  }

  std::vector<std::pair<double, double>> copyPoints() const override {
    std::vector<std::pair<double, double>> out;
    for (const DocPoint& p : doc.copyPoints()) out.emplace_back(p.x, p.y);
    return out;
  }

  std::map<std::string, std::string> hitTest(double x, double y) const override {
    if (auto a = doc.hitAt(DocPoint{x, y})) return {{a->kind, a->text}};
    return {};
  }

  const TextDoc* textDoc() const override { return &doc; }
};

}  // namespace

LaidDocP ksMarkdownLayout(const std::string& markdown, double width, const LaidDocP& previous) {
  auto d = std::make_shared<MarkdownDoc>();
  // The cast gives null for a missing previous document or one from another layout, and the text
  // is then laid out afresh.
  auto* old = dynamic_cast<MarkdownDoc*>(previous.get());
  if (old && previous.use_count() == 1) {
    // Only the caller holds the previous document, and it is being replaced: its blocks move.
    d->doc = docWithMarkdown(markdown, width, std::move(old->doc));
  } else {
    d->doc = docWithMarkdown(markdown, width, old ? &old->doc : nullptr);
  }
  d->height = d->doc.height;
  d->anchor = d->doc.anchor;
  return d;
}
