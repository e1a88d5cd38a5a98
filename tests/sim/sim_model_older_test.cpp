// The older PBX family: 46 lines, and records the older server reads as the
// model means them (checked by a mirror that reads them the older way).

#include <gtest/gtest.h>

#include "tests/sim/model_fixture.h"

namespace vorn::test {
namespace {

class OlderTest : public ModelFixture {
 protected:
  OlderTest() : ModelFixture(sim::DefaultSimConfig(sim::PbxFamily::kOlder)) { mirror.older = true; }
  void SetUp() override { Connect(); }
  const EventMirror::Party& Ext(int i) const { return mirror.parties[static_cast<std::size_t>(i)]; }
  const EventMirror::Line& Line(int l) const { return mirror.lines[static_cast<std::size_t>(l)]; }
  void ExpectLine(int l, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t state) {
    EXPECT_EQ(Line(l).a, a) << "line " << l;
    EXPECT_EQ(Line(l).b, b) << "line " << l;
    EXPECT_EQ(Line(l).c, c) << "line " << l;
    EXPECT_EQ(Line(l).state, state) << "line " << l;
  }
  // A resync that must rebuild the mirror from nothing and from nonsense.
  void ExpectResyncRebuilds() {
    for (int round = 0; round < 2; ++round) {
      SCOPED_TRACE(round);
      mirror.Reset();
      if (round == 1)
        for (int i = 0; i < 96; ++i) {
          mirror.parties[i] = {static_cast<std::uint8_t>(0x40 + i), static_cast<std::uint8_t>(i % 45 + 1)};
          mirror.lines[i % 45 + 1].a = static_cast<std::uint8_t>(i);
          mirror.lines[i % 45 + 1].state = 0x87;
        }
      const std::size_t from = mirror.messages.size();
      Server({0x03, 0x16});
      ExpectSynced();
      for (const std::string& r : Records(from)) EXPECT_EQ(r.find("/k10 "), std::string::npos) << r;
    }
  }
  static constexpr std::uint8_t kIdle = 0xEE;
};

TEST_F(OlderTest, CallsStayOnTheFortySixLines) {
  EXPECT_EQ(Do("call-in 46 20"), "error line must be 1-45");
  EXPECT_EQ(Step("call-in 45 20 0800123"), Strings{"45/k0 ce,14,ad,bb"});
  // Internal calls from line 44 down (45 is taken), outgoing ones on the trunks 1-32.
  EXPECT_EQ(Step("call 30 31").back(), "44/k0 1e,1f,bb,bb");
  for (int i = 0; i < 32; ++i) Ok("call-out " + std::to_string(40 + i % 50) + " 0800" + std::to_string(i));
  EXPECT_EQ(Do("call-out 1 0800"), "error no free trunk line");
  EXPECT_EQ(model.Extension(40).line, 1);
  // The resync resets lines 1-45 only (the mirror names any line beyond).
  Server({0x03, 0x16});
  ExpectSynced();
  EXPECT_NE(Do("state").find(R"("family":"older")"), std::string::npos);
}

TEST_F(OlderTest, ParksLeaveTheHolderWhereTheOlderServerLooksForIt) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    const char* park;
    Strings records;
    int line;
    std::array<std::uint8_t, 3> parties;  // afterwards, state 0x88
  };
  const std::vector<Case> cases = {
      {"outside", {"call-in 5 20 0800123", "answer 20"}, "park 20", {"5/k16 ce,14,85,85"}, 5, {0xCE, 0x85, 20}},
      {"outgoing", {"call-out 21 0800123"}, "park 21", {"1/k16 15,bb,81,81"}, 1, {0xC5, 0x81, 21}},
      {"internal, by the caller", {"call 30 31", "answer 31"}, "park 30", {"45/k16 1e,bb,bb,1f"}, 45, {0xC5, 31, 30}},
      // The holder is the second party: the line is turned round first.
      {"internal, by the callee", {"call 32 33", "answer 33"}, "park 33", {"44/k1 21,20,bb,bb", "44/k16 21,bb,bb,20"}, 44,
       {0xC5, 32, 33}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : c.setup) Ok(line);
    EXPECT_EQ(Step(c.park), c.records);
    ExpectLine(c.line, c.parties[0], c.parties[1], c.parties[2], 0x88);
    EXPECT_EQ(Ext(c.parties[2]).state, 0);
    EXPECT_NE(Line(c.line).holdSince, 0u);
  }
  ExpectResyncRebuilds();
}

TEST_F(OlderTest, ResyncRebuildsABusySwitchboard) {
  EndedTalkingAndHeldCalls();
  Ok("call-in 12 11");
  Ok("answer 11");
  Ok("park 11");
  Ok("lockout 11");           // a holder left off hook
  Ok("call-out 40 0123");
  Ok("park 40");
  // A holder who since waits on a line parked after its own.
  Ok("call 30 31");
  Ok("answer 31");
  Ok("park 30");
  Ok("call 30 32");
  Ok("answer 32");
  Ok("park 32");
  Ok("call 33 34");
  Ok("answer 34");
  Ok("hold 34");
  Ok("call-in 7 g1 55");
  Ok("call-in 9 10");
  Ok("answer 10");
  Ok("keys 10 fc09");         // to the announcement: 10 stays off hook
  Ok("call 17 41");
  Ok("call-in 13 41");
  ExpectSynced();
  EXPECT_EQ(model.Extension(30).line, 44);
  ExpectResyncRebuilds();
  Ok("drop 5");
  EXPECT_TRUE(mirror.synced);
}

// The older reading of the kinds the model never sends, and of the own
// extension's 0x4B status: what a PBX of the family may not rely on.
TEST(OlderMirror, ReadsTheKindsThatDifferAsTheOlderServerDoes) {
  EventMirror m;
  m.older = true;
  m.own = 17;
  const auto record = [&](std::initializer_list<std::uint8_t> head) {
    std::vector<std::uint8_t> d(head);
    d.resize(21, 0);
    d[6] = 14;
    m.Decode(d.data(), d.size());
  };
  record({0xC5, 17, 0x14, 0x85, 0xBB, 2});  // own, 20, trunk: the own extension's line state
  EXPECT_EQ(m.lines[5].state, 0x24);
  record({0xC6, 18, 0x14, 0x86, 0xBB, 2});
  EXPECT_EQ(m.lines[6].state, 0x43);
  EXPECT_EQ(m.parties[18].state, 0x24);
  record({0xC7, 0xCE, 0xBB, 0x87, 0xBB, 8});  // changes nothing
  EXPECT_EQ(m.lines[7].state, 0);
  record({0xC8, 0xCE, 0x15, 0x88, 0xBB, 10});
  EXPECT_EQ(m.lines[8].a, 0xC5);
  EXPECT_EQ(m.lines[8].b, 0x15);
  EXPECT_EQ(m.parties[0x15].state, 0x8C);
  const std::uint8_t busy[] = {0x85, 20, 17, 0xBB};
  m.Decode(busy, sizeof busy);
  EXPECT_EQ(m.parties[20].state, 0x80);
  EXPECT_EQ(m.ownStatusIgnored, 1);
  EXPECT_TRUE(m.problems.empty());
  record({0xEE, 0xCE, 0x15, 0xAE, 0xBB, 0});  // line 46
  EXPECT_EQ(m.problems.size(), 1u);
}

}  // namespace
}  // namespace vorn::test
