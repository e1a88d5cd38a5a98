// The simulator's record lines: the entry's head first, and valid JSON
// whatever a scenario or a control line put into a text.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "sim/traffic_record.h"

namespace vorn::sim {
namespace {

// 4294967295 is the largest 32-bit value and must print unsigned, while Num keeps the sign of -1.
TEST(JsonLine, AnEntryStartsWithItsHeadAndKeepsTheOrder) {
  const std::uint8_t data[] = {0x03, 0x12, 0xFF};
  EXPECT_EQ(JsonLine(4294967295u, "rx", "frame").Hex("data", data, 3).Num("seq", -1).Bool("ok", true).Text(),
            R"({"t":4294967295,"dir":"rx","ev":"frame","data":"0312ff","seq":-1,"ok":true})");
  EXPECT_EQ(JsonLine().Text(), "{}");
  // Raw text that does not parse becomes null, so the whole line stays valid JSON.
  EXPECT_EQ(JsonLine().Raw("a", "{\"b\":[1,2]}").Raw("c", "nonsense").Text(), R"({"a":{"b":[1,2]},"c":null})");
}

TEST(JsonLine, TextsOfAnyBytesGiveValidJson) {
  // `out` is the text after parsing, not its escaped form. Each stray byte becomes one U+FFFD (EF
  // BF BD), so E7 E3 gives two. The NUL case passes its length, 4, because a plain literal would
  // end at the NUL.
  const struct {
    const char* name;
    std::string in;
    std::string out;
  } cases[] = {
      {"quote, backslash, tab", "say \"hi\"\\\t", "say \"hi\"\\\t"},
      {"a NUL and DEL", std::string("a\0b\x7F", 4), std::string("a\0b\x7F", 4)},
      {"UTF-8", "Atenção", "Atenção"},
      {"Windows-1252 bytes", "Aten\xE7\xE3o", "Aten\xEF\xBF\xBD\xEF\xBF\xBDo"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = JsonLine(1, "ctl", "command").Str("line", c.in).Text();
    // With false as the last argument a bad line gives a discarded value instead of an exception,
    // so the check can print it.
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(parsed["line"].get<std::string>(), c.out);
  }
}

TEST(JsonLine, CopiesAreIndependent) {
  JsonLine a(1, "pbx", "x");
  JsonLine b = a;
  b.Num("n", 2);
  // Assignment must copy as well: `a` takes over n, but not the m added to `b` afterwards.
  a = b;
  b.Num("m", 3);
  EXPECT_EQ(a.Text(), R"({"t":1,"dir":"pbx","ev":"x","n":2})");
  EXPECT_EQ(b.Text(), R"({"t":1,"dir":"pbx","ev":"x","n":2,"m":3})");
}

}  // namespace
}  // namespace vorn::sim
