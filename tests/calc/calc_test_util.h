// Shared helpers of the calculator tests: a table row of query → expected answer fields.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "calc/answer.h"

struct AnswerCase {
  const char* query;
  const char* title;  ///< nullptr: no answer at all
  const char* lhs = nullptr;
  const char* lhsCap = nullptr;
  const char* sub = nullptr;
  const char* copy = nullptr;
};

/// Checks the answer for one case; fields left nullptr are not compared.
inline void expectAnswer(const AnswerCase& c) {
  SCOPED_TRACE(std::string("query: ") + c.query);
  auto a = answer(c.query);
  if (!c.title) {
    EXPECT_FALSE(a.has_value()) << "unexpected answer " << (a ? a->title : "");
    return;
  }
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->kind, kAnswer);
  EXPECT_EQ(a->title, c.title);
  if (c.lhs) {
    EXPECT_EQ(a->lhs.value_or("<none>"), c.lhs);
  }
  if (c.lhsCap) {
    EXPECT_EQ(a->lhsCap.value_or("<none>"), c.lhsCap);
  }
  if (c.sub) {
    EXPECT_EQ(a->sub.value_or("<none>"), c.sub);
  }
  if (c.copy) {
    EXPECT_EQ(a->copy.value_or("<none>"), c.copy);
  }
  EXPECT_FALSE(a->glyph.has_value());
}
