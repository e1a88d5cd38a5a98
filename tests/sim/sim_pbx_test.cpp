/*
 * Tests a simulated PBX together with its serial link and its text commands, with no real port or
 * clock. Server frames go in as raw bytes through the link, which acknowledges them and hands them
 * to the PBX; whatever the PBX answers is captured as bytes and compared. Events are checked in a
 * second capture of JSON lines. Time is a plain variable that moves only when a test changes it. A
 * frame from the PBX stays in flight until the test feeds back 0xFF, so tests that go on to
 * further exchanges acknowledge it first.
 */
#include "sim/sim_pbx.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "sim/sim_control.h"
#include "tests/sim/wire.h"

namespace vorn::test {
namespace {

using sim::Tick;

// With keepalives off, the captured output holds only what a test causes, which the exact byte
// comparisons need.
sim::SimLinkTiming Quiet() {
  sim::SimLinkTiming t;
  t.keepaliveMs = 0;
  return t;
}

class PbxTest : public ::testing::Test {
 protected:
  PbxTest() : link(out, now, Quiet()), pbx(link), control(pbx) { link.SetRecord(&rec); }

  void Feed(const Bytes& b) { link.Feed(b.data(), b.size(), now); }
  std::string Do(const std::string& line) { return control.Execute(line, now); }

  // The order of these members matters: they are constructed from top to bottom and destroyed in
  // reverse. The link uses the sink and the record, the PBX uses the link, and the control uses
  // the PBX, so each must come after what it uses.
  Tick now = 5000;
  CaptureSink out;
  CaptureRecord rec;
  sim::SimLink link;
  sim::SimPbx pbx;
  sim::SimControl control;
};

TEST_F(PbxTest, ModeCommandIsAcknowledgedThenAnsweredWithReportIn) {
  // -1 stands for no mode received yet.
  EXPECT_EQ(pbx.Mode(), -1);
  Feed(ServerFrame(0, {0x03, 0x12, 0x02}));
  // The acknowledgement byte must come before the report-in, so both are compared as one run of
  // bytes and not as separate pieces.
  Bytes expected{0xFF};
  const Bytes report = PbxFrame(17, {18});
  expected.insert(expected.end(), report.begin(), report.end());
  EXPECT_EQ(out.Take(), expected);
  EXPECT_EQ(pbx.Mode(), 2);
  EXPECT_EQ(pbx.ReportIns(), 1u);
  EXPECT_EQ(rec.With(R"("dir":"pbx","ev":"mode","mode":2)").size(), 1u);
}

// The older server sends the mode again every few seconds: a repeat costs
// one acknowledgement. What the PBX sends besides answers a new mode, and the
// first mode after anything that tells it the server lost or reset the link.
TEST_F(PbxTest, RepeatedModeIsOnlyAcknowledgedUntilTheLinkIsLostOrReset) {
  // Shared by the mode and probe frames, so each frame sent in this test takes the next number,
  // wrapping as a byte does.
  std::uint8_t seq = 0;
  const auto mode = [&](std::uint8_t m) {
    Feed(ServerFrame(seq++, {0x03, 0x12, m}));
    const auto sent = SplitPbxOutput(out.Take());
    for (const Sent& s : sent)
      if (s.isFrame) link.Feed(Bytes{0xFF}.data(), 1, now);
    return sent.size();  // the acknowledgement alone is 1
  };
  // Two items are the acknowledgement and the report-in; a repeat brings only the first.
  EXPECT_EQ(mode(2), 2u);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(mode(2), 1u) << i;
  EXPECT_EQ(pbx.ModeRepeats(), 5u);
  EXPECT_EQ(rec.With(R"("ev":"mode-repeat","mode":2)").size(), 5u);
  EXPECT_EQ(mode(3), 2u);  // a change
  EXPECT_EQ(mode(3), 1u);

  // The name is more than a label: it must equal the reason written in the link-lost record, which
  // is looked up by it below.
  struct Loss {
    const char* name;
    std::function<void()> cause;
  };
  // Each cause takes up or discards what the PBX sent meanwhile where there is any, so that the
  // next mode call counts only its own output.
  const std::vector<Loss> losses = {
      {"probe", [&] {
         Feed(ServerFrame(seq++, {0x00}));
         for (const Sent& s : SplitPbxOutput(out.Take()))
           if (s.isFrame) link.Feed(Bytes{0xFF}.data(), 1, now);
       }},
      {"silent", [&] {
         link.SetSilent(true, now);
         link.SetSilent(false, now);
       }},
      {"give-up", [&] {
         // A failed ASSERT here leaves only this lambda, not the test, and needs it to return
         // void.
         ASSERT_TRUE(pbx.Send(27, nullptr, 0, now));
         // Nobody acknowledges the message, and six polls a second apart are enough for the link
         // to give up on it.
         for (int i = 0; i < 6; ++i) {
           now += 1000;
           link.Poll(now);
         }
         // Empties the capture; the unanswered frame would otherwise be counted by the next mode
         // call.
         out.Take();
       }},
      {"port closed", [&] { pbx.ForgetMode("port closed", now); }},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.name);
    loss.cause();
    EXPECT_FALSE(pbx.ModeInForce());
    // Exactly one record for each reason: a loss must be neither missed nor reported twice.
    EXPECT_EQ(rec.With(std::string(R"("ev":"link-lost","why":")") + loss.name + '"').size(), 1u);
    EXPECT_EQ(mode(3), 2u);  // answered in full again
    // The mode is in force again after one full answer, which is also the state the next loss has
    // to start from.
    EXPECT_EQ(mode(3), 1u);
  }
}

TEST_F(PbxTest, ReportInCarriesTheOwnExtensionAsHeaderByte) {
  pbx.SetOwnExtension(5, now);
  Feed(ServerFrame(1, {0x03, 0x12, 0x03}));
  // Written out byte by byte instead of built with PbxFrame, so the frame format is checked
  // independently of that helper. 0xFF is the acknowledgement, 0x05 after 0x7E is the header with
  // the own extension, and 0x12 is the report-in, type 18.
  EXPECT_EQ(out.Take(), (Bytes{0xFF, 0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB}));
  EXPECT_EQ(pbx.OwnExtension(), 5);
  EXPECT_EQ(link.HeaderByte(), 5);
}

TEST_F(PbxTest, FramesCarryHeader0xFFUntilTheFirstModeCommand) {
  // A PBX that no server has initialized: what the installer's probe looks for.
  ASSERT_TRUE(pbx.Send(27, nullptr, 0, now));
  auto before = SplitPbxOutput(out.Take());
  ASSERT_EQ(before.size(), 1u);
  // The own extension is already 17 at this point, yet it must not show before a mode command has
  // arrived.
  EXPECT_EQ(before[0].header, 0xFF);
  link.Feed(Bytes{0xFF}.data(), 1, now);
  // A mode command without its mode byte initializes nothing.
  Feed(ServerFrame(1, {0x03, 0x12}));
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  EXPECT_FALSE(link.Initialized());
  // The report-in that answers the first mode command is headed by the own extension.
  Feed(ServerFrame(2, {0x03, 0x12, 0x02}));
  auto after = SplitPbxOutput(out.Take());
  ASSERT_EQ(after.size(), 2u);
  // The change of header has to happen before the answer is built, so that already the first
  // report-in carries 17.
  EXPECT_EQ(after[1].header, 17);
  EXPECT_EQ(rec.With(R"("ev":"initialized")").size(), 1u);
}

TEST_F(PbxTest, ModeCommandWithoutModeByteIsOnlyAcknowledged) {
  Feed(ServerFrame(1, {0x03, 0x12}));
  EXPECT_EQ(out.Take(), Bytes{0xFF});
  EXPECT_EQ(pbx.Mode(), -1);
}

TEST_F(PbxTest, LinkProbeMakesThePbxReportIn) {
  Feed(ServerFrame(3, {0x00}));
  auto sent = SplitPbxOutput(out.Take());
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].byte, 0xFF);
  EXPECT_EQ(sent[1].payload, Bytes{18});
  // Acknowledged so that the second probe meets an idle link and the output below can be compared
  // exactly.
  link.Feed(Bytes{0xFF}.data(), 1, now);

  pbx.SetReportOnProbe(false);
  Feed(ServerFrame(4, {0x00}));
  EXPECT_EQ(out.Take(), Bytes{0xFF});
}

TEST_F(PbxTest, HandlersExtendThePbxWithoutTouchingTheLink) {
  std::vector<Bytes> tableReads;
  std::vector<Bytes> keys;
  // OnCommand is keyed by the second byte of a type 0x03 frame, OnFrameType by the first byte of
  // any other. Handlers get the frame from its first byte on, so the table code is at index 2.
  pbx.OnCommand(0x08, [&](const sim::ServerFrame& f) {
    tableReads.emplace_back(f.data, f.data + f.size);
    const std::uint8_t answer[] = {f.data[2], 0x01, 0x02};
    pbx.Send(9, answer, sizeof answer, f.now);
  });
  pbx.OnFrameType(0x01, [&](const sim::ServerFrame& f) { keys.emplace_back(f.data, f.data + f.size); });

  Feed(ServerFrame(1, {0x03, 0x08, 0x8A}));
  Feed(ServerFrame(2, {0x01, 0x05}));
  Feed(ServerFrame(3, {0x03, 0x1F, 0x0A, 0x01}));  // no handler: acknowledged, ignored
  EXPECT_EQ(tableReads, (std::vector<Bytes>{{0x03, 0x08, 0x8A}}));
  EXPECT_EQ(keys, (std::vector<Bytes>{{0x01, 0x05}}));
  EXPECT_EQ(pbx.Unhandled(), 1u);
  auto sent = SplitPbxOutput(out.Take());
  // Three acknowledgements and one answer. The answer follows the acknowledgement of its own
  // frame, at index 1, although it is sent from within the handler.
  ASSERT_EQ(sent.size(), 4u);
  EXPECT_EQ(sent[1].payload, (Bytes{9, 0x8A, 0x01, 0x02}));
  EXPECT_EQ(sent[3].byte, 0xFF);

  // The built-in handling can be replaced like any other.
  pbx.OnCommand(0x12, nullptr);
  Feed(ServerFrame(4, {0x03, 0x12, 0x01}));
  EXPECT_EQ(pbx.Mode(), -1);
}

// ------------------------------------------------------------ control commands

struct CommandCase {
  const char* line;
  const char* reply;
};

// Each case runs on a fixture of its own, so a command such as "noack on" cannot affect the reply
// to another.
class CommandReplies : public PbxTest, public ::testing::WithParamInterface<CommandCase> {};

TEST_P(CommandReplies, OneReplyLine) { EXPECT_EQ(Do(GetParam().line), GetParam().reply); }

// The cases also fix the defaults and limits. Extra spaces are ignored. Without a number,
// corrupt-fcs means 1, overlong means 1506, one more than send allows, and stall's AFTER is 0.
// Send replies with the count of bytes, and a single hex digit is not a byte. Empty lines and
// comments get an empty reply, not an error.
INSTANTIATE_TEST_SUITE_P(Control, CommandReplies,
                         ::testing::Values(CommandCase{"silent on", "ok silent on"}, CommandCase{"  silent   off  ", "ok silent off"},
                                           CommandCase{"silent maybe", "error usage: silent on|off"},
                                           CommandCase{"reject 3", "ok reject 3"}, CommandCase{"reject", "error usage: reject N"},
                                           CommandCase{"reject -1", "error usage: reject N"}, CommandCase{"noack on", "ok noack on"},
                                           CommandCase{"corrupt-fcs", "ok corrupt-fcs 1"}, CommandCase{"corrupt-fcs 4", "ok corrupt-fcs 4"},
                                           CommandCase{"overlong", "ok overlong 1506"}, CommandCase{"overlong 3000", "ok overlong 3000"},
                                           CommandCase{"overlong 1505", "error usage: overlong [LEN], LEN 1506..65535"},
                                           CommandCase{"stall 1500", "ok stall 1500 0"}, CommandCase{"stall 1500 4", "ok stall 1500 4"},
                                           CommandCase{"stall 0", "error usage: stall MS [AFTER], MS 1..600000"},
                                           CommandCase{"send 12", "ok send 1"}, CommandCase{"send 1b 00 01", "ok send 3"},
                                           CommandCase{"send 1", "error usage: send HEX (1 to 1505 bytes)"},
                                           CommandCase{"send", "error usage: send HEX (1 to 1505 bytes)"},
                                           CommandCase{"send-as 0x05 12", "ok send-as 1"}, CommandCase{"send-as 256 12", "error usage: send-as HDR HEX"},
                                           CommandCase{"raw fffe", "ok raw 2"}, CommandCase{"report", "ok report"},
                                           CommandCase{"own 5", "ok own 5"}, CommandCase{"own 300", "error usage: own N, N 0..255"},
                                           CommandCase{"keepalive 250", "ok keepalive 250"}, CommandCase{"keepalive off", "ok keepalive off"},
                                           CommandCase{"keepalive 0", "error usage: keepalive MS|off"},
                                           CommandCase{"probe-report off", "ok probe-report off"}, CommandCase{"clear", "ok clear"},
                                           CommandCase{"mark step 2", "ok mark"}, CommandCase{"quit", "ok quit"},
                                           CommandCase{"frobnicate", "error unknown command 'frobnicate' (try help)"},
                                           CommandCase{"", ""}, CommandCase{"# a comment", ""}));

TEST_F(PbxTest, CommandsReachTheLinkAndThePbx) {
  EXPECT_EQ(Do("own 5"), "ok own 5");
  EXPECT_EQ(Do("send 12"), "ok send 1");
  EXPECT_EQ(out.Take(), (Bytes{0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB}));
  // Acknowledges the frame so that the next one goes out at once instead of waiting behind it.
  link.Feed(Bytes{0xFF}.data(), 1, now);
  EXPECT_EQ(Do("send-as 9 0e01"), "ok send-as 2");
  EXPECT_EQ(out.Take(), PbxFrame(9, {0x0E, 0x01}));
  link.Feed(Bytes{0xFF}.data(), 1, now);

  EXPECT_EQ(Do("reject 1"), "ok reject 1");
  EXPECT_EQ(Do("noack on"), "ok noack on");
  EXPECT_EQ(link.RejectPending(), 1u);
  EXPECT_TRUE(link.NoAck());
  // One clear must take back both faults set above, the pending rejection and the withheld
  // acknowledgements.
  EXPECT_EQ(Do("clear"), "ok clear");
  EXPECT_FALSE(link.NoAck());
  EXPECT_EQ(link.RejectPending(), 0u);

  EXPECT_EQ(Do("mark before \"restart\""), "ok mark");
  // The time is the fixture's starting value, since nothing has moved it, and the quotes in the
  // free text must be escaped to keep the line valid JSON.
  EXPECT_EQ(rec.lines.back(), R"({"t":5000,"dir":"ctl","ev":"mark","text":"before \"restart\""})");
  EXPECT_FALSE(control.QuitRequested());
  // Quit only raises a flag for whoever runs the control to read; the fixture's objects remain
  // usable.
  Do("quit");
  EXPECT_TRUE(control.QuitRequested());
}

TEST_F(PbxTest, StatusIsOneJsonLine) {
  Feed(ServerFrame(0, {0x03, 0x12, 0x02}));
  // This acknowledgement is what makes txAcked 1 and inFlight false in the status below.
  link.Feed(Bytes{0xFF}.data(), 1, now);
  Do("reject 2");
  // The callback adds its fields to the same JSON object, which lets the owner of the port report
  // things the PBX does not know.
  control.SetStatusExtra([](sim::JsonLine& j) { j.Str("pty", "/dev/pts/9"); });
  const std::string reply = Do("status");
  EXPECT_EQ(reply.rfind("ok {", 0), 0u) << reply;
  EXPECT_EQ(reply.back(), '}');
  EXPECT_EQ(reply.find('\n'), std::string::npos);
  // The counters follow from the single exchange above: one mode command received and
  // acknowledged, one report-in sent and acknowledged. The fields are searched for one by one, so
  // their order and any further fields do not matter.
  for (const char* field : {R"("rxFrames":1)", R"("acksSent":1)", R"("txFrames":1)", R"("txAcked":1)", R"("reject":2)", R"("mode":2)",
                            R"("own":17)", R"("silent":false)", R"("inFlight":false)", R"("stall":"none")", R"("pty":"/dev/pts/9")"})
    EXPECT_NE(reply.find(field), std::string::npos) << field << " in " << reply;
}

}  // namespace
}  // namespace vorn::test
