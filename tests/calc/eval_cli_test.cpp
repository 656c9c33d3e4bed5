// `kestrun --eval` through the built binary: exact lines, and the synchronous rates load.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <utime.h>

#include <ctime>
#include <string>

#include "calc_test_sandbox.h"

namespace {

// Rates are units per US dollar, so converting into dollars divides: £8 is 8 / 0.8 = 10.00 USD,
// and 1 EUR is 1 / 0.9, shown as 1.11. The timestamp falls on Mar 5 2026 at 12:00 UTC and supplies
// the "Mar 5 rates" text in the expected rows.
const char* kRates =
    R"({"time_last_update_unix":1772712000,"rates":{"USD":1,"EUR":0.9,"GBP":0.8}})";

TEST(EvalRates, FreshCacheAnswersWithoutFetching) {
  Sandbox sb;
  // The script's $0 is its own path, so a run leaves the marker bin/curl.ran. Exit 6 makes a fetch
  // fail as well.
  fakeCurl(sb, "touch \"$0.ran\"\nexit 6\n");
  sb.write("xdg-cache/kestrun-rates.json", kRates);
  auto r = sb.run({"--eval", "100 usd to eur", "10 km", "time in tokyo", "hello"});
  EXPECT_EQ(r.status, 0);
  std::string want =
      "100 usd to eur           → 100.00 USD [US Dollar]  →  90.00 EUR [Euro  ·  Mar 5 "
      "rates]\n"
      "10 km                    → 10 km [Kilometers]  →  6.2137 mi [Miles]\n";
  // A prefix is compared because the third row holds the real time of day; the checks below pick
  // out the fixed pieces around it.
  EXPECT_EQ(r.out.substr(0, want.size()), want);
  EXPECT_NE(r.out.find("time in tokyo            → Now [UTC · "), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[Tokyo (JST)  ·  "), std::string::npos);
  EXPECT_NE(r.out.find("  ·  +9]\nhello                    → (none)\n"), std::string::npos);
  EXPECT_FALSE(sb.exists("bin/curl.ran"));
}

TEST(EvalRates, NoCacheAndNoNetworkShowsPendingRow) {
  Sandbox sb;
  fakeCurl(sb);
  auto r = sb.run({"--eval", "10 usd to eur"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "10 usd to eur            → 10 usd to eur [Currency]  →  … [Fetching exchange "
            "rates]\n");
  // A failed fetch must not leave an empty or partial file that a later run would take for a
  // cache.
  EXPECT_FALSE(sb.exists("xdg-cache/kestrun-rates.json"));
}

TEST(EvalRates, MissingCacheIsFetchedFirst) {
  Sandbox sb;
  sb.write("fixture.json", kRates);
  // Records its arguments and writes the fixture where -o points.
  fakeCurl(sb,
           "printf '%s\\n' \"$@\" > \"$0.args\"\n"
           "while [ $# -gt 0 ]; do [ \"$1\" = -o ] && out=$2; shift; done\n"
           "cp \"" +
               sb.path("fixture.json") + "\" \"$out\"\n");
  auto r = sb.run({"--eval", "£8"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "£8                      → 8.00 GBP [British Pound]  →  10.00 USD [US Dollar  ·  "
            "Mar 5 rates]\n");
  std::string cache = sb.path("xdg-cache/kestrun-rates.json");
  // The download goes to a .tmp name beside the cache and ends up under the final name, so an
  // interrupted transfer cannot pass for a complete cache. With -f an HTTP error becomes a failing
  // exit status, and -m 10 limits the wait to ten seconds.
  EXPECT_EQ(sb.read("bin/curl.args"),
            "-sfL\n-m\n10\n-o\n" + cache + ".tmp\nhttps://open.er-api.com/v6/latest/USD\n");
  EXPECT_EQ(sb.read("xdg-cache/kestrun-rates.json"), kRates);
  EXPECT_FALSE(sb.exists("xdg-cache/kestrun-rates.json.tmp"));
}

TEST(EvalRates, StaleCacheStillAnswersWhenTheFetchFails) {
  Sandbox sb;
  fakeCurl(sb, "touch \"$0.ran\"\nexit 22\n");
  sb.write("xdg-cache/kestrun-rates.json", kRates);
  utimbuf t{};
  // Staleness comes from the file's modification time: the contents equal those of the fresh-cache
  // test, and seven hours of age are enough to trigger a fetch.
  t.actime = t.modtime = std::time(nullptr) - 7 * 3600;
  utime(sb.path("xdg-cache/kestrun-rates.json").c_str(), &t);
  auto r = sb.run({"--eval", "1 eur in usd"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "1 eur in usd             → 1.00 EUR [Euro]  →  1.11 USD [US Dollar  ·  Mar 5 "
            "rates]\n");
  EXPECT_TRUE(sb.exists("bin/curl.ran"));
}

// Arithmetic, units and times never wait for the network; the first currency query fetches
// stale rates, once.
TEST(EvalRates, OnlyCurrencyQueriesFetch) {
  Sandbox sb;
  // Appending one line per run lets the test count fetches, where a touched marker would show just
  // that one happened.
  fakeCurl(sb, "echo run >> \"$0.runs\"\nexit 6\n");
  auto r = sb.run({"--eval", "1+1", "10 km", "time in tokyo"});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out.rfind("1+1                      → 1+1 [Expression]  →  2 [Result]\n", 0), 0u);
  EXPECT_FALSE(sb.exists("bin/curl.runs"));
  // Both currency queries need rates and the first fetch fails; the single "run" line below proves
  // that the second query does not try again.
  r = sb.run({"--eval", "2+2", "10 usd to eur", "5 eur to usd"});
  EXPECT_EQ(r.out,
            "2+2                      → 2+2 [Expression]  →  4 [Result]\n"
            "10 usd to eur            → 10 usd to eur [Currency]  →  … [Fetching exchange "
            "rates]\n"
            "5 eur to usd             → 5 eur to usd [Currency]  →  … [Fetching exchange "
            "rates]\n");
  EXPECT_EQ(sb.read("bin/curl.runs"), "run\n");
}

// A POSIX rule in TZ is not a zone kestrun can use; it says so instead of ignoring it.
TEST(EvalTime, PosixTzRulesAreReported) {
  Sandbox sb;
  fakeCurl(sb);
  sb.env["TZ"] = "EST5EDT,M3.2.0,M11.1.0";
  auto r = sb.run({"--eval", "time in tokyo", "time in paris"});
  EXPECT_EQ(r.status, 0);
  // Two time queries give one message, so the report is made once per process and not per query.
  EXPECT_EQ(r.err,
            "kestrun: TZ=EST5EDT,M3.2.0,M11.1.0 names no time zone kestrun knows (POSIX rules "
            "are not read); using the system's zone\n");
  // A leading colon before a zone name is accepted in TZ, so nothing is reported here.
  sb.env["TZ"] = ":Asia/Tokyo";
  r = sb.run({"--eval", "time in paris"});
  EXPECT_EQ(r.err, "");
}

}  // namespace
