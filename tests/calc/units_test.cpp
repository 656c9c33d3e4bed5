/*
 * Checks unit conversion from whole queries down to the lookups behind it. The first table sends
 * queries through expectAnswer. The remaining tests cover finding a unit's row from its text,
 * choosing between unit and currency, and picking the display name for an amount. Rows are plain
 * indexes into the unit table, so inserting or reordering units there changes the numbers expected
 * here.
 */
#include <gtest/gtest.h>

#include "calc/calc.h"
#include "calc_test_util.h"

namespace {

TEST(Units, ConversionTable) {
  // Without a target the unit's usual partner is used, so 10 km gives miles. "in" is both inches
  // and a joining word: "5 in in cm" reads the first as the unit and the second as the joiner.
  // Amounts may be expressions, as in 10/2 m. Different kinds do not mix, so kg to km has no
  // answer, nor has 1e308 ly, whose result overflows a double. Results keep about eight
  // significant digits and the typed amount keeps more: 12,345,678.9 m becomes 12,345,679 m.
  const AnswerCase cases[] = {
      {"10 km", "6.2137 mi", "10 km", "Kilometers", "Miles", "6.2137"},
      {"1 mile", "1.6093 km", "1 mi", "Mile", "Kilometers", "1.6093"},
      {"3 ft", "0.9144 m", "3 ft", "Foot", "Meters"},
      {"1 in", "2.54 cm", "1 in", "Inches", "Centimeters"},
      {"100 f", "37.7778 °C", "100 °F", "Fahrenheit", "Celsius", "37.7778"},
      {"0 c", "32 °F", "0 °C", "Celsius", "Fahrenheit"},
      {"0 k", "-273.15 °C", "0 K", "Kelvin", "Celsius", "-273.15"},
      {"-40 c to f", "-40 °F", "-40 °C"},
      {"100 °f", "37.7778 °C"},
      {"5 in in cm", "12.7 cm", "5 in", "Inches", "Centimeters"},
      {"5 in", "12.7 cm"},
      {"5 in to", nullptr},
      {"1 ft in in", "12 in"},
      {"5 ft in cm", "152.4 cm"},
      {"1 gb to mib", "953.6743 MiB", "1 GB", "Gigabyte", "Mebibytes", "953.6743"},
      {"1 kib", "1.024 KB", "1 KiB", "Kibibyte", "Kilobytes"},
      {"1 b", "8 bit", "1 B", "Byte", "Bits"},
      {"12345678.9 m to m", "12,345,679 m", "12,345,678.9 m", nullptr, nullptr, "12345679"},
      {"1 ly", "9,460,730,472,581 km", "1 ly", "Light Year", "Kilometers", "9460730472581"},
      {"10 kg to km", nullptr},
      {"5 kg to usd", nullptr},
      {"5 usd to kg", nullptr},
      {"5 km to zz", nullptr},
      {"2 m²", "21.5278 ft²", "2 m²", "Square Meters", "Square Foot"},
      {"1 m3", "1,000 l", "1 m³", "Cubic Meter", "Liters"},
      {"10 m/s", "36 km/h", "10 m/s", "Meters per Second", "Kilometers per Hour"},
      {"60 mph", "96.5606 km/h", "60 mph", "Miles per Hour"},
      {"m", nullptr},
      {"km", nullptr},
      {"10km", "6.2137 mi", "10 km"},
      {"(2+3) ft", "1.524 m", "5 ft"},
      {"1 nautical mile", "1.852 km", "1 nmi", "Nautical Mile"},
      {"10/2 m", "16.4042 ft", "5 m"},
      {"1,500 m", "4,921.2598 ft", "1,500 m"},
      {"0.1234567 m", "0.405 ft", "0.123457 m"},
      {"5\"", "12.7 cm", "5 in"},
      {"6'", "1.8288 m", "6 ft"},
      {"2 fl oz", "59.1471 ml", "2 fl oz", "Fluid Ounces", "Milliliters"},
      {"1 cup", "236.5882 ml", "1 cup", "Cup"},
      {"1 deg", "0.01745 rad", "1 °", "Degree", "Radians"},
      {"1 psi", "0.06895 bar", "1 psi", "Psi", "Bars"},
      {"1 h", "60 min", "1 h", "Hour", "Minutes"},
      {"1 d", "24 h", "1 days", "Day", "Hours"},
      {"5 min", "0.08333 h", "5 min", "Minutes", "Hours"},
      {"5 kg to lbs", "11.0231 lb"},
      {"1 kwh", "3.6 MJ", "1 kWh", "Kilowatt Hour", "Megajoules"},
      {"10 km -> m", "10,000 m"},
      {"10 km → m", "10,000 m"},
      {"10 km as m", "10,000 m"},
      {"10 km into m", "10,000 m"},
      {"10 km = m", "10,000 m"},
      {"10 KM TO MI", "6.2137 mi"},
      {"1e308 ly", nullptr},
  };
  for (const auto& c : cases) expectAnswer(c);
}

TEST(Units, UnitIndexAliasesThenSymbols) {
  struct Case {
    const char* text;
    // The position in the unit table, or -1 when nothing matches. "KiB" and "kPa" contain
    // capitals, so they are found through the symbols and not the aliases.
    int row;
  } cases[] = {
      {"mm", 0},     {"km", 3},  {"°F", 21},    {"°f", 21},         {"KiB", 51},
      {"kPa", 72},   {"m²", 35}, {"ft²", 38},   {"m³", 27},         {"km²", 36},
      {"M", 2},      {"B", 45},  {"fl oz", 32}, {"\"", 6},          {"'", 7},
      {"deg c", 20}, {"", -1},   {"zz", -1},    {"Kilometers", -1},  // aliases are matched exactly,
                                                                     // lower case only
  };
  for (const auto& c : cases) EXPECT_EQ(unitIndex(c.text), c.row) << c.text;
}

TEST(Units, ResolveMeasurePrefersUnits) {
  Measure m;
  ASSERT_TRUE(resolveMeasure("pound", m));  // a unit before the currency word
  EXPECT_EQ(m.row, 17);
  ASSERT_TRUE(resolveMeasure("cup", m));  // also a currency code, but a unit first
  EXPECT_EQ(m.row, 31);
  ASSERT_TRUE(resolveMeasure("euros", m));
  // A row of -1 marks a currency; the code field then identifies it in lower case, and unitSymbol
  // gives it in capitals.
  EXPECT_EQ(m.row, -1);
  EXPECT_STREQ(m.code, "eur");
  EXPECT_EQ(unitSymbol(m), "EUR");
  EXPECT_FALSE(resolveMeasure("parsec", m));
}

TEST(Units, UnitNames) {
  EXPECT_EQ(unitName(7, 1), "Foot");       // first of the longest aliases
  EXPECT_EQ(unitName(3, 1), "Kilometer");  // singular when exactly one
  // The sign does not matter for the singular: minus one counts as one, while 1.5 takes the
  // plural.
  EXPECT_EQ(unitName(3, -1), "Kilometer");
  EXPECT_EQ(unitName(3, 1.5), "Kilometers");
  // The singular is the plural without its "s", used if that is an alias too; otherwise the plural
  // stays, even for one.
  EXPECT_EQ(unitName(6, 1), "Inches");  // "inche" is no alias
  EXPECT_EQ(unitName(65, 2), "Kilometers per Hour");
  EXPECT_EQ(unitName(11, 2), "Light Years");
  EXPECT_EQ(unitName(74, 2), "Psi");
}

}  // namespace
