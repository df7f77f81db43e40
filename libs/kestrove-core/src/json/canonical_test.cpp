#include "kestrove_core/json/canonical.hpp"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>

#include <gtest/gtest.h>

namespace kestrove_core::json {
namespace {

std::string canonical(const Json& v) {
  std::string out;
  auto r = write_canonical(out, v);
  EXPECT_TRUE(r) << r.error();
  return out;
}

std::string float_text(double v) {
  std::string out;
  write_float(out, v);
  return out;
}

TEST(CanonicalFloat, FixedForms) {
  struct Case {
    double value;
    const char* text;
  };
  const Case cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {120.0, "120.0"},
      {0.4, "0.4"},
      {-2.5, "-2.5"},
      {0.00001, "0.00001"},
      {0.000012, "0.000012"},
      {0.000001, "1e-6"},
      {1e-7, "1e-7"},
      {1.25e-7, "1.25e-7"},
      {123456.789, "123456.789"},
      {1e15, "1000000000000000.0"},
      {1.5e15, "1500000000000000.0"},
      {1e16, "1e+16"},
      {1.5e16, "1.5e+16"},
      {-1.5e16, "-1.5e+16"},
      {1e300, "1e+300"},
      {5e-324, "5e-324"},
      {std::numeric_limits<double>::max(), "1.7976931348623157e+308"},
      {0.1 + 0.2, "0.30000000000000004"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
      {-std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) EXPECT_EQ(float_text(c.value), c.text) << c.text;
}

TEST(CanonicalFloat, EveryTextReadsBackAsTheSameDouble) {
  std::mt19937_64 rng(42);
  for (int i = 0; i < 20000; ++i) {
    std::uint64_t bits = rng();
    double v;
    std::memcpy(&v, &bits, sizeof v);
    if (!std::isfinite(v)) continue;
    std::string text = float_text(v);
    double back = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&back, &v, sizeof v), 0) << text;
    // The text parses as a JSON float again, so a line that is read back is written the same.
    auto parsed = parse_strict(text);
    ASSERT_TRUE(parsed && parsed->is_number_float()) << text;
  }
}

TEST(CanonicalString, Escapes) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain", R"("plain")"},
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\b\t\n\f\r", R"("\b\t\n\f\r")"},
      {std::string("nul\0x", 5), R"("nul\u0000x")"},
      {"\x01\x1f", R"("\u0001\u001f")"},
      {"solidus / and \x7f", "\"solidus / and \x7f\""},
      {"caf\xc3\xa9 \xe2\x9c\x93", "\"caf\xc3\xa9 \xe2\x9c\x93\""},
  };
  for (const auto& c : cases) EXPECT_EQ(canonical(Json(c.in)), c.out) << c.out;
}

TEST(Canonical, SortsKeysAtEveryDepthAndKeepsArrays) {
  auto v = parse_strict(R"({"b":{"z":1,"a":[3,{"y":true,"x":null}]},"a":"s","\u00e9":0,"B":1})");
  ASSERT_TRUE(v);
  EXPECT_EQ(canonical(*v), "{\"B\":1,\"a\":\"s\",\"b\":{\"a\":[3,{\"x\":null,\"y\":true}],\"z\":1},"
                           "\"\xc3\xa9\":0}");
  std::string ordered;
  ASSERT_TRUE(write_ordered(ordered, *v));
  EXPECT_EQ(ordered, "{\"b\":{\"z\":1,\"a\":[3,{\"y\":true,\"x\":null}]},\"a\":\"s\",\"\xc3\xa9\":0,"
                     "\"B\":1}");
}

TEST(Canonical, NumberKindsKeepTheirText) {
  auto v = parse_strict(R"([1,1.0,-7,18446744073709551615,-9223372036854775808,4e-1,1E2,-0.0])");
  ASSERT_TRUE(v);
  EXPECT_EQ(canonical(*v), "[1,1.0,-7,18446744073709551615,-9223372036854775808,0.4,100.0,-0.0]");
}

TEST(Canonical, RefusesInvalidUtf8InStringsAndKeys) {
  std::string out;
  EXPECT_FALSE(write_canonical(out, Json("bad \xff")));
  Json obj = Json::object();
  obj["\xc3"] = 1;
  out.clear();
  EXPECT_FALSE(write_canonical(out, obj));
  out.clear();
  EXPECT_FALSE(write_ordered(out, Json::array({Json("ok"), Json("\xed\xa0\x80")})));
}

}  // namespace
}  // namespace kestrove_core::json
