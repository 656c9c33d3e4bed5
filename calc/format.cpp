// The one number formatter of every calculator answer.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "calc/calc.h"

// Turns a finite double into display text, letting the magnitude pick the number of decimals,
// stripping trailing zeros and grouping the integer digits on request, while NaN and infinity give
// nullopt, which conversionAnswer and currencyAnswer pass on as no answer.
std::optional<std::string> fmtNumber(int maxDecimals, int sigDigits, bool grouped, double value) {
  if (std::isnan(value) || std::isinf(value)) return std::nullopt;
  char buf[512];
  int decimals = maxDecimals;
  double mag = std::fabs(value);
  if (value != 0) {
    if (mag >= 1e15 || mag < 1e-9) {
      std::snprintf(buf, sizeof buf, "%.6g", value);
      return std::string(buf);
    }
    // Small values keep about three significant digits.
    if (mag < 1)
      decimals = std::max(maxDecimals, 3 - static_cast<int>(std::floor(std::log10(mag))));
  }
  if (sigDigits != 0 && mag >= 1) {
    // With sigDigits 8 and 12345.678, e is 7 - 4 = 3 decimals; a negative e becomes 0, so integer
    // digits are kept.
    int e = sigDigits - 1 - static_cast<int>(std::floor(std::log10(mag)));
    if (e < decimals) decimals = std::max(e, 0);
  }
  std::snprintf(buf, sizeof buf, "%.*f", std::min(decimals, 12), value);
  std::string s(buf);
  size_t dot = s.find('.');
  // Money keeps its two decimals ("100.00"), but not below one ("0.5").
  bool keepZeros = maxDecimals == 2 && mag >= 1;
  if (dot != std::string::npos && !keepZeros) {
    size_t end = s.size();
    while (end > dot + 1 && s[end - 1] == '0') --end;
    if (end == dot + 1) end = dot;
    s.resize(end);
  }
  // Negative zero prints as "-0.0000" and loses its zeros above, leaving a bare sign to drop.
  if (s == "-0") s = "0";
  if (!grouped) return s;
  size_t start = s[0] == '-' ? 1 : 0;
  size_t intEnd = s.find('.');
  if (intEnd == std::string::npos) intEnd = s.size();
  std::string out(s, 0, start);
  size_t digits = intEnd - start;
  for (size_t i = 0; i < digits; ++i) {
    if (i > 0 && (digits - i) % 3 == 0) out += ',';
    out += s[start + i];
  }
  out.append(s, intEnd, std::string::npos);
  return out;
}
