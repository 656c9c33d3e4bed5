// The unit table and the conversion stage ("10 km", "5 ft in cm", "$20 to eur").
#include <algorithm>
#include <cmath>
#include <cstring>
#include <unordered_map>

#include "calc/calc.h"
#include "core/text.h"

namespace {

// Converts typed amounts between units and hands currency pairs to currencyAnswer.
// conversionAnswer splits the query at a connector, amountAndSource separates the amount from its
// measure, and resolveMeasure tries the unit table before the currency words. A Measure holds
// either a row of kUnits or, with row -1, a currency code, and the two kinds never convert into
// each other. Units of one category share a base unit, so a conversion goes into that base and out
// again. The lookup maps are built on the first call and only read afterwards.
struct UnitDef {
  const char* aliases;  // lower case, separated by '|'
  const char* symbol;
  // The target when the query names none. It is looked up through unitIndex, so it has to be an
  // alias or a symbol of some row, and of the same category, or the query gets no answer.
  const char* fallback;
  int32_t category;
  // value * factor + offset is the amount in the category's base unit, such as metre, kilogram,
  // kelvin or byte. A factor of zero would break the division in conversionAnswer.
  double factor;
  double offset;
};

// The order decides ties between aliases and symbols.
constexpr UnitDef kUnits[] = {
    {"mm|millimeter|millimeters|millimetre|millimetres", "mm", "in", 1, 0.001, 0},
    {"cm|centimeter|centimeters|centimetre|centimetres", "cm", "in", 1, 0.01, 0},
    {"m|meter|meters|metre|metres", "m", "ft", 1, 1, 0},
    {"km|kms|kilometer|kilometers|kilometre|kilometres", "km", "mi", 1, 1000, 0},
    {"um|µm|micron|microns|micrometer|micrometers", "µm", "mm", 1, 1e-06, 0},
    {"nm|nanometer|nanometers", "nm", "µm", 1, 1e-09, 0},
    {"in|inch|inches|\"", "in", "cm", 1, 0.0254, 0},
    {"ft|foot|feet|'", "ft", "m", 1, 0.3048, 0},
    {"yd|yard|yards", "yd", "m", 1, 0.9144, 0},
    {"mi|mile|miles", "mi", "km", 1, 1609.344, 0},
    {"nmi|nautical mile|nautical miles", "nmi", "km", 1, 1852, 0},
    {"ly|light year|light years|lightyear|lightyears", "ly", "km", 1, 9460730472580800, 0},
    {"mg|milligram|milligrams", "mg", "g", 2, 1e-06, 0},
    {"g|gram|grams|gm|gms", "g", "oz", 2, 0.001, 0},
    {"kg|kgs|kilo|kilos|kilogram|kilograms", "kg", "lb", 2, 1, 0},
    {"t|tonne|tonnes|metric ton|metric tons", "t", "lb", 2, 1000, 0},
    {"oz|ounce|ounces", "oz", "g", 2, 0.028349523125, 0},
    {"lb|lbs|pound|pounds", "lb", "kg", 2, 0.45359237, 0},
    {"st|stone|stones", "st", "kg", 2, 6.35029318, 0},
    {"ton|tons|short ton|short tons", "ton", "t", 2, 907.18474, 0},
    {"c|°c|celsius|degc|deg c", "°C", "°F", 3, 1, 273.15},
    {"f|°f|fahrenheit|degf|deg f", "°F", "°C", 3, 5.0 / 9.0, 273.15 - 32.0 * 5.0 / 9.0},
    {"k|kelvin", "K", "°C", 3, 1, 0},
    {"ml|milliliter|milliliters|millilitre|millilitres", "ml", "fl oz", 4, 0.001, 0},
    {"cl|centiliter|centiliters", "cl", "ml", 4, 0.01, 0},
    {"dl|deciliter|deciliters", "dl", "ml", 4, 0.1, 0},
    {"l|liter|liters|litre|litres", "l", "gal", 4, 1, 0},
    {"m3|cubic meter|cubic meters|cubic metre", "m³", "l", 4, 1000, 0},
    {"gal|gallon|gallons", "gal", "l", 4, 3.785411784, 0},
    {"qt|quart|quarts", "qt", "l", 4, 0.946352946, 0},
    {"pt|pint|pints", "pt", "ml", 4, 0.473176473, 0},
    {"cup|cups", "cup", "ml", 4, 0.2365882365, 0},
    {"floz|fl oz|fluid ounce|fluid ounces", "fl oz", "ml", 4, 0.0295735295625, 0},
    {"tbsp|tablespoon|tablespoons", "tbsp", "ml", 4, 0.01478676478125, 0},
    {"tsp|teaspoon|teaspoons", "tsp", "ml", 4, 0.00492892159375, 0},
    {"m2|sqm|sq m|square meter|square meters|square metre|square metres", "m²", "ft²", 5, 1, 0},
    {"km2|sq km|square kilometer|square kilometers", "km²", "mi²", 5, 1000000, 0},
    {"cm2|sq cm|square centimeter|square centimeters", "cm²", "in²", 5, 0.0001, 0},
    {"ft2|sqft|sq ft|square foot|square feet", "ft²", "m²", 5, 0.09290304, 0},
    {"in2|sq in|square inch|square inches", "in²", "cm²", 5, 0.00064516, 0},
    {"yd2|sq yd|square yard|square yards", "yd²", "m²", 5, 0.83612736, 0},
    {"mi2|sq mi|square mile|square miles", "mi²", "km²", 5, 2589988.110336, 0},
    {"ac|acre|acres", "acre", "ha", 5, 4046.8564224, 0},
    {"ha|hectare|hectares", "ha", "acre", 5, 10000, 0},
    {"bit|bits", "bit", "B", 6, 0.125, 0},
    {"b|byte|bytes", "B", "bit", 6, 1, 0},
    {"kb|kilobyte|kilobytes", "KB", "KiB", 6, 1000, 0},
    {"mb|megabyte|megabytes", "MB", "MiB", 6, 1000000, 0},
    {"gb|gigabyte|gigabytes", "GB", "GiB", 6, 1000000000, 0},
    {"tb|terabyte|terabytes", "TB", "TiB", 6, 1000000000000, 0},
    {"pb|petabyte|petabytes", "PB", "TB", 6, 1000000000000000, 0},
    {"kib|kibibyte|kibibytes", "KiB", "KB", 6, 1024, 0},
    {"mib|mebibyte|mebibytes", "MiB", "MB", 6, 1048576, 0},
    {"gib|gibibyte|gibibytes", "GiB", "GB", 6, 1073741824, 0},
    {"tib|tebibyte|tebibytes", "TiB", "TB", 6, 1099511627776, 0},
    {"ns|nanosecond|nanoseconds", "ns", "ms", 7, 1e-09, 0},
    {"ms|millisecond|milliseconds", "ms", "s", 7, 0.001, 0},
    {"s|sec|secs|second|seconds", "s", "min", 7, 1, 0},
    {"min|mins|minute|minutes", "min", "h", 7, 60, 0},
    {"h|hr|hrs|hour|hours", "h", "min", 7, 3600, 0},
    {"d|day|days", "days", "h", 7, 86400, 0},
    {"wk|wks|week|weeks", "weeks", "days", 7, 604800, 0},
    {"mo|month|months", "months", "days", 7, 2629746, 0},
    {"yr|yrs|year|years", "years", "days", 7, 31556952, 0},
    {"m/s|mps|meters per second", "m/s", "km/h", 8, 1, 0},
    {"km/h|kmh|kph|kmph|kilometers per hour", "km/h", "mph", 8, 1 / 3.6, 0},
    {"mph|mi/h|miles per hour", "mph", "km/h", 8, 0.44704, 0},
    {"kn|kt|knot|knots", "kn", "km/h", 8, 1852.0 / 3600.0, 0},
    {"ft/s|fps|feet per second", "ft/s", "m/s", 8, 0.3048, 0},
    {"deg|degree|degrees|°", "°", "rad", 9, 1, 0},
    {"rad|radian|radians", "rad", "°", 9, 180 / 3.14159265358979323846, 0},
    {"pa|pascal|pascals", "Pa", "psi", 10, 1, 0},
    {"kpa|kilopascal|kilopascals", "kPa", "psi", 10, 1000, 0},
    {"bar|bars", "bar", "psi", 10, 100000, 0},
    {"psi", "psi", "bar", 10, 6894.757293168, 0},
    {"atm|atmosphere|atmospheres", "atm", "kPa", 10, 101325, 0},
    {"j|joule|joules", "J", "cal", 11, 1, 0},
    {"kj|kilojoule|kilojoules", "kJ", "kcal", 11, 1000, 0},
    {"cal|calorie|calories", "cal", "J", 11, 4.184, 0},
    {"kcal|kilocalorie|kilocalories", "kcal", "kJ", 11, 4184, 0},
    {"wh|watt hour|watt hours", "Wh", "kJ", 11, 3600, 0},
    {"kwh|kilowatt hour|kilowatt hours", "kWh", "MJ", 11, 3600000, 0},
    {"mj|megajoule|megajoules", "MJ", "kWh", 11, 1000000, 0},
};
constexpr int kUnitCount = sizeof kUnits / sizeof kUnits[0];
static_assert(kUnitCount == 83);

// Calls fn(alias) for each alias of the row until it returns true.
template <class F>
bool eachAlias(const UnitDef& u, F fn) {
  std::string_view all(u.aliases);
  while (true) {
    size_t bar = all.find('|');
    if (fn(all.substr(0, bar))) return true;
    if (bar == std::string_view::npos) return false;
    all.remove_prefix(bar + 1);
  }
}

// The amount and the source measure of the left part of a conversion.
bool amountAndSource(std::string_view left, double& amount, Measure& source) {
  // Signs written ahead of the amount. Each has to be a word of currencyCode as well, or the test
  // below can't succeed for it.
  static const char* const kSymbols[] = {"c$", "a$", "s$",  "$", "€", "£", "¥",
                                         "₹",  "₩",  "₽", "₺", "₱", "₪"};
  for (const char* sym : kSymbols) {
    if (!left.starts_with(sym)) continue;
    if (evalExpr(left.substr(std::strlen(sym)), amount) && currencyCode(sym, source.code)) {
      source.row = -1;
      return true;
    }
  }
  // At least one byte is left for the measure, and the amount gets at most 255 bytes, as many as
  // evalExpr's buffer can take.
  size_t limit = std::min<size_t>(left.size(), 256);
  // The amount grows from the left until both halves hold: for "10 km" the split "1" and "0 km"
  // fails on the measure, then "10" and "km" gives 10 kilometres. The longest possible measure
  // text is therefore tried first.
  for (size_t n = 1; n < limit; ++n) {
    std::string_view rest = left.substr(n);
    while (!rest.empty() && rest.front() == ' ') rest.remove_prefix(1);
    if (rest.empty()) return false;
    Measure m;
    if (resolveMeasure(rest, m) && evalExpr(left.substr(0, n), amount)) {
      source = m;
      return true;
    }
  }
  return false;
}

}  // namespace

// Returns the row of a unit, or -1. Aliases match exactly, symbols with ASCII case folded: "km"
// hits an alias, "°C" misses the aliases and is found as the symbol "°c", and "Miles" finds
// nothing.
int unitIndex(std::string_view text) {
  // The table scanned once into maps that keep the first row for every alias and symbol,
  // so that a lookup on every keystroke is a hash probe rather than a walk over 83 rows.
  struct Index {
    // The views point into the string literals of kUnits, which last for the whole run; symbols
    // need owned strings because their keys are lowered copies.
    std::unordered_map<std::string_view, int> aliases;
    std::unordered_map<std::string, int> symbols;  // ASCII lower case
    size_t longest = 0;
  };
  static const Index index = [] {
    Index ix;
    for (int i = 0; i < kUnitCount; ++i) {
      eachAlias(kUnits[i], [&](std::string_view a) {
        ix.aliases.emplace(a, i);
        ix.longest = std::max(ix.longest, a.size());
        return false;
      });
    }
    for (int i = 0; i < kUnitCount; ++i) {
      std::string sym(kUnits[i].symbol);
      for (char& c : sym) c = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      ix.symbols.emplace(sym, i);
      ix.longest = std::max(ix.longest, sym.size());
    }
    return ix;
  }();
  // The 64 guards the buffer below even if a longer alias is added to the table; the other bound
  // skips hashing text that can't match.
  if (text.empty() || text.size() > index.longest || text.size() > 64) return -1;
  if (auto it = index.aliases.find(text); it != index.aliases.end()) return it->second;
  char lower[64];
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    lower[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
  }
  // lower has no terminator, so the length has to be passed.
  if (auto it = index.symbols.find(std::string(lower, text.size())); it != index.symbols.end()) {
    return it->second;
  }
  return -1;
}

// Units win over currencies, so "pound" is a weight while "quid" goes on to currencyCode. On
// false, out is unchanged.
bool resolveMeasure(std::string_view text, Measure& out) {
  int row = unitIndex(text);
  if (row >= 0) {
    out.row = row;
    out.code[0] = 0;
    return true;
  }
  if (currencyCode(text, out.code)) {
    out.row = -1;
    return true;
  }
  return false;
}

std::string unitSymbol(const Measure& m) {
  if (m.row >= 0) return kUnits[m.row].symbol;
  std::string s(m.code);
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// Takes the longest alias as the name, the first one among equals, so the kilometre row gives
// "kilometers" and not "kilometres". row has to be a valid index; a currency's -1 is not checked
// for.
std::string unitName(int row, double value) {
  const UnitDef& u = kUnits[row];
  std::string_view longest;
  eachAlias(u, [&](std::string_view a) {
    if (a.size() > longest.size()) longest = a;
    return false;
  });
  std::string name(longest);
  if (std::fabs(value) == 1 && name.size() > 1 && name.back() == 's') {
    std::string_view singular(longest.substr(0, longest.size() - 1));
    // The s goes only if the shorter word is an alias too: 1 km becomes "Kilometer", but 1 °C
    // stays "Celsius" since "celsiu" isn't in its row.
    if (eachAlias(u, [&](std::string_view a) { return a == singular; })) name.pop_back();
  }
  if (name.size() <= 2) return u.symbol;
  bool wordStart = true;
  for (char& c : name) {
    if (c == ' ') {
      wordStart = true;
      continue;
    }
    if (wordStart && c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    if (!wordStart && c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    wordStart = false;
  }
  // "Meters Per Second" becomes "Meters per Second". The search can restart at the same place,
  // because the lowered p no longer matches.
  for (size_t at = name.find(" Per "); at != std::string::npos; at = name.find(" Per ", at)) {
    name[at + 1] = 'p';
  }
  return name;
}

std::optional<Item> conversionAnswer(const std::string& q) {
  static const char* const kConnectors[] = {" to ", " -> ", " → ", " as ", " in ", " into ", " = "};
  std::string_view left(q), right;
  bool hasRight = false;
  // The first connector in list order that occurs decides the split, and no other is tried after
  // it. rfind takes its last occurrence, so "5 in in cm" splits into "5 in" and "cm".
  for (const char* c : kConnectors) {
    size_t at = q.rfind(c);
    if (at == std::string::npos) continue;
    left = std::string_view(q).substr(0, at);
    right = ksTrim(std::string_view(q).substr(at + std::strlen(c)));
    hasRight = true;
    break;
  }
  left = ksTrim(left);
  double amount = 0;
  Measure source, target;
  if (!amountAndSource(left, amount, source)) return std::nullopt;
  if (hasRight) {
    if (!resolveMeasure(right, target)) return std::nullopt;
  } else if (source.row < 0) {
    std::string mine = userCurrency();
    // A conversion into the same currency would say nothing, so usd stands in, or eur when the
    // source is usd itself.
    if (mine == source.code) mine = mine == "usd" ? "eur" : "usd";
    std::memcpy(target.code, mine.c_str(), 4);
    target.row = -1;
  } else {
    target.row = unitIndex(kUnits[source.row].fallback);
  }
  // A currency against a unit has no rate. This also stops a fallback that unitIndex didn't find
  // before -1 is used as an index.
  if ((source.row < 0) != (target.row < 0)) return std::nullopt;
  if (source.row < 0) return currencyAnswer(amount, source.code, target.code, q);
  const UnitDef& from = kUnits[source.row];
  const UnitDef& to = kUnits[target.row];
  if (from.category != to.category) return std::nullopt;
  // Into the base unit, then out of it: 100 °C to °F is (100 + 273.15 - 255.372) / (5/9) = 212.
  double result = (amount * from.factor + from.offset - to.offset) / to.factor;
  auto title = fmtNumber(4, 8, true, result);
  auto lhs = fmtNumber(6, 0, true, amount);
  if (!title || !lhs) return std::nullopt;
  return mkAnswerItem(*lhs + " " + unitSymbol(source), unitName(source.row, amount),
                      *title + " " + unitSymbol(target), unitName(target.row, result),
                      fmtNumber(4, 8, false, result));
}
