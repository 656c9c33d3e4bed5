// Exchange rates: currency words and codes, the rate table and its cache, the fetch through
// curl, and the currency answer row.
#include <unicode/ucurr.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>

#include "calc/answer.h"
#include "calc/calc.h"
#include "core/config.h"
#include "core/files.h"
#include "core/json.h"
#include "core/ui.h"
#include "platform/mainloop.h"
#include "platform/process.h"

namespace {

struct Rate {
  char code[4];
  double rate;
};

Rate gRates[256];
int gRateCount = 0;
int64_t gRatesTime = 0;  // the rates' own update time, seconds since 1970
bool gFetching = false;
bool gFetchedSync = false;    // `--eval` already waited for a fetch; it starts no other
bool gFetchOnDemand = false;  // `--eval`: the first currency query fetches stale rates and waits

constexpr const char* kDefaultURL = "https://open.er-api.com/v6/latest/USD";
constexpr int64_t kMaxAge = 21600;
constexpr double kLatestTime = 1e11;  // seconds since 1970: beyond the year 5000

struct Word {
  const char* word;
  const char* code;
};

constexpr Word kWords[] = {
    {"$", "usd"},        {"dollar", "usd"},
    {"dollars", "usd"},  {"bucks", "usd"},
    {"€", "eur"},        {"euro", "eur"},
    {"euros", "eur"},    {"£", "gbp"},
    {"quid", "gbp"},     {"pound sterling", "gbp"},
    {"sterling", "gbp"}, {"¥", "jpy"},
    {"yen", "jpy"},      {"₹", "inr"},
    {"rs", "inr"},       {"rupee", "inr"},
    {"rupees", "inr"},   {"yuan", "cny"},
    {"rmb", "cny"},      {"won", "krw"},
    {"₩", "krw"},        {"franc", "chf"},
    {"francs", "chf"},   {"peso", "mxn"},
    {"pesos", "mxn"},    {"real", "brl"},
    {"reais", "brl"},    {"ruble", "rub"},
    {"rubles", "rub"},   {"₽", "rub"},
    {"baht", "thb"},     {"dirham", "aed"},
    {"dirhams", "aed"},  {"lira", "try"},
    {"₺", "try"},        {"₱", "php"},
    {"₪", "ils"},        {"c$", "cad"},
    {"a$", "aud"},       {"s$", "sgd"},
};
static_assert(sizeof kWords / sizeof kWords[0] == 40);

constexpr const char* kKnownCodes =
    "usd eur gbp inr jpy cny cad aud chf sgd hkd krw mxn brl rub nzd sek nok dkk pln try zar "
    "aed sar thb idr myr php vnd ils czk huf twd ars clp cop egp ngn pkr bdt";

std::string upper(const char* code) {
  std::string s(code);
  for (char& c : s) c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 32 : c);
  return s;
}

// Ends a fetch: a complete download replaces the cache and refreshes what is shown.
void completeFetch(int status, const std::string& tmp, const std::string& path) {
  gFetching = false;
  if (status != 0) return;
  if (std::rename(tmp.c_str(), path.c_str()) != 0) return;
  loadRates();
  uiRequery();
}

// The service address: the setting as written, or, when it names only a server
// ("http://127.0.0.1:8080"), that server's "/v6/latest/USD".
std::string rateURL() {
  std::string url = ksSetting("currency.url", kDefaultURL).value_or(kDefaultURL);
  size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  size_t slash = url.find('/', scheme + 3);
  if (slash == std::string::npos) return url + "/v6/latest/USD";
  if (slash == url.size() - 1) return url + "v6/latest/USD";
  return url;
}

}  // namespace

bool currencyCode(std::string_view text, char code[4]) {
  for (const Word& w : kWords) {
    if (text == w.word) {
      std::memcpy(code, w.code, 4);
      return true;
    }
  }
  if (text.size() != 3) return false;
  for (char c : text) {
    if (c < 'a' || c > 'z') return false;
  }
  char c[4] = {text[0], text[1], text[2], 0};
  bool known = false;
  if (gRateCount > 0) {
    known = rateOf(c) > 0;
  } else {
    for (const char* k = kKnownCodes; *k; k += k[3] ? 4 : 3) {
      if (std::memcmp(k, c, 3) == 0) {
        known = true;
        break;
      }
    }
  }
  if (known) std::memcpy(code, c, 4);
  return known;
}

std::string ratesPath() {
  return ksCacheDir() + "/kestrun-rates.json";
}

bool loadRatesText(std::string_view text) {
  auto doc = ksParseJson(text);
  if (!doc || !doc->is_object()) return false;
  auto rates = doc->find("rates");
  if (rates == doc->end() || !rates->is_object()) return false;
  gRateCount = 0;
  for (auto it = rates->begin(); it != rates->end() && gRateCount < 256; ++it) {
    const std::string& name = it.key();
    if (name.size() != 3 || !it.value().is_number()) continue;
    // A rate that is not a positive number would turn every conversion into a wrong answer.
    double v = it.value().get<double>();
    if (!(v > 0) || !std::isfinite(v)) continue;
    Rate& r = gRates[gRateCount++];
    for (int i = 0; i < 3; ++i) {
      char c = name[i];
      r.code[i] = static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
    }
    r.code[3] = 0;
    r.rate = v;
  }
  // The update time only dates the rates; one past any calendar (or not a whole number of
  // seconds that fits) reads as unknown.
  gRatesTime = 0;
  auto t = doc->find("time_last_update_unix");
  if (t != doc->end() && t->is_number()) {
    double v = t->get<double>();
    if (std::isfinite(v) && std::fabs(v) <= kLatestTime) gRatesTime = static_cast<int64_t>(v);
  }
  return true;
}

void loadRates() {
  std::string path = ratesPath();
  auto text = ksReadFile(path, kReadLimitText);
  if (!text) return;
  if (loadRatesText(*text)) return;
  // Said once per version of the file: the launcher loads on every currency keystroke.
  static FileStamp warned;
  FileStamp now = ksFileStamp(path);
  if (now == warned) return;
  warned = now;
  std::fprintf(stderr, "kestrun: %s: not an exchange-rate cache, ignored until the next fetch\n",
               path.c_str());
}

bool ratesStale() {
  if (gRateCount == 0) return true;
  return static_cast<int64_t>(std::time(nullptr)) - mtimeOf(ratesPath()) > kMaxAge;
}

void fetchRates(bool synchronous) {
  if (gFetching) return;
  auto curl = ksFindProgram("curl");
  std::string url = rateURL();
  // The address comes from the settings file; one that reads as an option is refused.
  if (!curl || url.empty() || url[0] == '-') return;
  std::string path = ratesPath();
  std::string tmp = path + ".tmp";
  ksMakeDirs(ksCacheDir());
  std::vector<std::string> argv{*curl, "-sfL", "-m", "10", "-o", tmp, url};
  gFetching = true;
  if (synchronous) {
    completeFetch(ksRun(argv, "", 15).status, tmp, path);
    return;
  }
  auto status = std::make_shared<int>(-1);
  ksBackground([argv, status] { *status = ksRun(argv, "", 15).status; },
               [status, tmp, path] { completeFetch(*status, tmp, path); });
}

double rateOf(const char* code) {
  for (int i = 0; i < gRateCount; ++i) {
    if (std::memcmp(gRates[i].code, code, 4) == 0) return gRates[i].rate;
  }
  return 0;
}

int ratesCount() {
  return gRateCount;
}

std::string currencyName(const char* code) {
  static std::map<std::string, std::string> cache;
  auto hit = cache.find(code);
  if (hit != cache.end()) return hit->second;
  std::string up = upper(code);
  UChar iso[4] = {0};
  for (int i = 0; i < 3 && up[i]; ++i) iso[i] = static_cast<UChar>(up[i]);
  UErrorCode err = U_ZERO_ERROR;
  UBool isChoice = false;
  int32_t len = 0;
  const UChar* name = ucurr_getName(iso, "en_US", UCURR_LONG_NAME, &isChoice, &len, &err);
  std::string out = up;
  // ICU hands back the code itself when it has no name for it.
  if (U_SUCCESS(err) && name && err != U_USING_DEFAULT_WARNING) {
    out.clear();
    icu::UnicodeString(name, len).toUTF8String(out);
  }
  if (out.empty()) out = up;
  cache.emplace(code, out);
  return out;
}

std::string userCurrency() {
  std::string loc;
  for (const char* var : {"LC_ALL", "LC_MONETARY", "LANG"}) {
    const char* v = std::getenv(var);
    if (v && *v) {
      loc = v;
      break;
    }
  }
  loc = loc.substr(0, loc.find_first_of(".@"));
  static std::map<std::string, std::string> cache;
  auto hit = cache.find(loc);
  if (hit != cache.end()) return hit->second;
  std::string out = "usd";
  if (!loc.empty() && loc != "C" && loc != "POSIX") {
    UChar buf[8] = {0};
    UErrorCode err = U_ZERO_ERROR;
    int32_t n = ucurr_forLocale(loc.c_str(), buf, 8, &err);
    if (U_SUCCESS(err) && n == 3) {
      out.clear();
      for (int i = 0; i < 3; ++i) {
        UChar c = buf[i];
        out += static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c);
      }
    }
  }
  cache.emplace(loc, out);
  return out;
}

std::optional<Item> currencyAnswer(double amount, const char* from, const char* to,
                                   const std::string& q) {
  if (gRateCount == 0) loadRates();
  if (ratesStale() && !gFetchedSync) {
    if (gFetchOnDemand) {
      // A command line that answers this query waits for the rates, once.
      gFetchedSync = true;
      fetchRates(true);
    } else {
      fetchRates(false);
    }
  }
  if (gRateCount == 0) {
    Item pending = mkAnswerItem(q, "Currency", "…", "Fetching exchange rates", std::nullopt);
    pending.kind = kNotice;
    return pending;
  }
  double r1 = rateOf(from), r2 = rateOf(to);
  if (r1 == 0 || r2 == 0) return std::nullopt;
  double result = r2 * (amount / r1);
  auto title = fmtNumber(2, 0, true, result);
  auto lhs = fmtNumber(2, 0, true, amount);
  if (!title || !lhs) return std::nullopt;
  return mkAnswerItem(*lhs + " " + upper(from), currencyName(from), *title + " " + upper(to),
                      currencyName(to) + "  ·  " + localDateText(gRatesTime) + " rates",
                      fmtNumber(2, 0, false, result));
}

void ksLoadRatesSync() {
  loadRates();
  gFetchOnDemand = true;
}

bool ksRatesFetching() {
  return gFetching;
}

void ksResetRates() {
  gRateCount = 0;
  gRatesTime = 0;
  gFetchedSync = false;
  gFetchOnDemand = false;
}
