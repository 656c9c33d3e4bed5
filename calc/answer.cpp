// The instant answer: the time stage, then conversions, then arithmetic.
#include "calc/answer.h"

#include <cstring>

#include "calc/calc.h"
#include "core/match.h"

namespace {

// The search resumes after the inserted text, so a replacement that contains `from` is not
// replaced again. `from` must not be empty, or the loop would never end.
void replaceAll(std::string& s, std::string_view from, std::string_view to) {
  for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size())) {
    s.replace(at, from.size(), to);
  }
}

std::string normalise(const std::string& query) {
  std::string q = ksLower(query);
  size_t b = q.find_first_not_of(" \t");
  if (b == std::string::npos) return {};
  size_t e = q.find_last_not_of(" \t");
  q = q.substr(b, e - b + 1);
  if (q.find('\xc3') != std::string::npos) {  // lead byte of both × (C3 97) and ÷ (C3 B7)
    replaceAll(q, "×", "*");
    replaceAll(q, "÷", "/");
  }
  return q;
}

std::optional<Item> arithmeticAnswer(const std::string& q) {
  // A plain number such as "42" would only be echoed, so without an operator the text needs at
  // least one letter to reach the evaluator.
  if (q.find_first_of("+-*/^%()!") == std::string::npos) {
    bool letter = false;
    for (char c : q) letter = letter || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (!letter) return std::nullopt;
  }
  double v = 0;
  if (!evalExpr(q, v)) return std::nullopt;
  auto title = fmtNumber(10, 0, true, v);
  if (!title) return std::nullopt;
  // The shown result has grouped digits, "1,234", while the last argument is the same value
  // without separators, "1234".
  return mkAnswerItem(q, "Expression", *title, "Result", fmtNumber(10, 0, false, v));
}

}  // namespace

std::optional<Item> answer(const std::string& query) {
  std::string q = normalise(query);
  if (q.empty()) return std::nullopt;
  // The first stage with an answer wins, so arithmetic sees only what the other two declined.
  if (auto a = timeStage(q)) return a;
  if (auto a = conversionAnswer(q)) return a;
  return arithmeticAnswer(q);
}
