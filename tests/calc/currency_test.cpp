/*
 * Checks currency answers from the query down to the rate table, the cache file and the download
 * that fills them. The table, the settings and the requery hook are global to the process, so the
 * fixture resets them around each test. A test either writes a cache file, starts a one-shot
 * loopback server, or does both, and then asks for an answer. An answer given without fresh rates
 * starts a download in the background; settle() runs the main queue until that has ended, and only
 * then may the new table, the cache file and the refresh count be checked.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utime.h>

#include <atomic>
#include <ctime>
#include <string>
#include <thread>

#include "calc/calc.h"
#include "calc_test_util.h"
#include "core/config.h"
#include "core/files.h"
#include "core/ui.h"
#include "harness/sandbox.h"
#include "platform/mainloop.h"

namespace {

// Each rate is the amount of that currency for one USD, so converting divides by the source rate
// and multiplies by the target's. QQQ is a code without a name of its own, which shows the
// fallback to the bare code. The time falls on the day shown as "Mar 5" in UTC.
const char* kRates =
    R"({"result":"success","time_last_update_unix":1772712000,)"
    R"("rates":{"USD":1,"EUR":0.9,"GBP":0.8,"JPY":150,"INR":83,"CAD":1.25,"QQQ":2}})";

// A one-shot HTTP server on a loopback port standing in for the rate service.
class RateServer {
 public:
  RateServer(int status, std::string body) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The port stays zero, so the kernel picks a free one, and getsockname() reads back which. The
    // socket is listening before the thread starts, so a client that comes early waits in the
    // queue instead of being refused.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    listen(fd_, 4);
    socklen_t len = sizeof a;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    // Serves a single connection and ends. A test that expects one download therefore cannot get a
    // second answer from the same server.
    thread_ = std::thread([this, status, body = std::move(body)] {
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string req;
      char buf[4096];
      // A request may arrive in several pieces; the blank line marks the end of its headers, and a
      // GET has no body to wait for.
      while (req.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        req.append(buf, static_cast<size_t>(n));
      }
      request_ = req;
      std::string resp =
          "HTTP/1.1 " + std::to_string(status) +
          " X\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
          "\r\nConnection: close\r\n\r\n" + body;
      ssize_t w = write(c, resp.data(), resp.size());
      (void)w;
      close(c);
      // Set last: request_ is a plain string, and this atomic store is what makes it readable from
      // the test's thread.
      done_ = true;
    });
  }
  ~RateServer() {
    // Wakes the thread if it still waits in accept(), which then fails and lets the thread return.
    // Without it, join() would hang in a test where no client ever connects.
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/v6/latest/USD"; }
  bool done() const { return done_; }
  /// The request received, once the answer is written (empty when none came).
  std::string request() const {
    return waitFor([this] { return done_.load(); }, 10) ? request_ : "";
  }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
  std::string request_;
  std::atomic<bool> done_{false};
};

class Currency : public ::testing::Test {
 protected:
  void SetUp() override {
    // Both the table in memory and the cache file have to go, or rates from an earlier test in
    // this process would answer.
    ksResetRates();
    std::remove(ratesPath().c_str());
    gSettings["currency.url"] = "http://127.0.0.1:9/v6/latest/USD";
    refreshes_ = 0;
    // The hook captures the fixture, so TearDown has to clear it before the fixture is destroyed.
    gUI.requery = [this] { ++refreshes_; };
    // Rates come from loopback servers here, so the real curl is used instead of the
    // sandbox's offline one (the address never leaves 127.0.0.1).
    path_ = std::getenv("PATH");
    // Drops the first PATH entry, where the sandbox keeps its own curl. With no colon in PATH,
    // npos + 1 wraps to 0 and the whole value is kept.
    ksSetEnv("PATH", path_.substr(path_.find(':') + 1).c_str());
  }
  void TearDown() override {
    // A download still under way could call the hook later, so it is waited for before the hook
    // and PATH are put back.
    waitFor([] {
      ksDrainMainQueue();
      return !ksRatesFetching();
    });
    gUI.requery = nullptr;
    ksSetEnv("PATH", path_.c_str());
    ksSetEnv("LANG", "en_US.UTF-8");
    ksSetEnv("LC_ALL", nullptr);
  }
  // Writes the cache file and, for a non-zero age, moves its modification time back. Staleness
  // goes by that file time and not by the update time inside the JSON: kRates counts as fresh or
  // stale depending only on ageSeconds.
  static void writeCache(const std::string& json, int ageSeconds = 0) {
    ksMakeDirs(ksCacheDir());
    ASSERT_TRUE(ksWriteFileAtomic(ratesPath(), json));
    if (ageSeconds) {
      utimbuf t{};
      t.actime = t.modtime = std::time(nullptr) - ageSeconds;
      utime(ratesPath().c_str(), &t);
    }
  }
  // Draining the queue between polls lets a finished download deliver its result on this thread.
  // False means that the wait ran out, so callers assert on it.
  static bool settle() {
    return waitFor([] {
      ksDrainMainQueue();
      return !ksRatesFetching();
    });
  }
  int refreshes_ = 0;
  std::string path_;
};

TEST_F(Currency, AnswersFromCache) {
  writeCache(kRates);
  // Some of the sums: c$5 is 5 / 1.25 = 4.00 USD, 10 pounds are 10 / 0.8 = 12.50 USD, and 100
  // rupees are 100 / 83 = 1.2048, shown as 1.20. The copied text drops the code and the thousands
  // separators. 1e400 is beyond the range of a double and gives no answer.
  const AnswerCase cases[] = {
      {"100 usd to eur", "90.00 EUR", "100.00 USD", "US Dollar", "Euro  ·  Mar 5 rates", "90.00"},
      {"0.5 usd to eur", "0.45 EUR", "0.5 USD", "US Dollar", nullptr, "0.45"},
      {"$20", "18.00 EUR", "20.00 USD"},
      {"€9", "10.00 USD", "9.00 EUR", "Euro", "US Dollar  ·  Mar 5 rates"},
      {"c$5 to usd", "4.00 USD", "5.00 CAD", "Canadian Dollar"},
      {"$1,000 in yen", "150,000.00 JPY", "1,000.00 USD", nullptr, nullptr, "150000.00"},
      {"20 bucks to quid", "16.00 GBP"},
      {"10 pound sterling to dollars", "12.50 USD"},
      {"100 rs to usd", "1.20 USD"},
      {"5 qqq to usd", "2.50 USD", "5.00 QQQ", "QQQ"},
      {"5 xyz to usd", nullptr},
      {"5 hkd to usd", nullptr},  // rates are loaded and have no hkd
      {"5 kg to usd", nullptr},
      {"1e400 usd to eur", nullptr},
  };
  for (const auto& c : cases) expectAnswer(c);
  EXPECT_FALSE(ksRatesFetching());  // a fresh cache starts no download
  EXPECT_EQ(ratesCount(), 7);
}

TEST_F(Currency, DefaultTargetFollowsTheLocale) {
  writeCache(kRates);
  struct Case {
    const char* lang;
    const char* query;
    const char* title;
  } cases[] = {
      {"en_US.UTF-8", "$20", "18.00 EUR"}, {"en_US.UTF-8", "€9", "10.00 USD"},
      {"en_GB.UTF-8", "$20", "16.00 GBP"}, {"en_GB.UTF-8", "£8", "10.00 USD"},
      {"ja_JP.UTF-8", "$2", "300.00 JPY"}, {"C", "$20", "18.00 EUR"},
      {"de_DE.UTF-8", "€9", "10.00 USD"},
  };
  for (const auto& c : cases) {
    ksSetEnv("LANG", c.lang);
    auto a = answer(c.query);
    ASSERT_TRUE(a) << c.lang << " " << c.query;
    EXPECT_EQ(a->title, c.title) << c.lang << " " << c.query;
  }
  ksSetEnv("LANG", "en_US.UTF-8");
  ksSetEnv("LC_ALL", "en_IN.UTF-8");  // LC_ALL wins over LANG
  EXPECT_EQ(userCurrency(), "inr");
}

TEST_F(Currency, PendingRowWithoutRates) {
  // Known codes count as currencies before any rates are loaded.
  for (const char* q : {"10 usd to eur", "5 hkd"}) {
    // With no rates at hand the row is a notice that repeats the query, and it has nothing to
    // copy.
    auto a = answer(q);
    ASSERT_TRUE(a) << q;
    EXPECT_EQ(a->kind, kNotice);
    EXPECT_EQ(a->lhs.value_or(""), q);
    EXPECT_EQ(a->lhsCap.value_or(""), "Currency");
    EXPECT_EQ(a->title, "…");
    EXPECT_EQ(a->sub.value_or(""), "Fetching exchange rates");
    EXPECT_FALSE(a->copy.has_value());
    ASSERT_TRUE(settle());  // the download fails: nothing listens on port 9
  }
  // A code that is not known gets no pending row either, and the failed downloads above must not
  // have asked for a refresh.
  EXPECT_FALSE(answer("5 xyz to usd").has_value());
  EXPECT_EQ(refreshes_, 0);
}

TEST_F(Currency, BackgroundFetchFillsTheTableAndRefreshes) {
  RateServer server(200, kRates);
  gSettings["currency.url"] = server.url();
  auto a = answer("100 usd to eur");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, kNotice);
  EXPECT_TRUE(ksRatesFetching());
  // Asked while the first download is still running; the single refresh counted below shows that
  // it did not lead to another.
  answer("100 usd to gbp");  // one download at a time
  ASSERT_TRUE(settle());
  EXPECT_EQ(refreshes_, 1);
  EXPECT_NE(server.request().find("GET /v6/latest/USD "), std::string::npos);
  EXPECT_EQ(ksReadFile(ratesPath()).value_or(""), kRates);
  // The download goes through a temporary file beside the cache, which must not stay behind.
  EXPECT_FALSE(ksExists(ratesPath() + ".tmp"));
  a = answer("100 usd to eur");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "90.00 EUR");
}

TEST_F(Currency, StaleCacheKeepsAnsweringWhileFetching) {
  // Seven hours is past the age at which a cache counts as stale.
  writeCache(kRates, 7 * 3600);
  // EUR differs from kRates on purpose: 100 USD turning from 90.00 into 50.00 EUR proves that the
  // new table is in use.
  RateServer server(200, R"({"time_last_update_unix":1772712000,"rates":{"USD":1,"EUR":0.5}})");
  gSettings["currency.url"] = server.url();
  auto a = answer("100 usd to eur");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->title, "90.00 EUR");  // the stale rates answer at once
  EXPECT_TRUE(ksRatesFetching());
  ASSERT_TRUE(settle());
  EXPECT_EQ(refreshes_, 1);
  EXPECT_EQ(answer("100 usd to eur")->title, "50.00 EUR");
  EXPECT_FALSE(ratesStale());
}

TEST_F(Currency, FailedFetchChangesNothing) {
  writeCache(kRates, 7 * 3600);
  RateServer server(500, "{}");
  gSettings["currency.url"] = server.url();
  EXPECT_EQ(answer("100 usd to eur")->title, "90.00 EUR");
  ASSERT_TRUE(settle());
  // Shows that the server was reached, so it was the 500 status that made the fetch fail and not a
  // refused connection.
  EXPECT_FALSE(server.request().empty());
  EXPECT_EQ(refreshes_, 0);
  EXPECT_EQ(ksReadFile(ratesPath()).value_or(""), kRates);
  EXPECT_EQ(answer("100 usd to eur")->title, "90.00 EUR");
  EXPECT_TRUE(ratesStale());
}

TEST_F(Currency, AddressNamingOnlyTheServerGetsTheRatesPath) {
  RateServer server(200, kRates);
  // Cuts the address down to scheme, host and port; the request line checked below shows that the
  // path was added.
  std::string base = server.url().substr(0, server.url().find("/v6/"));
  gSettings["currency.url"] = base;
  ksLoadRatesSync();
  EXPECT_EQ(answer("100 usd to eur")->title, "90.00 EUR");  // the command line waited for it
  EXPECT_NE(server.request().find("GET /v6/latest/USD "), std::string::npos);
  EXPECT_EQ(ratesCount(), 7);
}

TEST_F(Currency, OptionLikeAddressIsRefused) {
  // curl would read an argument with a leading dash as an option, so no download may start for
  // such an address.
  gSettings["currency.url"] = "--config=/etc/passwd";
  answer("10 usd to eur");
  EXPECT_FALSE(ksRatesFetching());
  EXPECT_FALSE(ksExists(ratesPath() + ".tmp"));
}

TEST_F(Currency, LoadRatesKeepsFirst256AndIgnoresOddMembers) {
  std::string json = R"({"time_last_update_unix":1,"rates":{)";
  // 300 codes in descending order, so document order differs from sorted order.
  for (int i = 299; i >= 0; --i) {
    // Writes i as three base-26 digits with A as 0: 299 = 11 * 26 + 13 gives ALN, and 44 = 1 * 26
    // + 18 gives ABS. Its rate is i + 1, so a looked-up rate tells which entry was kept.
    std::string code = {static_cast<char>('A' + i / 26 / 26 % 26),
                        static_cast<char>('A' + i / 26 % 26), static_cast<char>('A' + i % 26)};
    json += "\"" + code + "\":" + std::to_string(i + 1) + ",";
  }
  json += R"("TOOLONG":5,"xx":3,"BAD":"x"}})";
  writeCache(json);
  loadRates();
  // Entries 299 down to 44 are the first 256 in the file. Had the codes been sorted before the
  // cut, the low ones would have stayed and ALN would be missing.
  EXPECT_EQ(ratesCount(), 256);
  EXPECT_EQ(rateOf("aln"), 300);  // code 299, first in the file
  EXPECT_EQ(rateOf("abs"), 45);   // code 44, the 256th
  EXPECT_EQ(rateOf("abr"), 0);    // code 43, beyond the limit
  EXPECT_EQ(rateOf("bad"), 0);
}

TEST_F(Currency, MalformedCacheLeavesTableAsItWas) {
  writeCache(kRates);
  loadRates();
  ASSERT_EQ(ratesCount(), 7);
  // In turn: no JSON at all, an array at the top, rates that are not an object, and no rates
  // member. None of them may clear the table loaded before.
  for (const char* bad : {"not json", "[1,2]", R"({"rates":[1]})", R"({"result":"error"})"}) {
    writeCache(bad);
    loadRates();
    EXPECT_EQ(ratesCount(), 7) << bad;
  }
}

// A cache nested deeper than any rate answer is a broken one: said once on stderr, not used,
// and replaced by the next fetch.
TEST_F(Currency, DeeplyNestedCacheIsBrokenAndReplaced) {
  // The rates ahead of the nested part are well formed, so an answer of 50.00 EUR would mean that
  // a broken file had been used in part.
  std::string deep = std::string(50000, '[') + std::string(50000, ']');
  writeCache(R"({"time_last_update_unix":1772712000,"rates":{"USD":1,"EUR":0.5},"x":)" + deep +
             "}");
  RateServer server(200, kRates);
  gSettings["currency.url"] = server.url();
  ::testing::internal::CaptureStderr();
  auto a = answer("100 usd to eur");
  // The second query meets the same broken file; the captured text must still hold the message
  // just once.
  answer("200 usd to eur");
  std::string err = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a);
  EXPECT_EQ(a->kind, kNotice);  // pending: no rates known
  EXPECT_EQ(err, "kestrun: " + ratesPath() +
                     ": not an exchange-rate cache, ignored until the next fetch\n");
  ASSERT_TRUE(settle());
  EXPECT_EQ(ksReadFile(ratesPath()).value_or(""), kRates);
  EXPECT_EQ(answer("100 usd to eur")->title, "90.00 EUR");
}

// The update time only dates the rates: one outside any calendar reads as unknown (like a
// missing one) instead of overflowing.
TEST_F(Currency, UpdateTimeOutsideAnyCalendarReadsAsUnknown) {
  writeCache(R"({"rates":{"USD":1,"EUR":0.9}})");
  // The wording for an unknown date is taken from a cache without the member, so the test does not
  // depend on that text.
  const std::string unknown = answer("1 usd to eur")->sub.value_or("");
  // These cover huge values of either sign, numbers above the signed 64-bit range, the lowest
  // value in that range, and a value that is no number.
  for (const char* t :
       {"1e300", "-1e300", "1.5e19", "18446744073709551615", "-9223372036854775808", "[1]"}) {
    // Drops the table, so that the previous round's rates cannot answer for the file written next.
    ksResetRates();
    writeCache(std::string(R"({"rates":{"USD":1,"EUR":0.9},"time_last_update_unix":)") + t + "}");
    auto a = answer("1 usd to eur");
    ASSERT_TRUE(a) << t;
    EXPECT_EQ(a->sub.value_or(""), unknown) << t;
  }
  ksResetRates();
  writeCache(kRates);
  EXPECT_EQ(answer("1 usd to eur")->sub.value_or(""), "Euro  ·  Mar 5 rates");
}

// A rate that is not a positive number would make every conversion wrong: it is left out.
TEST_F(Currency, RatesThatAreNotPositiveAreLeftOut) {
  writeCache(R"({"rates":{"USD":1,"EUR":-0.9,"GBP":0,"JPY":150}})");
  // Once rates are loaded, a left-out currency gives no answer at all instead of a pending row.
  // Only USD and JPY remain in the count.
  expectAnswer({"1 usd to eur", nullptr});
  expectAnswer({"1 usd to gbp", nullptr});
  expectAnswer({"1 usd to jpy", "150.00 JPY"});
  EXPECT_EQ(ratesCount(), 2);
}

TEST_F(Currency, CurrencyCodes) {
  // Three letters and the terminating zero.
  char code[4];
  struct Case {
    const char* text;
    const char* code;
  } words[] = {{"$", "usd"},        {"bucks", "usd"},   {"€", "eur"},     {"quid", "gbp"},
               {"sterling", "gbp"}, {"¥", "jpy"},       {"₹", "inr"},     {"rmb", "cny"},
               {"₩", "krw"},        {"francs", "chf"},  {"reais", "brl"}, {"₽", "rub"},
               {"baht", "thb"},     {"dirhams", "aed"}, {"₺", "try"},     {"₱", "php"},
               {"₪", "ils"},        {"a$", "aud"},      {"s$", "sgd"},    {"bdt", "bdt"}};
  for (const auto& w : words) {
    ASSERT_TRUE(currencyCode(w.text, code)) << w.text;
    EXPECT_STREQ(code, w.code);
  }
  // Codes and words match in lower case only, and a code needs exactly three letters and has to be
  // known. SetUp cleared the table, so none of these can be known from loaded rates.
  for (const char* no : {"USD", "us", "usdx", "xyz", "Dollar", ""}) {
    EXPECT_FALSE(currencyCode(no, code)) << no;
  }
  EXPECT_EQ(currencyName("usd"), "US Dollar");
  EXPECT_EQ(currencyName("eur"), "Euro");
  EXPECT_EQ(currencyName("qqq"), "QQQ");
}

}  // namespace
