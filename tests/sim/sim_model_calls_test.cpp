// The call model: every step, the records it sends and the mirror they
// leave behind (checked against the model after every step by the fixture).

#include <gtest/gtest.h>

#include "tests/sim/model_fixture.h"

namespace vorn::test {
namespace {

class CallsTest : public ModelFixture {
 protected:
  void SetUp() override { Connect(); }
  const EventMirror::Party& Ext(int i) const { return mirror.parties[static_cast<std::size_t>(i)]; }
  const EventMirror::Line& Line(int l) const { return mirror.lines[static_cast<std::size_t>(l)]; }
  void ExpectExt(int i, std::uint8_t state, std::uint8_t line) {
    EXPECT_EQ(Ext(i).state, state) << "extension " << i;
    EXPECT_EQ(Ext(i).line, line) << "extension " << i;
  }
  void ExpectLine(int l, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t state) {
    EXPECT_EQ(Line(l).a, a) << "line " << l;
    EXPECT_EQ(Line(l).b, b) << "line " << l;
    EXPECT_EQ(Line(l).c, c) << "line " << l;
    EXPECT_EQ(Line(l).state, state) << "line " << l;
  }
  static constexpr std::uint8_t kIdle = 0xEE;
};

TEST_F(CallsTest, OutsideCallRingsIsAnsweredHeldParkedAndCleared) {
  EXPECT_EQ(Step("call-in 5 20 0800123"), Strings{"5/k0 ce,14,85,bb"});
  ExpectExt(20, 0x41, 5);
  ExpectLine(5, 0xCE, 20, 0x85, 0x41);
  EXPECT_EQ(mirror.Digits(5), "0800123");
  EXPECT_EQ(Line(5).info, 1);

  EXPECT_EQ(Step("answer 20"), Strings{"5/k1 14,ce,85,bb"});
  ExpectExt(20, 0x81, 5);
  ExpectLine(5, 0xCE, 20, 0x85, 0x81);

  now += 700;
  EXPECT_EQ(Step("hold 20"), Strings{"5/k7 ce,85,bb,14"});
  ExpectExt(20, 0, kIdle);
  ExpectLine(5, 0xCE, 0x85, 20, 0x87);  // the holder is partyC, as the supervision wants it
  EXPECT_EQ(Line(5).holdSince, now);

  EXPECT_EQ(Step("retrieve 20"), Strings{"5/k1 14,ce,85,bb"});
  ExpectExt(20, 0x81, 5);
  EXPECT_EQ(Line(5).holdSince, 0u);

  EXPECT_EQ(Step("park 20"), Strings{"5/k16 ce,14,85,85"});
  ExpectExt(20, 0, kIdle);
  ExpectLine(5, 0xCE, 0x85, 20, 0x88);
  EXPECT_NE(Line(5).holdSince, 0u);

  // Someone else takes the parked call.
  EXPECT_EQ(Step("retrieve 21 5"), Strings{"5/k1 15,ce,85,bb"});
  ExpectExt(21, 0x81, 5);
  ExpectLine(5, 0xCE, 21, 0x85, 0x81);

  EXPECT_EQ(Step("hangup 21"), (Strings{"clear 5", "5/k20 bb,bb,bb,bb"}));
  ExpectExt(21, 0, kIdle);
  ExpectLine(5, 0xBB, 0xBB, 0xBB, 0);
  EXPECT_EQ(mirror.Digits(5), "0800123");  // the record of the call's end keeps its number
}

TEST_F(CallsTest, InternalCallRingsIsAnsweredHeldParkedAndCleared) {
  // Dialling, then ringing; internal calls take the highest free line.
  EXPECT_EQ(Step("call 20 30"), (Strings{"62/k1 14,c5,bb,bb", "62/k0 14,1e,bb,bb"}));
  ExpectExt(20, 0x20, 62);
  ExpectExt(30, 0x40, 62);
  ExpectLine(62, 20, 30, 0xBB, 0x40);
  EXPECT_EQ(mirror.Digits(62), "2030");

  EXPECT_EQ(Step("answer 30"), Strings{"62/k1 14,1e,bb,bb"});
  ExpectExt(20, 0x80, 62);
  ExpectExt(30, 0x80, 62);

  EXPECT_EQ(Step("hold 30"), Strings{"62/k7 14,bb,bb,1e"});
  ExpectExt(30, 0, kIdle);
  ExpectExt(20, 0x80, 62);  // the one on hold stays on the line
  ExpectLine(62, 20, 0xBB, 30, 0x87);

  EXPECT_EQ(Step("retrieve 30"), Strings{"62/k1 1e,14,bb,bb"});
  ExpectLine(62, 30, 20, 0xBB, 0x80);

  EXPECT_EQ(Step("park 30"), (Strings{"62/k1 c5,14,bb,bb", "62/k16 1e,bb,bb,14"}));
  ExpectExt(30, 0, kIdle);
  ExpectExt(20, 0x80, 62);
  ExpectLine(62, 0xC5, 20, 30, 0x88);

  EXPECT_EQ(Step("retrieve 31 62"), Strings{"62/k1 1f,14,bb,bb"});
  ExpectExt(31, 0x80, 62);

  EXPECT_EQ(Step("hangup 20"), (Strings{"clear 62", "62/k20 bb,bb,bb,bb"}));
  ExpectExt(20, 0, kIdle);
  ExpectExt(31, 0, kIdle);
  EXPECT_EQ(Line(62).state, 0);
}

TEST_F(CallsTest, OwnExtensionCallingLeavesTheLineInState0x20) {
  EXPECT_EQ(Step("call 17 20"), (Strings{"62/k1 11,c5,bb,bb", "62/k0 11,14,bb,bb"}));
  ExpectLine(62, 17, 20, 0xBB, 0x20);
  ExpectExt(17, 0x20, 62);
  ExpectExt(20, 0x40, 62);
  // An outside call for 20 now: a busy extension keeps its own call's
  // record while the outside call waits.
  EXPECT_EQ(Step("call-in 5 20"), Strings{"5/k0 ce,14,85,bb"});
  ExpectExt(20, 0x40, 62);
  // When the own extension gives up, 20 is free and the waiting call rings at once.
  EXPECT_EQ(Step("hangup 17"), (Strings{"clear 62", "62/k20 bb,bb,bb,bb", "5/k0 ce,14,85,bb"}));
  ExpectExt(20, 0x41, 5);
}

TEST_F(CallsTest, HuntGroupRingsIdleMembersAndTheAnswerFreesTheOthers) {
  Ok("call 21 30");  // 21 is busy
  EXPECT_EQ(Step("call-in 6 g1 0800555"), Strings{"6/k0 ce,71,86,bb"});
  ExpectExt(20, 0x40, 6);
  ExpectExt(22, 0x40, 6);
  ExpectExt(23, 0x40, 6);
  ExpectExt(21, 0x20, 62);
  EXPECT_EQ(Step("answer 22"), (Strings{"list80 14,17", "6/k1 16,ce,86,bb"}));
  ExpectExt(20, 0, kIdle);
  ExpectExt(23, 0, kIdle);
  ExpectExt(22, 0x81, 6);
  ExpectLine(6, 0xCE, 22, 0x86, 0x81);

  // A group call nobody can take waits, and rings as soon as a member is free.
  Ok("call 40 41");
  EXPECT_EQ(Step("call-in 7 g3"), Strings{"7/k0 ce,73,87,bb"});
  ExpectExt(41, 0x40, 61);
  EXPECT_EQ(Step("hangup 40"), (Strings{"clear 61", "61/k20 bb,bb,bb,bb", "7/k0 ce,73,87,bb"}));
  ExpectExt(40, 0x40, 7);
  ExpectExt(41, 0x40, 7);
  // The caller gives up: members rung through the group need a list.
  EXPECT_EQ(Step("drop 7"), (Strings{"clear 7", "7/k20 bb,bb,bb,bb", "list80 28,29"}));
  ExpectExt(40, 0, kIdle);
  ExpectExt(41, 0, kIdle);
}

TEST_F(CallsTest, AttendantCallsGoToFreeAttendantPositionsOrWait) {
  EXPECT_EQ(Step("call-in 8 att 3333"), Strings{"8/k0 ce,0a,88,bb"});
  EXPECT_EQ(Step("call-in 9 att"), Strings{"9/k0 ce,0b,89,bb"});
  EXPECT_EQ(mirror.Digits(9), "");
  EXPECT_EQ(Step("call-in 10 att"), Strings{"10/k0 ce,0a,8a,bb"});
  ExpectExt(10, 0x41, 8);  // still ringing for the first
  Ok("answer 10");
  ExpectExt(10, 0x81, 8);
  EXPECT_EQ(Step("hangup 10"), (Strings{"clear 8", "8/k20 bb,bb,bb,bb", "10/k0 ce,0a,8a,bb"}));
  ExpectExt(10, 0x41, 10);
  EXPECT_EQ(Do("answer 12"), "error 12 is not ringing");
}

TEST_F(CallsTest, TransfersHandTheCallOn) {
  Ok("call-in 5 20 0800123");
  Ok("answer 20");
  EXPECT_EQ(Step("transfer 20 30"), Strings{"5/k0 ce,1e,85,bb"});
  ExpectExt(20, 0, kIdle);
  ExpectExt(30, 0x41, 5);

  Ok("call 21 31");
  Ok("answer 31");
  EXPECT_EQ(Step("transfer 31 32"), Strings{"62/k0 15,20,bb,bb"});
  ExpectExt(31, 0, kIdle);
  ExpectExt(21, 0x20, 62);
  ExpectExt(32, 0x40, 62);
  EXPECT_EQ(Do("transfer 21 30"), "error 21 is not in a conversation");
  EXPECT_EQ(Do("transfer 30 g2"), "error 30 is not in a conversation");  // it only rings
}

TEST_F(CallsTest, OutgoingCallDialsTalksHoldsAndParks) {
  EXPECT_EQ(Step("call-out 20 0800123"), (Strings{"1/k1 14,c5,81,bb", "1/k1 14,c5,81,bb"}));
  ExpectExt(20, 0x82, 1);
  ExpectLine(1, 20, 0xC5, 0x81, 0x82);
  EXPECT_EQ(Line(1).info, 2);
  EXPECT_EQ(mirror.Digits(1), "0800123");
  EXPECT_EQ(Step("hold 20"), Strings{"1/k7 c5,81,bb,14"});
  ExpectLine(1, 0xC5, 0x81, 20, 0x87);
  Ok("retrieve 20");
  EXPECT_EQ(Step("park 20"), Strings{"1/k16 14,bb,81,81"});
  ExpectLine(1, 0xC5, 0x81, 20, 0x88);
  ExpectExt(20, 0, kIdle);
  EXPECT_EQ(Do("retrieve 21"), "error 21 holds no call");
  Ok("retrieve 21 1");
  ExpectLine(1, 21, 0xC5, 0x81, 0x82);
  EXPECT_EQ(Step("drop 1"), (Strings{"clear 1", "1/k20 bb,bb,bb,bb"}));
  ExpectExt(21, 0, kIdle);
}

TEST_F(CallsTest, ControlErrorsLeaveTheModelAlone) {
  Ok("call-in 5 20");
  const std::size_t before = mirror.messages.size();
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"call-in 5 21", "error line 5 is busy"},
      {"call-in 63 21", "error usage: call-in LINE EXT|gN|att [NUMBER]"},
      {"call-in 6 g9", "error usage: call-in LINE EXT|gN|att [NUMBER]"},
      {"call-in 6 9999", "error usage: call-in LINE EXT|gN|att [NUMBER]"},
      {"call-in 6 21 08x", "error the number is up to 20 digits 0-9"},
      {"call-in 6 21 012345678901234567890", "error the number is up to 20 digits 0-9"},
      {"hangup 20", "error 20 is ringing (answer, or hang up the caller)"},
      {"hangup 21", "error 21 is idle"},
      {"hold 20", "error 20 is not in a conversation"},
      {"answer 96", "error usage: answer EXT"},
      {"call 21 21", "error an extension cannot call itself"},
      {"call 21 20", "error 20 is busy"},
      {"call-out 21", "error usage: call-out EXT NUMBER"},
      {"retrieve 21 7", "error line 7 is not held or parked"},
      {"drop 7", "error no call on line 7"},
      {"pickup 21 30", "error nothing rings for 30"},
      {"keys 21 zz", "error usage: keys EXT HEX (1 to 64 keys)"},
      {"seq-skip 0", "error usage: seq-skip [N], N 1..255"},
      {"clock set 1999-12-31 10:00", "error usage: clock set YYYY-MM-DD HH:MM[:SS] (2000-2099)"},
      {"clock set 2024-02-30 10:00", "error usage: clock set YYYY-MM-DD HH:MM[:SS] (2000-2099)"},
      {"state some", "error usage: state [all]"},
      {"scenario go", "error usage: scenario [stop]"},
      {"play", "error usage: play FILE"},
      {"play /nowhere", "error no file /nowhere"},
  };
  for (const auto& [line, reply] : cases) EXPECT_EQ(Do(line), reply) << line;
  EXPECT_EQ(mirror.messages.size(), before);
  ExpectSynced();
  // A four-digit number names the extension as well as its index does.
  EXPECT_EQ(Do("pickup 2021 2020"), "ok pickup 2021 2020");
  ExpectExt(21, 0x81, 5);
  ExpectSynced();
}

TEST_F(CallsTest, StateListsTheModelAsJson) {
  Ok("call-in 5 20 0800123");
  const std::string state = Do("state");
  EXPECT_EQ(state.rfind("ok {", 0), 0u);
  EXPECT_EQ(state.find('\n'), std::string::npos);
  for (const char* field : {R"("own":17)", R"("mode":2)", R"({"ext":20,"number":"2020","state":65,"line":5)",
                            R"({"line":5,"a":206,"b":20,"c":133,"state":65,"info":1,"attrA":0,"attrB":0,"digits":"0800123","call":"in","phase":"ringing","target":20})",
                            R"("clock":"2024-05-06 10:00:30")"})
    EXPECT_NE(state.find(field), std::string::npos) << field << " in " << state;
  EXPECT_EQ(state.find(R"("ext":21)"), std::string::npos);
  EXPECT_NE(Do("state all").find(R"("ext":21)"), std::string::npos);
}

// -------------------------------------------------------- what the server sends

TEST_F(CallsTest, OwnTerminalDialsOnTheSecondKeyChannel) {
  // The dialling command: the start digit (feature 9), then "2030", the 0 sent as 0.
  std::vector<std::string> records;
  for (const std::uint8_t k : {1, 2, 0, 3, 0}) {
    const auto r = StepServer({0x02, k});
    records.insert(records.end(), r.begin(), r.end());
  }
  EXPECT_EQ(records, (Strings{"62/k1 11,c5,bb,bb", "62/k1 11,c5,bb,bb", "62/k1 11,c5,bb,bb", "62/k1 11,c5,bb,bb",
                              "62/k0 11,1e,bb,bb"}));
  ExpectExt(17, 0x20, 62);
  ExpectExt(30, 0x40, 62);
  EXPECT_EQ(Line(62).state, 0x20);
  EXPECT_EQ(mirror.Digits(62), "2030");
  // Release key: the call goes.
  EXPECT_EQ(StepServer({0x01, 0xFE}), (Strings{"clear 62", "62/k20 bb,bb,bb,bb"}));

  // Outside: start digit, feature 6 (0, sent as 10), the number; complete after a pause.
  for (const std::uint8_t k : {1, 10, 8, 0, 0}) StepServer({0x02, k});
  ExpectExt(17, 0x22, 1);
  EXPECT_EQ(mirror.Digits(1), "800");
  EXPECT_EQ(Line(1).attrA, 0xFF);
  Advance(3900);
  ExpectExt(17, 0x22, 1);
  Advance(100);
  ExpectExt(17, 0x82, 1);
  ExpectSynced();
  // A wrong number gives nothing but the line's clearing.
  StepServer({0x01, 0xFE});
  EXPECT_EQ(Records(mirror.messages.size() - 1), (Strings{"clear 1", "1/k20 bb,bb,bb,bb"}));
  std::size_t from = mirror.messages.size();
  for (const std::uint8_t k : {0xFC, 2, 9, 9, 9}) StepServer({0x01, k});
  EXPECT_EQ(Records(from).back(), "62/k20 bb,bb,bb,bb");
  ExpectExt(17, 0, kIdle);
}

TEST_F(CallsTest, ARetransmittedFrameIsActedOnOnce) {
  // Every digit frame twice, as a server sends it whose acknowledgement got lost.
  for (const std::uint8_t k : {1, 2, 0, 3, 0}) {
    const Bytes f = ServerFrame(seq, {0x02, k});
    link.Feed(f.data(), f.size(), now);
    now += 400;
    link.Feed(f.data(), f.size(), now);
    ++seq;
    Drain();
  }
  EXPECT_EQ(mirror.Digits(62), "2030");
  ExpectExt(30, 0x40, 62);
  EXPECT_EQ(pbx.Repeats(), 5u);
  ExpectSynced();
  // The same number and bytes long after the first are a new frame (a restarted server).
  Server({0x01, 0xFE});
  Ok("call 17 20");
  ExpectExt(17, 0x20, 62);
  const Bytes again = ServerFrame(static_cast<std::uint8_t>(seq - 1), {0x01, 0xFE});
  now += 8000;
  link.Feed(again.data(), again.size(), now);
  Drain();
  ExpectExt(17, 0, kIdle);
  ExpectExt(20, 0, kIdle);
  EXPECT_EQ(pbx.Repeats(), 5u);
  ExpectSynced();
}

TEST_F(CallsTest, AnsweringAndLineSelectionByTheOwnTerminal) {
  Ok("call-in 5 17");
  EXPECT_EQ(StepServer({0x01, 0xFC}), Strings{"5/k1 11,ce,85,bb"});
  ExpectExt(17, 0x81, 5);
  Ok("hold 17");
  // Line selection outside mode 0: 0xFE, 0xFC, 13, the line key in either form.
  std::size_t from = mirror.messages.size();
  for (const std::uint8_t k : {0xFE, 0xFC, 13, 0xC5}) StepServer({0x01, k});
  EXPECT_EQ(Records(from), Strings{"5/k1 11,ce,85,bb"});
  Ok("hold 17");
  from = mirror.messages.size();
  for (const std::uint8_t k : {0xFE, 0x85}) StepServer({0x01, k});
  EXPECT_EQ(Records(from), Strings{"5/k1 11,ce,85,bb"});
  // The hold command for the own extension's line, then the retrieval by feature 5 and 9.
  EXPECT_EQ(StepServer({0x03, 0x0F, 5}), Strings{"5/k7 ce,85,bb,11"});
  from = mirror.messages.size();
  for (const std::uint8_t k : {0xFC, 6, 9, 0xFD}) StepServer({0x01, k});
  EXPECT_EQ(Records(from), Strings{"5/k1 11,ce,85,bb"});
  ExpectExt(17, 0x81, 5);
}

TEST_F(CallsTest, QueueExtensionTakesAnAttendantCallAndHandsItToTheAnnouncement) {
  Ok("call-in 5 att 0800123");
  ExpectExt(10, 0x41, 5);
  // Keys for a party nobody initialized are ignored.
  EXPECT_EQ(StepServer({0x05, 95, 4, 0xFE, 0xFC, 13, 10}), Strings{});
  EXPECT_EQ(rec.With(R"("ev":"ignored","what":"keys","ext":95)").size(), 1u);
  Server({0x03, 0x1E, 0x01, 95});
  // Pick-up of the call ringing at the attendant (partyB of the line).
  EXPECT_EQ(StepServer({0x05, 95, 4, 0xFE, 0xFC, 13, 10}), Strings{"5/k1 5f,ce,85,bb"});
  ExpectExt(95, 0x81, 5);
  ExpectExt(10, 0, kIdle);
  // Delivery: 0xFC and feature 8 hand the call to the announcement; party
  // 95 stays off hook until the server hangs it up.
  EXPECT_EQ(StepServer({0x05, 95, 2, 0xFC, 9}), (Strings{"list84 5f", "5/k15 ce,bb,85,bb"}));
  ExpectLine(5, 0xCE, 0xDD, 0x85, 0x41);
  ExpectExt(95, 0x10, kIdle);
  EXPECT_EQ(StepServer({0x03, 0x1F, 95, 0xFD}), Strings{"list80 5f"});
  ExpectExt(95, 0, kIdle);
  // Hanging up an idle extension changes nothing.
  EXPECT_EQ(StepServer({0x03, 0x1F, 95, 0xFD}), Strings{});
  const std::size_t from = mirror.messages.size();
  Advance(7900);
  EXPECT_EQ(Records(from), Strings{});
  Advance(100);
  EXPECT_EQ(Records(from), (Strings{"clear 5", "5/k20 bb,bb,bb,bb"}));
  ExpectSynced();
}

// The server's hand-on (command 0x54): the party's keys 0xFC and the feature
// 8 digit, the line rings at the announcement, then the feature 0xFD for the
// party. The party must come idle at that 0xFD and not before: that idle
// report is where the server carries out the action it armed (here the
// pick-up of the line again).
TEST_F(CallsTest, HandOnKeepsThePartyBusyUntilItsFeatureHangUp) {
  struct Case {
    const char* name;
    std::vector<std::string> setup;
    int party;
    int line;
    std::uint8_t lineState;  // with the announcement
    Strings handOn;
    Strings pickUp;
  };
  const std::vector<Case> cases = {
      {"outside call", {"call-in 5 20 0800123", "answer 20"}, 20, 5, 0x41,
       {"list84 14", "5/k15 ce,bb,85,bb"}, {"5/k1 14,ce,85,bb"}},
      {"outgoing call", {"call-out 20 0800123"}, 20, 1, 0x42,
       {"list84 14", "1/k15 c5,bb,81,bb"}, {"1/k1 14,c5,81,bb"}},
      {"internal call, the callee hands on", {"call 30 20", "answer 20"}, 20, 62, 0x40,
       {"list84 14", "62/k15 1e,bb,bb,bb"}, {"62/k1 1e,14,bb,bb"}},
      {"the own extension", {"call-in 6 17 0800999", "answer 17"}, 17, 6, 0x41,
       {"list84 11", "6/k15 ce,bb,86,bb"}, {"6/k1 11,ce,86,bb"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const std::string& line : c.setup) Ok(line);
    const auto p = static_cast<std::uint8_t>(c.party);
    Server({0x03, 0x1E, 0x01, p});
    EXPECT_EQ(StepServer({0x05, p, 2, 0xFC, 9}), c.handOn);
    EXPECT_EQ(Line(c.line).state, c.lineState);
    ExpectExt(c.party, 0x10, kIdle);  // off hook on no line: not idle
    EXPECT_EQ(StepServer({0x03, 0x1F, p, 0xFD}), Strings{"list80 " + c.handOn[0].substr(7)});
    ExpectExt(c.party, 0, kIdle);
    // The action armed for that idle report: take the line back from the announcement.
    EXPECT_EQ(StepServer({0x05, p, 4, 0xFE, 0xFC, 13, static_cast<std::uint8_t>(0x80 + c.line)}), c.pickUp);
    EXPECT_EQ(Ext(c.party).line, c.line);
    Ok("hangup " + std::to_string(c.party));
  }
}

TEST_F(CallsTest, APartyOffHookAfterHandingOnIsKeptByAResyncAndFreedByHangup) {
  Ok("call-in 5 20");
  Ok("answer 20");
  Ok("call-in 7 20");  // waits: 20 is busy
  Ok("keys 20 fc09");
  ExpectExt(20, 0x10, kIdle);
  mirror.Reset();
  Server({0x03, 0x16});
  ExpectSynced();
  ExpectExt(20, 0x10, kIdle);
  // On hook at last: the call that waited for it rings at once.
  EXPECT_EQ(Step("hangup 20"), (Strings{"list80 14", "7/k0 ce,14,87,bb"}));
  ExpectExt(20, 0x41, 7);
  EXPECT_EQ(rec.With(R"("ev":"call","what":"on-hook","ext":20)").size(), 1u);
}

TEST_F(CallsTest, ReturnOfAHeldCallRingsTheHolderAgain) {
  Ok("call-in 5 20");
  Ok("answer 20");
  Ok("hold 20");
  Server({0x03, 0x1E, 0x01, 20});
  EXPECT_EQ(StepServer({0x05, 20, 4, 0xFE, 0xFC, 13, 0x85}), Strings{"5/k1 14,ce,85,bb"});
  ExpectExt(20, 0x81, 5);
  EXPECT_EQ(StepServer({0x05, 20, 2, 0xFC, 3}), (Strings{"list80 14", "5/k0 ce,14,85,bb"}));
  ExpectExt(20, 0x41, 5);
  EXPECT_EQ(StepServer({0x03, 0x1F, 20, 0xFD}), Strings{});
  ExpectExt(20, 0x41, 5);
  // The feature hang-up of a talking extension ends its call.
  Ok("answer 20");
  EXPECT_EQ(StepServer({0x03, 0x1F, 20, 0xFD}), (Strings{"clear 5", "5/k20 bb,bb,bb,bb"}));
}

TEST_F(CallsTest, FeatureOffHookLiftsAnIdleExtensionAndOnHookPutsItBack) {
  // What the installer's hook buttons send through the server.
  EXPECT_EQ(StepServer({0x03, 0x1F, 20, 0xFE}), Strings{});  // not taken over: ignored
  ExpectExt(20, 0, sim::party::kNone);
  Server({0x03, 0x1E, 0x01, 20});
  EXPECT_EQ(StepServer({0x03, 0x1F, 20, 0xFE}), Strings{"list84 14"});
  ExpectExt(20, 0x10, sim::party::kNone);
  EXPECT_EQ(StepServer({0x03, 0x1F, 20, 0xFE}), Strings{});  // already lifted
  EXPECT_EQ(StepServer({0x03, 0x1F, 20, 0xFD}), Strings{"list80 14"});
  ExpectExt(20, 0, sim::party::kNone);
  EXPECT_EQ(StepServer({0x03, 0x1F, 20, 0xFD}), Strings{});  // already on hook
}

TEST_F(CallsTest, LineCommandsHoldRouteAndClear) {
  Ok("call-in 5 20");
  Ok("answer 20");
  EXPECT_EQ(StepServer({0x03, 0x0F, 5}), Strings{"5/k7 ce,85,bb,14"});
  EXPECT_EQ(StepServer({0x03, 0x11, 5, 30}), Strings{"5/k0 ce,1e,85,bb"});
  ExpectExt(30, 0x41, 5);
  EXPECT_EQ(StepServer({0x03, 0x11, 5, 114}), (Strings{"5/k0 ce,72,85,bb"}));
  ExpectExt(30, 0x40, 5);  // 30 rings on as a member of group 2
  ExpectExt(31, 0x40, 5);
  EXPECT_EQ(StepServer({0x03, 0x11, 5, 0xFF}), (Strings{"clear 5", "5/k20 bb,bb,bb,bb", "list80 1e,1f,20,21"}));
  EXPECT_EQ(StepServer({0x03, 0x11, 5, 0xFF}), Strings{});  // nothing left to clear
  // Commands the model does not know are acknowledged and noted.
  EXPECT_EQ(StepServer({0x03, 0x40, 1}), Strings{});
  EXPECT_EQ(rec.With(R"("ev":"ignored","what":"command","data":"034001")").size(), 1u);
}

TEST_F(CallsTest, PartyAndDataRequestsAreAnswered) {
  auto got = Server({0x04, 20, 17, 0x6B, 101});
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().payload, (Bytes{101, 20, 0x2A, 0x2A}));
  got = Server({0x03, 0x0A, 7, 1});
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().payload, (Bytes{10, 7, 1}));
}

// ----------------------------------------------------------------- resync

TEST_F(CallsTest, ResyncAnswerRebuildsAnyMirror) {
  // A busy switchboard.
  EndedTalkingAndHeldCalls();
  Ok("call 30 31");
  Ok("answer 31");
  Ok("park 30");
  Ok("call 32 33");
  Ok("answer 33");
  Ok("hold 33");
  Ok("call-in 7 g1 55");      // 20 busy: 21, 22, 23 ring
  Ok("call-in 8 20 66");      // waits for 20
  Ok("call-in 9 10");
  Ok("answer 10");
  Ok("keys 10 fc09");         // to the announcement
  Ok("call-in 12 11");
  Ok("answer 11");
  Ok("park 11");
  Ok("call-out 40 0123");
  Ok("hold 40");
  Ok("call 17 41");           // the own extension calls
  Ok("call-in 13 41");        // and the callee's ringing turns into 0x80 at the receiver
  for (const std::uint8_t k : {1, 10, 5}) Server({0x02, k});  // nothing: own is busy
  ExpectSynced();

  // A server that starts afresh, and one whose mirror went wrong.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    mirror.Reset();
    if (round == 1)
      for (int i = 0; i < 96; ++i) {
        mirror.parties[i] = {static_cast<std::uint8_t>(0x40 + i), static_cast<std::uint8_t>(i % 60)};
        mirror.lines[i % 60 + 1].a = static_cast<std::uint8_t>(i);
        mirror.lines[i % 60 + 1].state = 0x87;
        mirror.lines[i % 60 + 1].count = 3;
      }
    const std::size_t from = mirror.messages.size();
    Server({0x03, 0x16});
    ASSERT_GT(mirror.messages.size(), from);
    EXPECT_EQ(mirror.messages[from].front().first, 0xB0);
    ExpectSynced();
  }
  // The stream goes on, checked, after the sequence set.
  Ok("drop 5");
  EXPECT_TRUE(mirror.synced);
}

TEST_F(CallsTest, EveryMessageCountsOnAndASkipAsksForTheState) {
  for (int i = 0; i < 5; ++i) {
    Ok("call-in 5 20");
    Ok("drop 5");
  }
  std::uint8_t last = 0;
  bool first = true;
  for (const auto& m : mirror.messages) {
    ASSERT_FALSE(m.empty());
    ASSERT_TRUE(m.front().first == 0xB0 || m.front().first == 0xB1);
    if (!first && m.front().first == 0xB1) {
      EXPECT_EQ(m.front().list[0], static_cast<std::uint8_t>(last + 1));
    }
    last = m.front().list[0];
    first = false;
  }
  EXPECT_EQ(Do("seq-skip 3"), "ok seq-skip 3");
  expectedResyncs = 1;
  Ok("call-in 5 20");
  EXPECT_EQ(mirror.messages.back().front().list[0], static_cast<std::uint8_t>(last + 4));
  // The server asks; the answer sets the sequence, and later messages pass the check again.
  Server({0x03, 0x16});
  for (int i = 0; i < 12; ++i) {
    Ok("drop 5");
    Ok("call-in 5 20");
  }
  EXPECT_TRUE(mirror.synced);
  EXPECT_EQ(mirror.resyncRequests, 1);
}

TEST_F(CallsTest, MessagesTheLinkCannotTakeLeaveAGapNotASilentLoss) {
  // Nobody acknowledges: the queue (32) fills.
  for (int i = 0; i < 25; ++i) {
    control.Execute("call-in 5 20", now);
    control.Execute("drop 5", now);
  }
  EXPECT_FALSE(rec.With(R"("ev":"events-lost")").empty());
  Drain();
  EXPECT_EQ(mirror.resyncRequests, 0);  // what arrived came in order
  // The next message shows the gap, and the server asks for the state.
  Do("call-in 6 21");
  EXPECT_EQ(mirror.resyncRequests, 1);
  expectedResyncs = 1;
  Server({0x03, 0x16});
  ExpectSynced();
}

}  // namespace
}  // namespace vorn::test
