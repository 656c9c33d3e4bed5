/*
 * Checks arithmetic from the evaluator up to the built binary. Tables of queries go through
 * expectAnswer, evalExpr is called directly for its limits and failure behaviour, fmtNumber is
 * tested alone, and one test runs --eval and compares whole output lines. An expression becomes a
 * double in evalExpr and text in fmtNumber; infinities pass the first and are refused by the
 * second, in keeping with 1/0 having no answer in the table.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "calc/calc.h"
#include "calc_test_sandbox.h"
#include "calc_test_util.h"

namespace {

TEST(Arithmetic, AnswersTable) {
  // Columns are the query, the answer (null for none), the left text, the two labels and a last
  // value without digit grouping. Powers bind tighter than a leading minus and group to the right:
  // -2^2 is -4, and 2^3^2 is 2^9 = 512. A percent sign just divides by 100, so 50 + 10% is 50.1. A
  // number multiplies a following bracket but not a name, so 2(3) answers and 2pi does not. A
  // function without brackets takes the next operand alone: atan 1 * 4 is (atan 1) * 4. Plain
  // decimal numbers such as 42 get no answer.
  const AnswerCase cases[] = {
      {"2+2", "4", "2+2", "Expression", "Result", "4"},
      {"42", nullptr},
      {"pi", "3.1415926536", "pi", "Expression", "Result", "3.1415926536"},
      {"1e3", "1,000", nullptr, nullptr, nullptr, "1000"},
      {"0x10", "16"},
      {"1/3", "0.3333333333"},
      {"2/3", "0.6666666667", nullptr, nullptr, nullptr, "0.6666666667"},
      {"1e-5", "0.00001"},
      {"1234567.891*1", "1,234,567.8910000001", nullptr, nullptr, nullptr, "1234567.8910000001"},
      {"10^15", "1e+15", nullptr, nullptr, nullptr, "1e+15"},
      {"1/0", nullptr},
      {"sqrt(-1)", nullptr},
      {"-2^2", "-4"},
      {"2^3^2", "512"},
      {"(-2)^2", "4"},
      {"2**3", "8"},
      {"2^-1", "0.5"},
      {"2(3)", "6"},
      {"2(3+4)", "14"},
      {"2pi", nullptr},
      {"3!", "6"},
      {"-3!", "-6"},
      {"0.5!", "0.8862269255"},
      {"5!", "120"},
      {"20% of 50", "10"},
      {"20% of (40+10)", "10"},
      {"50 + 10%", "50.1"},
      {"5%3", nullptr},
      {"1,000 + 1", "1,001", "1,000 + 1", nullptr, nullptr, "1001"},
      {"1_000*2", "2,000"},
      {"6×7", "42", "6*7"},
      {"84÷2", "42", "84/2"},
      {"SQRT(16)", "4", "sqrt(16)"},
      {"  sqrt 16\t", "4", "sqrt 16"},
      {"sqrt16", "4"},
      {"sin pi", "1.22465e-16"},
      {"sin(0)^2", "0"},
      {"cos(pi)", "-1"},
      {"log 1000", "3"},
      {"log2 8", "3"},
      {"log2(1024)", "10"},
      {"log20-log 2", "1"},
      {"ln e", "1"},
      {"exp 0", "1"},
      {"abs(-3)", "3"},
      {"floor 2.7", "2"},
      {"ceil 2.1", "3"},
      {"round 2.5", "3"},
      {"round(-2.5)", "-3"},
      {"cbrt 27", "3"},
      {"tau/2", "3.1415926536"},
      {"e", "2.7182818285"},
      {"atan 1 * 4", "3.1415926536"},
      {"0*-1", "0", nullptr, nullptr, nullptr, "0"},
      {"+-+5", "-5"},
      {"(2+3", nullptr},
      {"2+", nullptr},
      {"foo(2)", nullptr},
      {"2 $ 3", nullptr},
      {"hello", nullptr},
      {"", nullptr},
      {"   ", nullptr},
      {"1.5e3/3", "500"},
      {"2 +\t2", nullptr},  // only spaces separate tokens
      {"10\tkm", nullptr},
  };
  for (const auto& c : cases) expectAnswer(c);
}

// The evaluator takes at most 255 bytes (after dropping "," and "_"); a longer query is no
// answer, never the answer of its first 255 bytes.
TEST(Arithmetic, TooLongQueriesGiveNoAnswer) {
  std::string exact = "1";
  for (int i = 0; i < 127; ++i) exact += "+1";  // 255 bytes, 128
  ASSERT_EQ(exact.size(), 255u);
  double v = 0;
  ASSERT_TRUE(evalExpr(exact, v));
  EXPECT_EQ(v, 128);
  EXPECT_TRUE(evalExpr(exact + ",,,,", v));  // separators do not count
  std::string sum = "1";
  for (int i = 0; i < 150; ++i) sum += "+1";  // 301 bytes, 151
  // A known value that no expression here produces, so a write on failure would show.
  v = 7;
  EXPECT_FALSE(evalExpr(sum, v));
  EXPECT_EQ(v, 7);
  // Cutting this at 255 bytes would leave a valid sum of 128, so a false result proves that the
  // length is checked before any answer is given.
  EXPECT_FALSE(evalExpr(exact + "+1000", v));
  expectAnswer({sum.c_str(), nullptr});
  expectAnswer({(exact + "*(2").c_str(), nullptr});
  // The explicit length 6 keeps the NUL and the "+5" after it in the string; without it the
  // constructor would stop at "1+1".
  EXPECT_FALSE(evalExpr(std::string("1+1\0+5", 6), v));  // a NUL cuts nothing short either
  // The text has 9 + 30 * 10 = 309 bytes, but 7 + 30 * 8 = 247 once the commas are dropped, so it
  // fits the limit.
  std::string grouped = "1,000,000";
  for (int i = 0; i < 30; ++i) grouped += "+1,000,000";
  ASSERT_GT(grouped.size(), 255u);
  ASSERT_TRUE(evalExpr(grouped, v));
  EXPECT_EQ(v, 31e6);
}

TEST(Arithmetic, EvalExprRejects) {
  double v = 7;
  // One variable is shared by the whole loop, so the check after it covers every rejected input.
  // The infinity case has to follow that check, because it overwrites the value.
  for (const char* bad : {"", "   ", "()", ")", "1 2", "sqrt", "0/0", "nosuchfunction(1)", "1..2",
                          "x", "1\t+1", "2\t"}) {
    EXPECT_FALSE(evalExpr(bad, v)) << bad;
  }
  EXPECT_EQ(v, 7);                  // untouched on failure
  EXPECT_TRUE(evalExpr("1/0", v));  // infinities pass the evaluator
  EXPECT_TRUE(std::isinf(v));
}

TEST(FmtNumber, Rules) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    // maxDecimals caps the decimals, and a sigDigits of 0 sets no limit on significant digits.
    // With 4 and 8, 12345678.9 already has eight integer digits and becomes 12,345,679, while
    // 6.21371192 is held to four decimals. Below one, 0.000123456 keeps four significant digits,
    // 0.0001235. With 2 decimals, values from one upward are padded as money is (100.00), but 0.5
    // stays 0.5.
    int maxDecimals, sigDigits;
    bool grouped;
    double value;
    const char* want;  // nullptr: nothing
  } cases[] = {
      {10, 0, true, nan, nullptr},
      {10, 0, true, inf, nullptr},
      {2, 0, true, -inf, nullptr},
      {10, 0, true, 0, "0"},
      {10, 0, true, -0.0, "0"},
      {10, 0, true, 1e15, "1e+15"},
      {10, 0, true, -2.5e16, "-2.5e+16"},
      {10, 0, true, 1e-10, "1e-10"},
      {10, 0, true, 0.001234, "0.001234"},
      {4, 8, true, 0.000123456, "0.0001235"},
      {2, 0, true, 0.5, "0.5"},
      {2, 0, true, 100, "100.00"},
      {2, 0, true, 1234.5, "1,234.50"},
      {2, 0, false, 1234.5, "1234.50"},
      {2, 0, true, -1, "-1.00"},
      {4, 8, true, 12345678.9, "12,345,679"},
      {4, 8, true, 9460730472580.8, "9,460,730,472,581"},
      {4, 8, true, 6.21371192, "6.2137"},
      {10, 0, true, -1234.5, "-1,234.5"},
      {10, 0, true, 123, "123"},
      {10, 0, true, 1234, "1,234"},
      {10, 0, true, -123456, "-123,456"},
      {6, 0, true, 1000000, "1,000,000"},
      {10, 0, false, 1000000, "1000000"},
      {10, 0, true, 1234567.891, "1,234,567.8910000001"},
  };
  for (const auto& c : cases) {
    auto got = fmtNumber(c.maxDecimals, c.sigDigits, c.grouped, c.value);
    SCOPED_TRACE(c.value);
    if (!c.want) {
      // The streamed *got is evaluated only when the expectation fails, which is when a value
      // exists.
      EXPECT_FALSE(got.has_value()) << *got;
    } else {
      ASSERT_TRUE(got.has_value());
      EXPECT_EQ(*got, c.want);
    }
  }
}

TEST(EvalCommand, PrintsExactLines) {
  Sandbox sb;
  fakeCurl(sb);
  std::string sum = "1";
  for (int i = 0; i < 150; ++i) sum += "+1";  // 301 bytes: too long to answer
  // Queries are padded to 24 bytes, and longer ones are printed whole with one space before the
  // arrow. The first column keeps the query as typed, while the answer shows SQRT in lower case.
  // Unanswered queries leave the exit status at 0.
  auto r = sb.run({"--eval", "2+2", "hello", "SQRT(16)", "a-query-longer-than-24-bytes*0", sum});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out,
            "2+2                      → 2+2 [Expression]  →  4 [Result]\n"
            "hello                    → (none)\n"
            "SQRT(16)                 → sqrt(16) [Expression]  →  4 [Result]\n"
            "a-query-longer-than-24-bytes*0 → (none)\n" +
                sum + " → (none)\n");
}

}  // namespace
