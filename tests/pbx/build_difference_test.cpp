// Every place where the PBX side of the older build behaves differently,
// one table per row of the build profile: each case runs against both
// builds on a fresh link, and its row holds what each build gives, side by
// side, with the case itself after them.
#include <cstdio>
#include <functional>
#include <string>

#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

// In the expected strings a party printed as BB is an empty place in a line record; in raw list
// payloads the same value ends a party status list, as in {0x85, kOwn, 10, 0xBB}.
constexpr PartyCode BB = 0xBB;
constexpr PartyCode CE = 0xCE;
constexpr PartyCode T = 0x90;  // a line party (line 16)
// Prints as 1E in the expected strings, which are hexadecimal, while a row's own arguments are
// mostly decimal: parties 10, 20 and 40 come out as 0A, 14 and 28.
constexpr PartyCode kOwn = 30;
using line_record::Long;
using line_record::Short;

// Two digits and the terminating zero fill the three chars exactly. The leading zero is kept, so 5
// gives "05" and the columns of a row stay comparable as text.
std::string Hex(std::uint8_t b) {
  char text[3];
  std::snprintf(text, sizeof text, "%02X", b);
  return text;
}

// Joins the bytes with single spaces and none at the ends; an empty vector gives an empty string,
// which is why a row in which nothing was sent starts with " | ".
std::string Hex(const Bytes& bytes) {
  std::string out;
  for (std::uint8_t b : bytes) out += (out.empty() ? "" : " ") + Hex(b);
  return out;
}

// Runs of equal bytes: "FE x3 E8 x255".
std::string Runs(const Bytes& bytes) {
  std::string out;
  // The loop has no increment of its own: j starts at i and passes at least that one byte, so i =
  // j moves forward each round and the loop ends even when every byte differs.
  for (std::size_t i = 0; i < bytes.size();) {
    std::size_t j = i;
    while (j < bytes.size() && bytes[j] == bytes[i]) ++j;
    out += (out.empty() ? "" : " ") + Hex(bytes[i]) + " x" + std::to_string(j - i);
    i = j;
  }
  return out;
}

// Turns what a build does into one short string per case, so that a difference shows up as two
// strings in a row. A case starts its link, acts, and then reads Sent(), Told() or the mirror's
// tables.
class BuildDifferenceTest : public LinkFixture {
 protected:
  // One case: what vorn53 gives, what vorn31 gives, and the case itself,
  // which starts its link (Start or Open) and returns what it observed.
  struct Row {
    const char* name;
    std::string vorn53;
    std::string vorn31;
    std::function<std::string()> run;
  };

  // The same run function is called twice, so it must set up all it needs itself and leave nothing
  // behind in its captures. EXPECT_EQ lets the later rows go on after a mismatch, and the trace
  // with the build's name tells which half failed.
  void BothBuilds(const std::vector<Row>& rows) {
    for (const Row& row : rows) {
      SCOPED_TRACE(row.name);
      // Has to be set before run(), because Fresh() builds the link from the profile that build_
      // points to at that moment.
      build_ = &kVorn53;
      EXPECT_EQ(row.run(), row.vorn53) << "vorn53";
      build_ = &kVorn31;
      EXPECT_EQ(row.run(), row.vorn31) << "vorn31";
    }
  }

  // A fresh link of the build under test, started as the shell starts it
  // with this stored mode and attendant list; the PBX acknowledges every
  // frame and keeps the line alive. What the start-up sent is behind the
  // mark.
  void Start(const char* mode = "0", const char* attendants = "") {
    // The order matters: the stored values must be there before StartUp reads them, the PBX must
    // acknowledge before the start-up frames go out, and Mark comes after Settle so that those
    // frames are not counted as the case's own.
    Fresh();
    Ini(key::kRamal, key::kModoInicializacao, mode);
    Ini(key::kPabx, key::kAtendedores, attendants);
    AckEverything();
    KeepAlive();
    StartUp();
    StartSupervision();
    Settle();
    Mark();
  }
  // Only the link's tables and port, no mode, nothing polling; the server's
  // own extension is kOwn.
  void Open() {
    // The older style of set-up is bypassed here: the row gets no StartSupervision, so a case that
    // feeds frames or waits for the 10 ms poll has to start it itself. KeepAlive stays off from
    // Fresh().
    Fresh();
    ASSERT_TRUE(OpenLink());
    link->mirror.ownExtension = kOwn;
    Mark();
  }
  void Fresh() {
    Build(*build_);
    // Replacing the recorder drops the broadcasts and the cancel count of the run before; it also
    // drops the loop pointer, which the next line has to set again.
    events = RecordingEvents();
    events.loop = &loop;
    screen.Clear();
    scheduled.clear();
    KeepAlive(false);
  }

  // Remembers positions instead of clearing the lists, so the complete history stays readable: the
  // full ring case counts peer.frames from its beginning.
  void Mark() {
    framesMark_ = peer.frames.size();
    toldMark_ = events.broadcasts.size();
  }
  void Settle() {
    // Waits for the transmit queue to be empty and the last frame answered, for at most 10000 ms
    // of loop time. The result is not checked, so with a PBX that never answers this just runs to
    // the limit.
    loop.RunUntil([&] { return link->tx.IsEmpty() && !link->tx.FrameInFlight(); }, 10000);
    loop.RunFor(20);
  }
  // The frames sent to the PBX since the mark: "03 12 02, 03 08 8A".
  std::string Sent() {
    // Queued frames have to reach the peer first, otherwise the result would depend on how far the
    // loop had run. Calling this therefore advances the loop's time.
    Settle();
    std::string out;
    for (std::size_t i = framesMark_; i < peer.frames.size(); ++i)
      out += (out.empty() ? "" : ", ") + Hex(peer.frames[i].data);
    return out;
  }
  // The types of the application messages since the mark: "7 27".
  std::string Told() const {
    // Unlike Sent() it does not run the loop: it lists what has been broadcast up to now. The
    // types are decimal, whereas the bytes of Sent() are hexadecimal.
    std::string out;
    for (std::size_t i = toldMark_; i < events.broadcasts.size(); ++i)
      out += (out.empty() ? "" : " ") + std::to_string(events.broadcasts[i].type);
    return out;
  }

  // Goes through the receive path, so a poll must be running; 30 ms covers several rounds of the
  // 10 ms poll. The header byte matters for a report-in: {18} with header 17 makes the server's
  // own extension 17.
  void PbxSends(const Bytes& payload, std::uint8_t header = 5) {
    dev->Feed(PbxFrame(header, payload));
    loop.RunFor(30);
  }
  void PbxSendsTimes(int n, const Bytes& payload) {
    for (int i = 0; i < n; ++i) PbxSends(payload);
  }
  // Skips framing and takes bare event records. The same records sent by PbxSends need the message
  // type 1 in front, as in {1, 0x81, 95, 0xBB}.
  void Decode(const Bytes& data) {
    link->stream.DecodeEventMessage(data.data(), static_cast<std::uint16_t>(data.size()));
  }

  Mirror& m() { return link->mirror; }
  InitMode& init() { return link->init; }
  // "A B C state iInfo [held] | party:state ... | message types".
  std::string LineOutcome(std::uint8_t n, const std::vector<PartyCode>& parties) {
    // Reads the record after the case has run. For example "0A 14 28 43 iFF | 0A:23 14:43 28:83 |
    // 12" is parties 10, 20 and 40, line state 0x43, lineInfo 0xFF, the three extension states,
    // and one message of type 12.
    const LineRecord& r = m().lineTable[n];
    std::string out = Hex(Bytes{r.partyA, r.partyB, r.partyC, r.lineState}) + " i" + Hex(r.lineInfo);
    if (r.holdSince.held()) out += " held";
    out += " |";
    for (PartyCode p : parties) out += " " + Hex(p) + ":" + Hex(m().GetExtensionState(p));
    return out + " | " + Told();
  }

  const BuildProfile* build_ = &kVorn53;

 private:
  // Index of the first frame, and below of the first broadcast, that belongs to the case;
  // everything before it is set-up.
  std::size_t framesMark_ = 0;
  std::size_t toldMark_ = 0;
};

// reinitAfterLinkLoss: only the newer build re-initializes the PBX after a
// link loss (at its next report-in) and acts on the flags answer.
TEST_F(BuildDifferenceTest, ReinitializationAfterALinkLoss) {
  auto reinit = [this] { return std::string(m().reinitRequired ? "reinit" : "-"); };
  BothBuilds({
      {"a silent second", "reinit", "-",
       [&] {
         // Start leaves the keep-alive on, so no silence has built up before it is switched off
         // here; 1100 ms then hold one silent second but not two.
         Start("2");
         KeepAlive(false);
         loop.RunFor(1100);
         return reinit();
       }},
      {"a frame given up after five attempts", "reinit cancels 1", "- cancels 1",
       [&] {
         Start("2");
         // Only the answers stop; the keep-alive goes on, so the loss comes from the unanswered
         // frame and not from silence. Both builds cancel once, and just vorn53 also asks for a
         // new initialization.
         peer.answer = nullptr;
         link->tx.SendPbxKey(1);
         loop.RunUntil([&] { return events.cancels == 1; }, 10000);
         return reinit() + " cancels " + std::to_string(events.cancels);
       }},
      {"a link reset while a frame waits for its answer", "reinit", "-",
       [&] {
         Start("2");
         peer.answer = nullptr;
         link->tx.SendPbxKey(1);
         // Gives the key frame time to go out, so that the reset finds it in flight rather than
         // still queued.
         loop.RunFor(5);
         link->rx.ResetPbxLink();
         return reinit();
       }},
      {"the report-in after a silent second, mode 2", "03 12 02 | 23", " | 23",
       [&] {
         Start("2");
         KeepAlive(false);
         loop.RunFor(1100);
         KeepAlive(true);
         // Set after the loss, so the row holds only what the report-in brings about: vorn53 sends
         // the mode again (03 12 02), vorn31 sends nothing, and both tell the applications with
         // type 23.
         Mark();
         PbxSends({18}, 17);
         return Sent() + " | " + Told();
       }},
      {"flags answer with extension 10 uninitialized, mode 2", "03 12 02, 03 1E 01 0A | flags 00 20", " | flags 00 20",
       [&] {
         // The stored list counts from one, so "11," names extension 10, the one whose init frame
         // ends in 0A.
         Start("2", "11,");
         PbxSends(ExtensionTableMessage());
         Settle();
         Mark();
         Bytes flags = TableAnswerMessage(0x8A, 0x20);
         // Two bytes precede the flags in this answer, so the flag of extension 10 is at index 12.
         // Extension 50 keeps 0x20 and shows that the rest of the table was taken in both builds.
         flags[2 + 10] = 0x00;
         PbxSends(flags);
         return Sent() + " | flags " + Hex(m().extensionFlags[10]) + " " + Hex(m().extensionFlags[50]);
       }},
      {"flags answer in mode 0", " | flags 00", " | flags 20",
       [&] {
         Start("0");
         // Marks the answer as awaited by hand in mode 0. The builds then differ in what they
         // keep: vorn53 leaves the flag of extension 50 at 00, vorn31 stores the 20.
         init().SetPendingQuery(0x8A);
         PbxSends(TableAnswerMessage(0x8A, 0x20));
         return Sent() + " | flags " + Hex(m().extensionFlags[50]);
       }},
  });
}

// recordsInitializedExtensions: the newer build remembers which extensions
// it initialized; in both, the table reads the server waits for stay
// pending.
TEST_F(BuildDifferenceTest, RecordOfInitializedExtensions) {
  auto recorded = [this] {
    std::string out;
    for (int i = 0; i < Mirror::kExtensions; ++i)
      if (init().extensionInitSent[i]) out += (out.empty() ? "" : " ") + std::to_string(i);
    return "recorded " + (out.empty() ? std::string("-") : out);
  };
  auto pending = [this] {
    std::string out;
    // Looks at just the two table reads these cases involve, the ones requested by 03 08 83 and 03
    // 08 8A, always in this order.
    for (std::uint8_t code : {0x83, 0x8A})
      if (init().IsQueryPending(code)) out += " " + Hex(code);
    return "pending" + (out.empty() ? std::string(" -") : out);
  };
  BothBuilds({
      {"SendExtensionInit (12) while 0x8A is pending", "03 1E 01 0C | recorded 12 | pending 8A",
       "03 1E 01 0C | recorded - | pending 8A",
       [&] {
         Start("0");
         init().SetPendingQuery(0x8A);
         init().SendExtensionInit(12);
         return Sent() + " | " + recorded() + " | " + pending();
       }},
      {"the extension table in mode 2 with attendants 11 and 12", "recorded 10 11 | pending 83 8A",
       "recorded - | pending 83 8A",
       [&] {
         Start("2", "11,12,");
         // Attendants 11 and 12 are the extensions 10 and 11, hence "recorded 10 11". Both reads
         // stay pending because the PBX side of the test acknowledges the requests but sends no
         // tables.
         PbxSends(ExtensionTableMessage());
         return recorded() + " | " + pending();
       }},
  });
}

// forwardsStoredTables (PBX side): the older build keeps the groups without
// telling the applications, and passes the pair state on without keeping it.
TEST_F(BuildDifferenceTest, StoredTablesForwarded) {
  BothBuilds({
      {"group table (type 4)", "groups 40 | 27", "groups 40 | ",
       [&] {
         Start("0");
         // One type byte and 128 group bytes. The values run from 0x40 to 0xBF without repeating,
         // so the first stored byte, 40, shows that the copy starts right behind the type.
         Bytes groups(129);
         groups[0] = 4;
         for (int i = 0; i < 128; ++i) groups[1 + i] = static_cast<std::uint8_t>(0x40 + i);
         PbxSends(groups);
         return "groups " + Hex(m().groupTable[0][0]) + " | " + Told();
       }},
      {"pair state 3, 4 (type 26)", "kept 03 04 | 28", "kept 00 00 | 28",
       [&] {
         Start("0");
         // Both builds pass the pair on as type 28; the kept copy in msg26Data is where they
         // differ.
         PbxSends({26, 3, 4});
         return "kept " + Hex(Bytes(m().msg26Data, m().msg26Data + 2)) + " | " + Told();
       }},
  });
}

// olderMessageForms and queueExtensionByFeatureDigits: the older build
// drives the queue extension 95 with feature digits and re-sends the mode
// from the messages 26 and 106; its type 3 reads the flags in every mode.
TEST_F(BuildDifferenceTest, MessageFormsAndTheQueueExtension) {
  auto outcome = [this] { return Sent() + " | " + Told(); };
  auto extensionTable = [&](const char* mode, const char* attendants) {
    // The mode and the list are copied, as the parameters of the outer lambda are gone when
    // BothBuilds calls this one. What is captured by reference lives until the end of the test.
    return [&, mode, attendants] {
      Start(mode, attendants);
      PbxSends(ExtensionTableMessage());
      return outcome();
    };
  };
  auto partyNotices = [&](const char* mode, int before, bool reportIn, int after) {
    return [&, mode, before, reportIn, after] {
      Start(mode);
      // The notices take 30 ms of loop time each, in which a running initialization timer could
      // act; stopping it leaves the frames in the result to the notices.
      init().StopTimer();
      // In modes 2 and 4 vorn31 answers every fifth notice with 03 12 02, so ten give two frames.
      // A type 18 in between starts the count again: four, a report-in and four more send nothing.
      // vorn53 passes each notice on as type 26 instead.
      PbxSendsTimes(before, {106, 12});
      if (reportIn) PbxSends({18}, 17);
      PbxSendsTimes(after, {106, 12});
      return outcome();
    };
  };
  auto pairState = [&](const char* mode, std::uint8_t party) {
    return [&, mode, party] {
      Start(mode);
      init().StopTimer();
      PbxSends({26, party, 4});
      return outcome();
    };
  };
  auto state = [&](const char* mode, PartyCode p, std::uint8_t s) {
    return [&, mode, p, s] {
      Start(mode);
      init().StopTimer();
      m().SetExtensionState(p, s, 5);
      return outcome();
    };
  };
  // 0x5F is 95: first the same init frame that other extensions get, then the two frames that
  // carry FE and FD. A change to state 3 sends the last two without the init.
  const char* kQueue95 = "03 1E 01 5F, 03 1F 5F FE, 03 1F 5F FD";
  const std::string k26x4 = "26 26 26 26";
  // In the type 3 rows the read 03 08 83 appears when there is an attendant in modes 2 and 4.
  // vorn31 asks for 03 08 8A in the modes 0 and 3 as well, where vorn53 sends nothing.
  BothBuilds({
      {"type 3, mode 2, attendants 11 and 12", "03 1E 01 0A, 03 1E 01 0B, 03 08 83, 03 08 8A | 7",
       std::string(kQueue95) + ", 03 1E 01 0A, 03 1E 01 0B, 03 08 83, 03 08 8A | 7", extensionTable("2", "11,12,")},
      {"type 3, mode 4, attendant 11", "03 1E 01 0A, 03 08 83, 03 08 8A | 7",
       std::string(kQueue95) + ", 03 1E 01 0A, 03 08 83, 03 08 8A | 7", extensionTable("4", "11,")},
      {"type 3, mode 2, no attendants", "03 08 8A | 7", std::string(kQueue95) + ", 03 08 8A | 7",
       extensionTable("2", "")},
      {"type 3, mode 0, attendant 11", " | 7", "03 08 8A | 7", extensionTable("0", "11,")},
      {"type 3, mode 3", " | 7", "03 08 8A | 7", extensionTable("3", "")},
      {"four type 106, mode 2", " | " + k26x4, " | ", partyNotices("2", 4, false, 0)},
      {"five type 106, mode 2", " | " + k26x4 + " 26", "03 12 02 | ", partyNotices("2", 5, false, 0)},
      {"ten type 106, mode 4", " | " + k26x4 + " " + k26x4 + " 26 26", "03 12 02, 03 12 02 | ",
       partyNotices("4", 10, false, 0)},
      {"four type 106, a type 18, four more, mode 2", " | " + k26x4 + " 23 " + k26x4, " | 23",
       partyNotices("2", 4, true, 4)},
      {"four type 106, a type 18, five more, mode 2", " | " + k26x4 + " 23 " + k26x4 + " 26", "03 12 02 | 23",
       partyNotices("2", 4, true, 5)},
      {"five type 106, mode 0", " | " + k26x4 + " 26", " | ", partyNotices("0", 5, false, 0)},
      {"type 26 for party 12, mode 2", " | 28", "03 12 02 | 28", pairState("2", 12)},
      {"type 26 for party 95, mode 2", " | 28", " | 28", pairState("2", 95)},
      {"type 26 for party 12, mode 4", " | 28", "03 12 02 | 28", pairState("4", 12)},
      {"type 26 for party 12, mode 0", " | 28", " | 28", pairState("0", 12)},
      {"party 95 to state 3, mode 2", " | ", "03 1F 5F FE, 03 1F 5F FD | ", state("2", 95, 3)},
      {"party 95 to state 3, mode 4", " | ", "03 1F 5F FE, 03 1F 5F FD | ", state("4", 95, 3)},
      {"party 95 to state 3, mode 0", " | ", " | ", state("0", 95, 3)},
      {"party 94 to state 3, mode 2", " | ", " | ", state("2", 94, 3)},
      {"party 95 to state 0x80, mode 2", " | ", " | ", state("2", 95, 0x80)},
      {"a party status list with 95 in state 3, mode 2", " | 17", "03 1F 5F FE, 03 1F 5F FD | 17",
       [&] {
         Start("2");
         init().StopTimer();
         // Selector 1 of a party status list stands for state 3, so the list reaches the same
         // reaction as a direct state change, and type 17 is told in both builds.
         PbxSends({1, 0x81, 95, 0xBB});
         return outcome();
       }},
      {"type 18 from header 17, mode 4", "own 11 | 23 [04]", "own 11 | 23 [04]",
       [&] {
         Start("4");
         PbxSends({18}, 17);
         // Header 17 prints as own 11, and the payload of the type 23 message is the mode, here
         // 04.
         return "own " + Hex(m().ownExtension) + " | " + Told() + " [" + Hex(events.broadcasts.back().payload) + "]";
       }},
  });
}

// olderLineRecordForms: the kinds 2, 8, 10 and 16 of a line record, and the
// party status list's state 0x4B for the server's own extension.
TEST_F(BuildDifferenceTest, LineRecordForms) {
  // The previous state of the line has to be laid down after Open(), which builds a new link, and
  // before the record is decoded. An empty function means a line with its start values.
  auto record = [&](const Bytes& r, std::vector<PartyCode> parties, std::function<void()> before = {}) {
    return [&, r, parties, before] {
      Open();
      if (before) before();
      Decode(r);
      return LineOutcome(5, parties);
    };
  };
  auto heldByTrunk = [&] {
    Line(5, T, 10, BB, 0x81);
    Put(10, 0x81, 5);
  };
  // The third party 0x2C is there to be recognized afterwards: vorn31 leaves it in the record for
  // kind 10, while vorn53 overwrites it with the 28 from the new record.
  auto offered = [&] { Line(5, T, BB, 0x2C, 0x41); };
  auto fromOutside = [&] {
    Line(5, CE, 10, BB, 0x81);
    Put(10, 0x81, 5);
  };
  auto inside = [&] {
    Line(5, 11, 12, BB, 0x80);
    Put(11, 0x80, 5);
    Put(12, 0x80, 5);
  };
  // A long record brings call data with lineInfo 0x33, a short one brings none, and the start
  // value is FF. So i33 or iFF tells whether the data was taken; in the kind 2 trunk rows vorn31
  // keeps iFF although the record is long.
  BothBuilds({
      {"kind 2, another extension transfers inside", "0A 14 28 43 iFF | 0A:23 14:43 28:83 | 12",
       "0A 14 28 43 iFF | 0A:23 14:43 28:83 | 12", record(Short(5, 10, 20, 40, BB, 2), {10, 20, 40})},
      {"kind 2, the own extension transfers inside", "1E 14 28 43 iFF | 1E:23 14:43 28:83 | 6 12",
       "1E 14 28 23 iFF | 1E:23 14:43 28:83 | 6 12", record(Short(5, kOwn, 20, 40, BB, 2), {kOwn, 20, 40})},
      {"kind 2, the own extension transfers a trunk", "1E 14 90 44 i33 | 1E:24 14:44 | 6 12",
       "1E 14 90 24 iFF | 1E:24 14:44 | 6 12", record(Long(5, kOwn, 20, T, BB, 2), {kOwn, 20})},
      {"kind 2, another extension transfers a trunk", "0A 14 90 44 i33 | 0A:24 14:44 | 12",
       "0A 14 90 43 iFF | 0A:24 14:44 | 12", record(Long(5, 10, 20, T, BB, 2), {10, 20})},
      {"kind 2 from outside", "CE 14 28 44 i33 | 14:44 28:84 | 12", "CE 14 28 44 i33 | 14:44 28:84 | 12",
       record(Long(5, CE, 20, 40, BB, 2), {20, 40})},
      {"kind 8 on a line a trunk holds", "0A 14 BB 03 iFF | 0A:81 | 2 12", "90 0A BB 81 iFF | 0A:81 | 2 12",
       record(Short(5, 10, 20, BB, BB, 8), {10}, heldByTrunk)},
      {"kind 10 for another extension", "0A 14 28 8C i33 | 0A:4C 14:00 | 12", "C5 14 2C 8C iFF | 0A:00 14:8C | 12",
       record(Long(5, 10, 20, 40, BB, 10), {10, 20}, offered)},
      {"kind 10 for the own extension", "1E 14 28 8C i33 | 1E:4C 14:00 | 6 12",
       "C5 1E 2C 8C i33 | 1E:4C 14:00 | 6 12", record(Long(5, kOwn, 20, 40, BB, 10), {kOwn, 20}, offered)},
      {"kind 16, a call from outside parked", "CE 28 14 88 iFF held | 0A:00 | 12",
       "CE 28 0A 88 iFF held | 0A:00 | 12", record(Short(5, CE, 20, BB, 40, 16), {10}, fromOutside)},
      {"kind 16, an inside call parked", "C5 28 0A 88 iFF held | 0B:00 0C:80 | 12",
       "C5 28 0B 88 iFF held | 0B:00 0C:80 | 12", record(Short(5, 10, 20, BB, 40, 16), {11, 12}, inside)},
      {"kind 16, a trunk's call parked", "C5 28 14 88 iFF held | 0C:81 | 12", "C5 28 90 88 iFF held | 0C:81 | 12",
       record(Short(5, T, 20, BB, 40, 16), {12},
              [&] {
                // Extension 12 talks on the trunk, and the record names 20 as second party. The
                // parked line keeps 20 (14) as its third party in vorn53 and the trunk (90) in
                // vorn31; extension 12 stays in state 81 in both.
                Line(5, T, 12, BB, 0x81);
                Put(12, 0x81, 5);
              })},
      {"others-off list naming the own extension and 10", "BB BB BB 00 iFF | 1E:20 0A:80 | 17 17",
       "BB BB BB 00 iFF | 1E:20 0A:80 | 17", record({0x85, kOwn, 10, 0xBB}, {kOwn, 10}, [&] { Put(kOwn, 0x20, 5); })},
  });
}

// Receive and link supervision: silentSecondByteGapMs, ackEverySilentSecond,
// clearLinesOnLinkDown and burstLeadingE8, on a PBX that says nothing.
TEST_F(BuildDifferenceTest, LinkSupervision) {
  // A link that hears nothing from the PBX, the receive poll running.
  auto silent = [&](std::function<void()> before, std::function<std::string()> body) {
    // The preparation runs before the supervision starts, so the silence is counted from a line
    // state that is already complete.
    return [&, before, body] {
      Open();
      before();
      StartSupervision();
      return body();
    };
  };
  auto nothing = [] {};
  // The start of a frame that announces 10 bytes and never delivers them; it counts as bytes
  // heard, not as a frame.
  auto frameBegunAt600 = [&] { Schedule(600, {0x7E, 5, 10, 0}); };
  auto callsOnLines40And20 = [&] {
    Line(40, 10, BB, BB, 0x87);
    m().SetExtensionState(10, 0x23, 40);
    Line(20, BB, BB, BB, 0x80);
    // Setting an extension state may itself tell the applications something, so the mark goes
    // behind the set-up and the row counts from the loss of the link.
    Mark();
  };
  BothBuilds({
      {"silent seconds at 1015 and 1120 ms with a frame begun at 600 ms", "0 1", "1 1",
       silent(frameBegunAt600,
              [&] {
                // At 1015 ms the last byte is 415 ms old and vorn53 does not yet count a silent
                // second; at 1120 ms it is 520 ms old and the count is 1. vorn31 counts at 1015 ms
                // in spite of the bytes.
                loop.RunFor(1015);
                const std::string first = std::to_string(link->rx.silenceCount());
                loop.RunFor(105);
                return first + " " + std::to_string(link->rx.silenceCount());
              })},
      {"0xFE bytes after the first, second and third silent second", "0 1 2", "1 2 3",
       silent(nothing,
              [&] {
                std::string out;
                // The waits add up, so the looks are at 1015, 2025 and 3035 ms, each shortly after
                // another full second.
                for (std::uint32_t ms : {1015u, 1010u, 1010u}) {
                  loop.RunFor(ms);
                  out += (out.empty() ? "" : " ") + std::to_string(peer.SinglesOf(0xFE));
                }
                return out;
              })},
      {"the bytes written by the fourth silent second", "FE x1002", "FE x3 E8 x255 FE x745",
       silent(nothing,
              [&] {
                // The fourth second adds 1000 bytes to the singles before it: 2 + 1000 = 1002 for
                // vorn53, and 3, then 255 + 745 = 1000, for vorn31, whose burst begins with E8.
                loop.RunFor(4045);
                return Runs(peer.singles);
              })},
      {"the lines when the link goes down", "line 40 03, line 20 03, ext 10 00 | 12 12",
       "line 40 87, line 20 80, ext 10 23 | ",
       silent(callsOnLines40And20,
              [&] {
                loop.RunFor(4045);
                // Checked in both builds: the link is down in each, so unchanged lines in vorn31
                // are not the result of a link that was still up.
                EXPECT_TRUE(link->rx.LinkDown());
                return "line 40 " + Hex(m().lineTable[40].lineState) + ", line 20 " +
                       Hex(m().lineTable[20].lineState) + ", ext 10 " + Hex(m().GetExtensionState(10)) + " | " +
                       Told();
              })},
  });
}

// drainPollsReceive: the older drain does not read the PBX while a frame
// waits for its answer; a full ring on the GUI thread refuses the frame in
// both builds and the link goes on.
TEST_F(BuildDifferenceTest, DrainAndReceivePoll) {
  BothBuilds({
      {"our frame's acknowledgement with nothing else polling", "acknowledged", "waiting",
       [&] {
         Open();
         AckEverything();
         link->tx.SendPbxKey(1);
         // No receive poll runs here, so the acknowledgement is read only if the drain does it.
         // vorn31 does not, and its frame is still in flight after 150 ms.
         loop.RunFor(150);
         return std::string(link->tx.FrameInFlight() ? "waiting" : "acknowledged");
       }},
      {"our frame's acknowledgement beside the 10 ms poll", "acknowledged after 2 ms", "acknowledged after 10 ms",
       [&] {
         Open();
         AckEverything();
         StartSupervision();
         const platform::Tick start = loop.TickCount();
         link->tx.SendPbxKey(1);
         // The limit turns a frame that is never acknowledged into the text "waiting" instead of a
         // time.
         if (!loop.RunUntil([&] { return link->tx.IsEmpty() && !link->tx.FrameInFlight(); }, 150))
           return std::string("waiting");
         return "acknowledged after " + std::to_string(loop.TickCount() - start) + " ms";
       }},
      {"the PBX's frame while ours waits, nothing else polling", "own 11, acks 1",
       "own FC, acks 0",
       [&] {
         Open();
         // Open() has set 30, so the own extension is put back to unknown, which prints as FC. If
         // the report-in is read it becomes 11; otherwise FC stays and no 0xFF goes out.
         m().ownExtension = party::kUnknownOwn;
         link->tx.SendPbxKey(1);
         loop.RunFor(5);
         dev->Feed(PbxFrame(17, {18}));
         loop.RunFor(50);
         return "own " + Hex(m().ownExtension) + ", " + "acks " + std::to_string(peer.SinglesOf(0xFF));
       }},
      {"a full ring on the GUI thread", "queued 0, refused 1, 11 frames out, 1 more",
       "queued 0, refused 1, 11 frames out, 1 more",
       [&] {
         Open();
         const Bytes big(1506, 0x11);
         // The loop does not run while these are queued, so nothing drains: ten frames of 1506
         // bytes and one of 906 fill the ring so far that the next key frame is refused and
         // SendPbxKey gives 0.
         for (int i = 0; i < 10; ++i) link->tx.EnqueuePbxFrame(big.data(), big.size());
         const Bytes rest(906, 0x22);
         link->tx.EnqueuePbxFrame(rest.data(), rest.size());
         const int queued = link->tx.SendPbxKey(7);
         const std::uint64_t refused = link->tx.refusedFull();
         AckEverything();
         StartSupervision();
         Settle();
         const std::size_t out = peer.frames.size();
         // Sent after the ring has emptied: 10 + 1 queued frames came out, the refused key 7 is
         // not among them, and key 8 makes the one more.
         link->tx.SendPbxKey(8);
         Settle();
         return "queued " + std::to_string(queued) + ", refused " + std::to_string(refused) + ", " +
                std::to_string(out) + " frames out, " + std::to_string(peer.frames.size() - out) + " more";
       }},
  });
}

// modeThreeAtExitFromMode4: at exit with the link up the older build also
// lowers mode 4 to 3; the stored mode stays in both.
TEST_F(BuildDifferenceTest, ModeAtExit) {
  auto exitIn = [&](const char* mode) {
    return [&, mode] {
      Start(mode);
      link->LowerModeForExit();
      // Read back from the ini after the frame is sent, to show that the lowered mode goes to the
      // PBX alone and the next start finds the stored one.
      return Sent() + " | stored " + IniValue(key::kRamal, key::kModoInicializacao);
    };
  };
  BothBuilds({
      {"mode 0", " | stored 0", " | stored 0", exitIn("0")},
      {"mode 1", " | stored 1", " | stored 1", exitIn("1")},
      {"mode 2", "03 12 03 | stored 2", "03 12 03 | stored 2", exitIn("2")},
      {"mode 3", " | stored 3", " | stored 3", exitIn("3")},
      {"mode 4", " | stored 4", "03 12 03 | stored 4", exitIn("4")},
  });
}

// The capacity rows: 46 line records (0 to 44 given their start values),
// event records for lines 1 to 45, and the highest trunk line 32 for
// ClearLine and the pick-up key of SetExtensionState.
TEST_F(BuildDifferenceTest, LineCapacity) {
  auto lineAfter = [&](std::uint8_t line, const Bytes& records, std::uint8_t stateBefore = 0) {
    return [&, line, records, stateBefore] {
      Open();
      m().lineTable[line].lineState = stateBefore;
      Decode(records);
      return Hex(m().GetLineState(line)) + " | " + Told();
    };
  };
  auto pickUp = [&](std::uint8_t line) {
    return [&, line] {
      Open();
      AckEverything();
      StartSupervision();
      // The action waits in the extension's entry until the party goes idle, which the next line
      // does; the key frame that follows is the result.
      m().extensionStateTable[5].onIdleAction = line;
      m().SetExtensionState(5, 0, party::kNone);
      return Sent();
    };
  };
  // The last byte of a pick-up is 0x80 plus the line for a trunk line and 0xC0 plus the line above
  // that: 33 gives A1 in vorn53 but E1 in vorn31, whose trunk lines end at 32, and 47 gives EF in
  // both.
  BothBuilds({
      {"short record for line 45", "40 | 12", "40 | 12", lineAfter(45, Short(45, 10, 20, BB, BB, 0))},
      {"short record for line 46", "40 | 12", "02 | ", lineAfter(46, Short(46, 10, 20, BB, BB, 0))},
      {"long record for line 63", "40 | 12", "02 | ", lineAfter(63, Long(63, 10, 20, BB, BB, 0))},
      {"line clear of line 32 in a call", "03 | 12", "03 | 12", lineAfter(32, {32}, 0x81)},
      {"line clear of line 33 in a call", "03 | 12", "00 | 12", lineAfter(33, {33}, 0x81)},
      {"line clear of line 45 in a call", "03 | 12", "00 | 12", lineAfter(45, {45}, 0x81)},
      {"line clear of line 46 in a call", "03 | 12", "02 | ", lineAfter(46, {46}, 0x81)},
      {"reset list naming lines 45 and 46", "01 | 8", "02 | 8", lineAfter(46, {0x90, 45, 46, 0xEE})},
      {"pick-up of line 32 as the party goes idle", "05 05 04 FE FC 0D A0", "05 05 04 FE FC 0D A0", pickUp(32)},
      {"pick-up of line 33", "05 05 04 FE FC 0D A1", "05 05 04 FE FC 0D E1", pickUp(33)},
      {"pick-up of line 46", "05 05 04 FE FC 0D AE", "05 05 04 FE FC 0D EE", pickUp(46)},
      {"pick-up of line 47", "05 05 04 FE FC 0D EF", "05 05 04 FE FC 0D EF", pickUp(47)},
      {"start values of lines 44, 45, 62 and 63", "00 00 00 09", "00 09 09 09",
       [&] {
         Open();
         for (int line : {44, 45, 62, 63}) m().lineTable[line].lineState = 9;
         link->ResetMirror();
         link->InitializeTables();
         return Hex(Bytes{m().lineTable[44].lineState, m().lineTable[45].lineState, m().lineTable[62].lineState,
                          m().lineTable[63].lineState});
       }},
  });
}

}  // namespace
}  // namespace vorn::test
