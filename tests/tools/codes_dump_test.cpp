#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <string>

#include "codes/all_lists.h"
#include "tools/codes_dump.h"

namespace vorn::client {
namespace {

// The dump is every row of every list, in order, with its value, its C++
// name in its namespace and its name; "none" in a field naming another
// code is null, not 255.
TEST(CodesDumpTest, EveryRowOfEveryListIsInTheDump) {
  const nlohmann::json dump = nlohmann::json::parse(DumpCodes());
  const auto& lists = dump.at("lists");
  std::size_t i = 0;
  code::ForEachList([&](const char* kind, const char* ns, const char*, const auto& rows) {
    ASSERT_LT(i, lists.size());
    const auto& list = lists[i++];
    EXPECT_EQ(list.at("kind"), kind);
    ASSERT_EQ(list.at("rows").size(), std::size(rows)) << kind;
    std::size_t k = 0;
    for (const auto& r : rows) {
      const auto& row = list.at("rows")[k++];
      EXPECT_EQ(row.at("value"), r.first) << kind << " " << r.name;
      EXPECT_EQ(row.contains("last"), r.first != r.last) << kind << " " << r.name;
      if (r.first != r.last) {
        EXPECT_EQ(row.at("last"), r.last) << kind << " " << r.name;
      }
      EXPECT_EQ(row.at("cpp"), std::string(ns) + "::" + r.cppName);
      EXPECT_EQ(row.at("name"), r.name);
    }
  });
  EXPECT_EQ(i, lists.size());

  const auto& commands = lists[1].at("rows");
  const auto keyFe = std::find_if(commands.begin(), commands.end(), [](const auto& r) { return r.at("value") == 0x20; });
  ASSERT_NE(keyFe, commands.end());
  EXPECT_TRUE(keyFe->at("reply").is_null());
  EXPECT_EQ(keyFe->at("statuses"), nlohmann::json::array({7}));
}

}  // namespace
}  // namespace vorn::client
