// The calculator's stages and shared pieces: the expression evaluator, the number formatter,
// the unit table, time zones and exchange rates. Main thread only unless a function says so.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/model.h"
#include "core/text.h"

// ---- expressions and numbers (expr.cpp, format.cpp) ----

/// Evaluates one arithmetic expression (at most 255 bytes once "," and "_" are dropped) into
/// `out`. False on a longer text, a syntax error, an unknown name, leftover text or a NaN
/// result; infinite values pass. Works in a fixed buffer without allocating. Any thread.
bool evalExpr(std::string_view text, double& out);

/// Formats a number for an answer: at most `maxDecimals` decimals (more for small values),
/// capped at `sigDigits` significant digits when that is not 0, with "," between groups of
/// three integer digits when `grouped`. Nothing for NaN and infinities. Any thread.
std::optional<std::string> fmtNumber(int maxDecimals, int sigDigits, bool grouped, double value);

// ---- units (units.cpp) ----

/// One resolved side of a conversion: a unit row, or row −1 and a currency code.
struct Measure {
  int32_t row = -1;
  char code[4] = {0};
};

/// The unit row whose alias (exactly) or symbol (ignoring ASCII case) is the text, or −1.
int unitIndex(std::string_view text);

/// A unit row, else a currency word, symbol or code.
bool resolveMeasure(std::string_view text, Measure& out);

/// The row's symbol, or the currency code in upper case.
std::string unitSymbol(const Measure& m);

/// The display name of a unit for an amount ("Kilometers", "Mile", "Kilometers per Hour").
std::string unitName(int row, double value);

/// The conversion stage: "<amount> <unit or currency> [<connector> <unit or currency>]".
std::optional<Item> conversionAnswer(const std::string& q);

// ---- time zones (zones.cpp, clock.cpp) ----

/// The time stage: clock times in other places.
std::optional<Item> timeStage(const std::string& q);

/// "Mar 5": the month and day of the instant in the local zone.
std::string localDateText(int64_t unixSeconds);

/// Parses "3pm", "9:30", "15h", "noon", "now" (hour −1)…; `lenient` also accepts a bare hour
/// and 3–4 digit times ("1530").
bool parseClock(std::string_view text, bool lenient, int& hour, int& minute);

// ---- currency (currency.cpp) ----

/// The currency code for a currency word, symbol or known code.
bool currencyCode(std::string_view text, char code[4]);

/// Reads the rate cache into the table; a missing or malformed cache changes nothing (a
/// malformed one is reported on stderr once).
void loadRates();
/// Fills the table from the text of a rate cache; false (and the table unchanged) when the
/// text is not one. Rates that are not positive numbers are left out.
bool loadRatesText(std::string_view text);
/// True when no rates are known or the cache is older than six hours.
bool ratesStale();
/// Runs curl for fresh rates; synchronous or completing later on the main thread.
void fetchRates(bool synchronous);
/// Units of the currency per US dollar, 0 when unknown.
double rateOf(const char* code);
/// Number of rates in the table.
int ratesCount();
/// Where the rates are cached.
std::string ratesPath();
/// The English name of a currency ("US Dollar"), else its code in upper case.
std::string currencyName(const char* code);
/// The user's currency (from the locale), lower case; "usd" when the locale has none.
std::string userCurrency();
/// The currency answer row, or the pending row while no rates are known.
std::optional<Item> currencyAnswer(double amount, const char* from, const char* to,
                                   const std::string& q);
/// Forgets the table and the process's fetch state (tests).
void ksResetRates();
