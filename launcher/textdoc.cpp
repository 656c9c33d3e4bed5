#include "launcher/textdoc.h"

namespace {

// Until the markdown layout plugs in: one 20-point line per source line.
struct PlainDoc : LaidDoc {
  std::vector<std::string> lines;
  std::vector<std::string> plainLines() const override { return lines; }
};

LaidDocP plainLayout(const std::string& markdown, double /*width*/, const LaidDocP&) {
  auto d = std::make_shared<PlainDoc>();
  size_t start = 0;
  while (start < markdown.size()) {
    size_t nl = markdown.find('\n', start);
    if (nl == std::string::npos) nl = markdown.size();
    d->lines.push_back(markdown.substr(start, nl - start));
    start = nl + 1;
  }
  d->height = d->lines.empty() ? 0 : 12 + 20.0 * static_cast<double>(d->lines.size());
  return d;
}

}  // namespace

LayoutFn& gLayoutText() {
  static LayoutFn fn = plainLayout;
  return fn;
}
