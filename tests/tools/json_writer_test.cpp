// The client's JSON objects: whatever bytes a text holds, the line parses,
// keys keep their order, and valid UTF-8 comes through as it is.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "tools/json_writer.h"

namespace vorn::client {
namespace {

TEST(JsonObject, TextsOfAnyBytesGiveValidJson) {
  const struct {
    const char* name;
    std::string in;
    std::string out;  // the text a parser reads back
  } cases[] = {
      {"plain", "2020", "2020"},
      {"quote and backslash", "a\"b\\c", "a\"b\\c"},
      {"control bytes", std::string("08\x1b\n\0x", 6), std::string("08\x1b\n\0x", 6)},
      {"UTF-8 of two and three bytes", "não → sim", "não → sim"},
      {"a lone byte above 0x7F", "ab\xE7" "d", "ab\xEF\xBF\xBD" "d"},
      {"a cut sequence at the end", "x\xE2\x86", "x\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string line = JsonObject().Add("event", "x").Add("text", c.in).str();
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    ASSERT_FALSE(parsed.is_discarded()) << line;
    EXPECT_EQ(parsed["text"].get<std::string>(), c.out);
    // The decoder's texts, made as the object makes its own.
    const std::string text = JsonText(nlohmann::ordered_json(c.in));
    EXPECT_EQ(nlohmann::json::parse(text, nullptr, false).get<std::string>(), c.out);
  }
}

TEST(JsonObject, KeysKeepTheirOrderAndValuesTheirKinds) {
  const std::string line = JsonObject()
                               .Add("type", 12)
                               .Add("msg", "line")
                               .AddBool("ok", false)
                               .Add("big", 2147483647L)
                               .AddRaw("list", "[\"1\",\"2\"]")
                               .AddRaw("broken", "[1,")
                               .str();
  EXPECT_EQ(line, R"({"type":12,"msg":"line","ok":false,"big":2147483647,"list":["1","2"],"broken":null})");
}

// A decoded line read back gets its time first and its command last, the
// rest in the order it had.
TEST(JsonObject, ALineReadBackTakesTheTimeFirstAndKeepsItsOrder) {
  const std::string line = R"({"type":20,"msg":"lock","granted":true})";
  EXPECT_EQ(JsonObject::FromText(line).AddFirst("time", "2026-01-02T03:04:05.006Z").AddRaw("for", R"({"code":67})").str(),
            R"({"time":"2026-01-02T03:04:05.006Z","type":20,"msg":"lock","granted":true,"for":{"code":67}})");
  for (const char* notAnObject : {"[1,2]", "not json", ""})
    EXPECT_EQ(JsonObject::FromText(notAnObject).AddFirst("time", "t").str(), R"({"time":"t"})") << notAnObject;
}

}  // namespace
}  // namespace vorn::client
