// The arithmetic evaluator: a recursive-descent parser over a fixed buffer. It never
// allocates, so the conversion stage may call it many times per keystroke.
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>

#include "calc/calc.h"

namespace {

struct Parser {
  const char* p;
  bool err = false;

  // Only spaces separate tokens; any other byte (a tab too) is left for the grammar to refuse.
  void skip() {
    while (*p == ' ') ++p;
  }
};

double expression(Parser& s);
double unary(Parser& s);

bool isLetter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool isDigit(char c) {
  return c >= '0' && c <= '9';
}

// The sixteen functions of one argument; -1 for an unknown name.
int functionIndex(const char* name) {
  static const char* const kNames[] = {"sqrt",  "sin",  "cos",   "tan",  "asin", "acos",
                                       "atan",  "ln",   "log",   "log2", "exp",  "abs",
                                       "floor", "ceil", "round", "cbrt"};
  for (int i = 0; i < 16; ++i) {
    if (std::strcmp(name, kNames[i]) == 0) return i;
  }
  return -1;
}

double applyFunction(int f, double x) {
  switch (f) {
    case 0:
      return std::sqrt(x);
    case 1:
      return std::sin(x);
    case 2:
      return std::cos(x);
    case 3:
      return std::tan(x);
    case 4:
      return std::asin(x);
    case 5:
      return std::acos(x);
    case 6:
      return std::atan(x);
    case 7:
      return std::log(x);
    case 8:
      return std::log10(x);
    case 9:
      return std::log2(x);
    case 10:
      return std::exp(x);
    case 11:
      return std::fabs(x);
    case 12:
      return std::floor(x);
    case 13:
      return std::ceil(x);
    case 14:
      return std::round(x);
    default:
      return std::cbrt(x);
  }
}

double primary(Parser& s) {
  s.skip();
  char c = *s.p;
  if (c == '(') {
    ++s.p;
    double v = expression(s);
    s.skip();
    if (*s.p == ')') {
      ++s.p;
    } else {
      s.err = true;
    }
    return v;
  }
  if (isDigit(c) || c == '.') {
    char* end = nullptr;
    double v = std::strtod(s.p, &end);
    if (end == s.p) {
      s.err = true;
      return 0;
    }
    s.p = end;
    return v;
  }
  if (isLetter(c)) {
    char name[16];
    int n = 0;
    while (n < 15 && isLetter(s.p[n])) {
      name[n] = s.p[n];
      ++n;
    }
    name[n] = 0;
    s.p += n;
    // "log2" is the one name with a digit: taken when the 2 stands alone ("log2 8",
    // "log2(8)"), while "log20" stays the logarithm of 20.
    if (std::strcmp(name, "log") == 0 && *s.p == '2' && !isDigit(s.p[1]) && s.p[1] != '.') {
      std::strcpy(name, "log2");
      ++s.p;
    }
    if (std::strcmp(name, "pi") == 0) return std::numbers::pi;
    if (std::strcmp(name, "e") == 0) return std::numbers::e;
    if (std::strcmp(name, "tau") == 0) return 2 * std::numbers::pi;
    int f = functionIndex(name);
    if (f < 0) {
      s.err = true;
      return 0;
    }
    return applyFunction(f, unary(s));
  }
  s.err = true;
  return 0;
}

// A primary, its postfix operators ("!", "%", "% of") and an optional power.
double postfixAndPower(Parser& s) {
  double x = primary(s);
  for (;;) {
    s.skip();
    if (*s.p == '!') {
      ++s.p;
      x = std::tgamma(x + 1);
      continue;
    }
    if (*s.p == '%') {
      ++s.p;
      x /= 100;
      const char* save = s.p;
      s.skip();
      if (s.p[0] == 'o' && s.p[1] == 'f' && (s.p[2] == ' ' || s.p[2] == '(')) {
        s.p += 2;
        return x * unary(s);
      }
      s.p = save;
      continue;
    }
    break;
  }
  s.skip();
  if (*s.p == '^') {
    ++s.p;
    return std::pow(x, unary(s));
  }
  if (s.p[0] == '*' && s.p[1] == '*') {
    s.p += 2;
    return std::pow(x, unary(s));
  }
  return x;
}

double unary(Parser& s) {
  s.skip();
  while (*s.p == '+') {
    ++s.p;
    s.skip();
  }
  if (*s.p == '-') {
    ++s.p;
    return -unary(s);
  }
  return postfixAndPower(s);
}

double term(Parser& s) {
  double v = unary(s);
  while (!s.err) {
    s.skip();
    if (s.p[0] == '*' && s.p[1] != '*') {
      ++s.p;
      v *= unary(s);
    } else if (*s.p == '/') {
      ++s.p;
      v /= unary(s);
    } else if (*s.p == '(') {
      v *= unary(s);
    } else {
      break;
    }
  }
  return v;
}

double expression(Parser& s) {
  double v = term(s);
  while (!s.err) {
    s.skip();
    if (*s.p == '+') {
      ++s.p;
      v += term(s);
    } else if (*s.p == '-') {
      ++s.p;
      v -= term(s);
    } else {
      break;
    }
  }
  return v;
}

}  // namespace

bool evalExpr(std::string_view text, double& out) {
  char buf[256];
  size_t n = 0;
  for (char c : text) {
    if (c == ',' || c == '_') continue;
    // An expression cut short could still parse, to a wrong number: a text too long for the
    // buffer, or one with a NUL inside, is no answer.
    if (c == 0 || n == 255) return false;
    buf[n++] = c;
  }
  while (n > 0 && buf[n - 1] == ' ') --n;
  if (n == 0) return false;
  buf[n] = 0;
  Parser s{buf};
  double v = expression(s);
  s.skip();
  if (s.err || *s.p != 0 || std::isnan(v)) return false;
  out = v;
  return true;
}
