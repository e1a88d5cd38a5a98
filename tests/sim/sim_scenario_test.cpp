// Scenario files: their syntax, their timing on virtual time, and the
// shipped demo scenario played against the mirror.

#include <gtest/gtest.h>

#include "sim/sim_scenario.h"
#include "tests/sim/model_fixture.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

TEST(ScenarioFile, BadLinesAreNamed) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"at x answer 20", "line 1: at SECONDS COMMAND"},
      {"at 1.2345 answer 20", "line 1: at SECONDS COMMAND"},
      {"at 3", "line 1: at SECONDS COMMAND"},
      {"at 2 answer 20\n\n# late\nat 1 hold 20", "line 4: at goes back in time"},
      {"wait soon", "line 1: wait SECONDS or wait server"},
      {"wait 86401", "line 1: wait SECONDS or wait server"},
      {"call-in 5 20\nloop", "line 2: a loop must take some time: wait before it"},
      {"wait 1\nloop\nstate", "line 3: nothing may follow loop"},
      {"at 1 play other.txt", "line 1: a scenario cannot play another"},
      {"loop now", "line 1: loop takes nothing"},
  };
  for (const auto& [text, message] : cases) {
    // A new scenario and error text per case, so nothing left by an earlier refusal can satisfy a
    // later one.
    sim::SimScenario s;
    std::string error;
    EXPECT_FALSE(s.Load("x", text, error)) << text;
    EXPECT_EQ(error, message) << text;
  }
}

class ScenarioTest : public ModelFixture {
 protected:
  // Drops the head of each record, and with it the time, by cutting at "line". The closing quote
  // in the search text keeps "scenario-end" records out.
  std::vector<std::string> Replies() const {
    std::vector<std::string> r;
    for (const std::string& l : rec.With(R"("ev":"scenario")")) r.push_back(l.substr(l.find("\"line\"")));
    return r;
  }
};

TEST_F(ScenarioTest, StepsRunOnTheirTimeAndWaitForTheServer) {
  // Due times are 1.5 s, 2.5 s (1.5 plus the wait) and 4 s for both hold 20 and answer 21. A plain
  // wait only moves the time and is no step, but "wait server" is one, hence six. After it, "at"
  // counts anew from the moment the server is there.
  files["busy.txt"] =
      "# a short one\n"
      "at 1.5 call-in 5 20 0800123\n"
      "wait 1\n"
      "answer 20\n"
      "at 4 hold 20\n"
      "  # indented comment\n"
      "answer 21\n"
      "wait server\n"
      "at 0.25 retrieve 20\n";
  EXPECT_EQ(Do("play busy.txt"), "ok play 6 steps");
  EXPECT_EQ(Do("scenario"), "ok scenario busy.txt step 0/6 round 1");
  Advance(1400);
  EXPECT_TRUE(Replies().empty());
  Advance(100);
  ASSERT_EQ(Replies().size(), 1u);
  EXPECT_EQ(Replies()[0], R"("line":2,"cmd":"call-in 5 20 0800123","reply":"ok call-in 5 20 0800123"})");
  Advance(1000);
  EXPECT_EQ(model.Extension(20).state, 0x81);
  Advance(1500);
  ASSERT_EQ(Replies().size(), 4u);
  // A refused command is recorded with its error, and the scenario goes on.
  EXPECT_EQ(Replies()[3], R"("line":7,"cmd":"answer 21","reply":"error 21 is not ringing"})");
  // Nothing more until the server has set a mode; then 0.25 s more.
  Advance(10000, 1000);
  EXPECT_EQ(Replies().size(), 4u);
  EXPECT_EQ(Do("scenario"), "ok scenario busy.txt step 4/6 round 1");
  Connect();
  Advance(200);
  EXPECT_EQ(Replies().size(), 4u);
  Advance(100);
  ASSERT_EQ(Replies().size(), 5u);
  EXPECT_EQ(model.Extension(20).state, 0x81);
  EXPECT_EQ(Do("scenario"), "ok scenario none");
  EXPECT_EQ(rec.With(R"("ev":"scenario-end")").size(), 1u);
  ExpectSynced();
}

TEST_F(ScenarioTest, LoopStartsAgainAndStopEndsIt) {
  // A round lasts 1.5 s: offer at 0, drop at 1, loop at 1.5. At 4.6 s the fourth round has done
  // just its first step, which gives step 1/3.
  files["loop.txt"] = "call-in 5 20\nwait 1\ndrop 5\nwait 0.5\nloop\n";
  EXPECT_EQ(Do("play loop.txt"), "ok play 3 steps");
  Advance(4600);  // rounds at 0, 1.5, 3 and 4.5 s
  EXPECT_EQ(rec.With(R"("what":"offer")").size(), 4u);
  EXPECT_EQ(Do("scenario"), "ok scenario loop.txt step 1/3 round 4");
  EXPECT_EQ(Do("scenario stop"), "ok scenario stopped");
  // Round five would have begun at 6 s, well inside these 5 s, so an unchanged count shows the
  // stop worked.
  Advance(5000);
  EXPECT_EQ(rec.With(R"("what":"offer")").size(), 4u);
  // A new play replaces what ran; a bad file leaves everything as it was.
  files["bad.txt"] = "wait\n";
  EXPECT_EQ(Do("play bad.txt"), "error bad.txt line 1: wait SECONDS or wait server");
}

TEST_F(ScenarioTest, TheShippedDemoScenarioPlaysCleanly) {
  const std::string path = std::string(PBXSIM_SOURCE_DIR) + "/scenarios/morning.txt";
  files[path] = ReadFile(path);
  // ReadFile gives an empty string for a missing file, so this catches a wrong path before play
  // does.
  ASSERT_FALSE(files[path].empty());
  Connect();
  EXPECT_EQ(Do("play " + path).rfind("ok play", 0), 0u);
  // Two rounds, the mirror checked every half second.
  for (int i = 0; i < 2 * 240; ++i) {
    Advance(500);
    ExpectSynced();
    // Stops at the first difference; otherwise one fault could be reported at up to 480 checks.
    if (HasFailure()) break;
  }
  const auto replies = Replies();
  // Without a minimum count, the loop below would pass on an empty list.
  EXPECT_GT(replies.size(), 60u);
  for (const std::string& r : replies) EXPECT_NE(r.find(R"("reply":"ok)"), std::string::npos) << r;
  EXPECT_GE(control.Scenario().Rounds(), 1u);
}

}  // namespace
}  // namespace vorn::test
