// The shared property-list reading: what does not parse, dictionaries in the file's order,
// strings, numbers of both kinds, the 2001 clock.
#include "core/plist.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

namespace {

TEST(Plist, ReadsDictionariesStringsAndNumbers) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
      "<key>b</key><string>x &amp; y</string>"
      "<key>a</key><real>2.5</real>"
      "<key>c</key><integer>-3</integer>"
      "<key>d</key><array/>"
      "</dict></plist>";
  PlistHold root = ksPlistParse(xml);
  ASSERT_TRUE(root);
  std::vector<std::pair<std::string, plist_type>> seen;
  // The walk also visits "d", an array that neither value reader accepts, which is why four
  // entries are expected.
  ksPlistEach(root.get(), [&](const std::string& k, plist_t v) {
    seen.emplace_back(k, plist_get_node_type(v));
  });
  ASSERT_EQ(seen.size(), 4u);
  EXPECT_EQ(seen[0].first, "b");  // the file's order
  plist_t b = plist_dict_get_item(root.get(), "b");
  plist_t a = plist_dict_get_item(root.get(), "a");
  plist_t c = plist_dict_get_item(root.get(), "c");
  plist_t d = plist_dict_get_item(root.get(), "d");
  ASSERT_TRUE(ksPlistString(b));
  // The entity in the XML arrives decoded, as a plain ampersand.
  EXPECT_EQ(*ksPlistString(b), "x & y");
  EXPECT_EQ(ksPlistNumber(a), 2.5);
  // Integers and reals both come back as double, so callers need not know which kind the file
  // used.
  EXPECT_EQ(ksPlistNumber(c), -3.0);
  // A value of another type gives an empty result instead of being converted, and so does a null
  // node, so a lookup that found nothing can be passed straight in.
  EXPECT_FALSE(ksPlistNumber(b));
  EXPECT_FALSE(ksPlistString(a));
  EXPECT_FALSE(ksPlistString(d));
  EXPECT_FALSE(ksPlistNumber(nullptr));
}

TEST(Plist, WhatDoesNotParseGivesNothingAndNoCalls) {
  for (const std::string& bytes :
       {std::string(), std::string("<plist><dict><key>a"), std::string("bplist00\xff\xff", 10)}) {
    PlistHold root = ksPlistParse(bytes);
    int calls = 0;
    // The result goes to the walk unchecked on purpose: callers may do the same after a failed
    // parse and simply get no calls.
    ksPlistEach(root.get(), [&](const std::string&, plist_t) { ++calls; });
    EXPECT_EQ(calls, 0) << bytes;
  }
  // A node that is not a dictionary is not walked.
  PlistHold arr = ksPlistParse("<plist><array><string>a</string></array></plist>");
  // Shows that the parse succeeded, so the zero calls below come from the node's type.
  ASSERT_TRUE(arr);
  int calls = 0;
  ksPlistEach(arr.get(), [&](const std::string&, plist_t) { ++calls; });
  EXPECT_EQ(calls, 0);
}

TEST(Plist, AbsoluteClockCountsFrom2001) {
  const double unixNow = static_cast<double>(time(nullptr));
  // The constant is the 11323 days from the start of 1970 to the start of 2001, times 86400
  // seconds. The tolerance covers the whole-second resolution of time() and the delay between the
  // two clock reads.
  EXPECT_NEAR(ksAbsoluteNow(), unixNow - 978307200.0, 5.0);
}

}  // namespace
