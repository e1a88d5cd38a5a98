#include <gtest/gtest.h>

#include <set>
#include <string>

#include "codes/all_lists.h"

namespace vorn::code {
namespace {

struct Plain : Row {};

// The checks the lists make of themselves, on lists made for the purpose.
constexpr Plain kDistinct[] = {{{1, 1, "kOne", "one"}}, {{101, 105, "kAnswers", "answers"}}, {{106, 106, "kAfter", "after"}}};
constexpr Plain kRepeated[] = {{{1, 1, "kOne", "one"}}, {{2, 2, "kTwo", "two"}}, {{1, 1, "kAgain", "again"}}};
constexpr Plain kOverlapping[] = {{{101, 105, "kAnswers", "answers"}}, {{105, 105, "kLast", "last"}}};
constexpr Plain kBackwards[] = {{{105, 101, "kAnswers", "answers"}}};
static_assert(NoValueTwice(kDistinct));
static_assert(!NoValueTwice(kRepeated));
static_assert(!NoValueTwice(kOverlapping));
static_assert(!NoValueTwice(kBackwards));

TEST(CodeListTest, AnameIsItsCppNameInWords) {
  struct Case {
    const char* cpp;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"kPartyState", "party-state", true},       {"kPbxMessage106", "pbx-message-106", true},
      {"kKeyFE", "key-fe", true},                 {"kQueryPartyA", "query-party-a", true},
      {"kFeature8Release", "feature-8-release", true}, {"kPortPtE1", "port-pt-e-1", true},
      {"kPBXConfig", "pbx-config", true},         {"kIdle", "idle", true},
      {"kNumberTable", "numbering", false},       {"kLockReply", "lock", false},
      {"kPartyState", "party-state-", false},     {"kPartyState", "partystate", false},
      {"kPbxMessage106", "pbx-message106", false}, {"PartyState", "party-state", false},
  };
  for (const Case& c : cases) EXPECT_EQ(NameIsCppNameInWords(c.cpp, c.name), c.match) << c.cpp << " / " << c.name;
}

TEST(CodeListTest, RangesAreRowsFoundByAnyValueInThem) {
  for (unsigned type = 101; type <= 105; ++type) EXPECT_STREQ(NameOf(pbxmsg::kRows, type), "party-answer") << type;
  EXPECT_EQ(NameOf(pbxmsg::kRows, 100), nullptr);
  EXPECT_EQ(NameOf(pbxmsg::kRows, 107), nullptr);
  EXPECT_STREQ(NameOf(pbxmsg::kRows, 106), "party-notice");
  EXPECT_TRUE(pbxmsg::kPartyAnswer.Has(103));
  EXPECT_FALSE(pbxmsg::kPartyAnswer.Has(106));
  EXPECT_EQ(FindNamed(msg::kRows, "kPartyState")->first, msg::kPartyState);
  EXPECT_EQ(FindNamed(msg::kRows, "kNoSuchMessage"), nullptr);
}

// Every list: each name once, and the C++ constants the rows stand for.
TEST(CodeListTest, EveryListNamesEachCodeOnce) {
  int lists = 0;
  ForEachList([&](const char* kind, const char*, const char*, const auto& rows) {
    ++lists;
    std::set<std::string> names, cppNames;
    for (const auto& r : rows) {
      EXPECT_TRUE(names.insert(r.name).second) << kind << ": " << r.name << " twice";
      EXPECT_TRUE(cppNames.insert(r.cppName).second) << kind << ": " << r.cppName << " twice";
    }
    EXPECT_FALSE(names.empty()) << kind;
  });
  EXPECT_GT(lists, 0);
}

// The groups say which codes an application may send: the high nibble
// 0x00, 0x20, 0x40, 0x50, 0x60, 0x70 up to each group's last code (0x46,
// or 0x45 for the older build, in the party group).
TEST(CodeListTest, TheGroupsGiveTheValidCommandCodes) {
  struct Group {
    unsigned first, last, lastOlder;
  };
  const Group valid[] = {{0x00, 0x0D, 0x0D}, {0x20, 0x2C, 0x2C}, {0x40, 0x46, 0x45},
                         {0x50, 0x54, 0x54}, {0x60, 0x64, 0x64}, {0x70, 0x76, 0x76}};
  for (unsigned c = 0; c < 256; ++c) {
    bool newer = false, older = false;
    for (const Group& g : valid) {
      newer = newer || (c >= g.first && c <= g.last);
      older = older || (c >= g.first && c <= g.lastOlder);
    }
    EXPECT_EQ(cmd::IsValid(static_cast<std::uint8_t>(c)), newer) << c;
    EXPECT_EQ(cmd::IsValid(static_cast<std::uint8_t>(c), true), older) << c;
    // Every command is in its group, and every valid code but 0x74 is a command.
    if (Find(cmd::kRows, c)) {
      EXPECT_TRUE(newer) << c;
    } else if (c != 0x74) {
      EXPECT_FALSE(newer) << c;
    }
  }
}

TEST(CodeListTest, TheSelectorsGiveTheStatesOfThePartyStatusLists) {
  const std::uint8_t states[] = {0x00, 0x03, 0x02, 0x89, 0x10, 0x4B};
  for (std::uint8_t s = 0; s < sizeof states; ++s) EXPECT_EQ(Find(selector::kRows, s)->state, states[s]) << int(s);
  EXPECT_EQ(Find(selector::kRows, 6), nullptr);
}

}  // namespace
}  // namespace vorn::code
