// What the launcher needs of a laid-out markdown document in a text view: its height, its
// anchor, its plain-text lines for the snapshot, its copy points, what lies at a point, and
// the document itself for drawing. The controller's layout (R::layoutText) is the markdown
// layout; tests may plug in another.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct TextDoc;

struct LaidDoc {
  virtual ~LaidDoc() = default;
  double height = 0;
  double anchor = -1;  ///< a position ≥ 0 the view scrolls to, or −1
  /// Lines of the document's plain-text form.
  virtual std::vector<std::string> plainLines() const = 0;
  /// Copy points (x, y) in document coordinates.
  virtual std::vector<std::pair<double, double>> copyPoints() const { return {}; }
  /// What lies at (x, y) in document coordinates: one of "url", "open", "copy", "copyfile",
  /// "action" with its value, or nothing. A hit on a copy button starts its check-mark flash.
  virtual std::map<std::string, std::string> hitTest(double /*x*/, double /*y*/) const {
    return {};
  }
  /// The markdown document for drawing; nothing for layouts that draw nothing.
  virtual const TextDoc* textDoc() const { return nullptr; }
};
using LaidDocP = std::shared_ptr<LaidDoc>;

/// Lays markdown out for a width, reusing what it can of the previous document.
using LayoutFn =
    std::function<LaidDocP(const std::string& markdown, double width, const LaidDocP& previous)>;

/// The markdown layout: a LaidDoc over a TextDoc (docWithMarkdown), reusing the unchanged
/// blocks of the previous document when it is one of its own (and taking them out of it when
/// nothing but the caller's reference holds it).
LaidDocP ksMarkdownLayout(const std::string& markdown, double width, const LaidDocP& previous);
