#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "applink/app_frame.h"
#include "pbx/app_messages.h"
#include "tools/client_commands.h"
#include "tools/client_session.h"
#include "tests/tools/command_frames.h"
#include "tools/message_decoder.h"

namespace vorn::client {
namespace {

using test::Bytes;
using test::Frame;

// A numbering table with 2101 for extension 1 and 2117 for extension 17.
Bytes Numbering() {
  // Two bytes per party code, so code p sits at 2 * p: code 1 at 2, code 17 at 34, code 20 at 40.
  // An entry left at 0xFF 0xFF has no number, which is why code 3 is later shown as "ext3".
  Bytes t(192, 0xFF);
  t[2] = 0x21;
  t[3] = 0x01;
  t[34] = 0x21;
  t[35] = 0x17;
  // The expected name "30" comes from 0x3A 0x00: the nibble A reads as the digit 0, while the two
  // zero nibbles after it add nothing.
  t[40] = 0x3A;  // "30": a shorter number, ended by blanks
  t[41] = 0x00;
  t[42] = 0xFF;  // a special code: feature 7's digit, then 1
  t[43] = 0xF1;
  return t;
}

Bytes Config() {
  Bytes c(39, 0);
  // The digit of feature 7. The special code at entry 21 of Numbering() refers to it, and so reads
  // as "91": this 9, then the 1 held in the table.
  c[26 + 7] = 9;
  c[38] = 17;
  return c;
}

// A picture filled directly, for tests that run without a session. Each table is a temporary that
// dies at the end of its statement, so the pointers passed are good only during the call.
PbxPicture Picture() {
  PbxPicture p;
  p.SetConfig(Config().data());
  p.SetNumberTable(Numbering().data());
  return p;
}

// Pins the exact bytes each form sends. "lock @2101" looks up party 1 and gets the fixed byte 1
// after it, giving {1, 1}; "party-data 10 aabb cc" gives the party, the length 3 as two bytes with
// the low one first, then the data. "dial" ends its text with a zero, while "raw 25 ..." sends
// just the bytes typed.
TEST(ClientCommands, EveryFormBecomesItsFrame) {
  const PbxPicture pic = Picture();
  struct Case {
    const char* line;
    std::uint8_t code;
    Bytes payload;
  } cases[] = {
      {"dial 0800123", 0x25, {'0', '8', '0', '0', '1', '2', '3', 0}},
      {"hangup", 0x20, {}},
      {"line 5", 0x23, {5}},
      {"line 0x3F", 0x23, {0x3F}},
      {"lock 10", 0x43, {10, 1}},
      {"lock @2101", 0x43, {1, 1}},
      {"unlock 10", 0x43, {10, 0}},
      {"query state 10", 0x01, {10}},
      {"query state @2117", 0x01, {17}},
      {"query own", 0x00, {}},
      {"query party-of 2101", 0x0A, {'2', '1', '0', '1', 0}},
      {"query number-of @30", 0x0B, {20}},
      {"query digits 7", 0x07, {7}},
      {"raw 25 30 38 30 30", 0x25, {0x30, 0x38, 0x30, 0x30}},
      {"raw 0x61 0a0b", 0x61, {0x0A, 0x0B}},
      {"raw 75", 0x75, {}},
      {"key-fe", 0x20, {}},
      {"answer", 0x29, {}},
      {"mode 4", 0x26, {4}},
      {"digit 0", 0x28, {0}},
      {"party-feature 10 0xFD", 0x42, {10, 0xFD}},
      {"party-keys 10 254 252 13", 0x44, {10, 3, 254, 252, 13}},
      {"party-data 10 aabb cc", 0x46, {10, 3, 0, 0xAA, 0xBB, 0xCC}},
      {"supervise-full 12", 0x45, {12}},
      {"subscribe 12", 0x70, {12, 1}},
      {"subscribe 12 0", 0x70, {12, 0}},
      {"unsubscribe 12", 0x70, {12, 0}},
      {"filter 5", 0x76, {5}},
      {"filter off", 0x76, {0xFF}},
      {"end-hold 46", 0x73, {46}},
      {"refresh", 0x72, {}},
      {"line-party 63 255", 0x50, {63, 255}},
      {"number 2 12345", 0x51, {2, '1', '2', '3', '4', '5', 0}},
      {"number-flagged 0 09", 0x52, {0, '0', '9', 0}},
      {"line-command 9", 0x53, {9}},
      {"hand-on @2101 0xEE", 0x54, {1, 0xEE}},
      {"read-table 200", 0x60, {200}},
      {"write-table 5 8a 0102", 0x61, {5, 3, 0, 0x8A, 0x01, 0x02}},
      {"write-table 5", 0x61, {5, 0, 0}},
      {"party-request 101 @2101", 0x62, {101, 1}},
      {"party-command 0x33 7 aabb", 0x63, {0x33, 7, 2, 0, 0xAA, 0xBB}},
      {"data-request 07 01", 0x64, {7, 1}},
  };
  for (const Case& c : cases) {
    const Command cmd = ParseCommand(SplitWords(c.line), pic);
    // An assertion, not an expectation: after a parse error the code and payload mean nothing, and
    // the parser's own message tells more than two mismatches would.
    ASSERT_EQ(cmd.kind, Command::Kind::kRequest) << c.line << ": " << cmd.error;
    EXPECT_EQ(cmd.request.code, c.code) << c.line;
    EXPECT_EQ(cmd.request.payload, c.payload) << c.line;
  }
}

TEST(ClientCommands, MistakesAreReportedAndSendNothing) {
  const PbxPicture pic = Picture();
  for (const char* line : {"lock", "lock 256", "lock @9999", "line -1", "line five", "query", "query nothing 1",
                           "party-keys 10 1 2 3 4 5 6 7 8 9 10", "raw", "raw 2g", "dial", "wait x", "frobnicate",
                           "key-fe 1", "filter", "number 2", "write-table", "write-table 5 xyz",
                           "party-command 1", "data-request", "line-party 1", "hand-on 1"}) {
    const Command cmd = ParseCommand(SplitWords(line), pic);
    EXPECT_EQ(cmd.kind, Command::Kind::kError) << line;
    EXPECT_FALSE(cmd.error.empty()) << line;
  }
  EXPECT_EQ(ParseCommand(SplitWords("lock @9999"), pic).error, "no party has the number 9999 in the server's numbering table");
  EXPECT_EQ(ParseCommand(SplitWords("lock @"), pic).error, "usage: lock P");
  // What is wrong, then the form.
  EXPECT_EQ(ParseCommand(SplitWords("query state 300"), pic).error,
            "'300' is not a party (a code from 0 to 255, or @NUMBER); usage: query state P");
  EXPECT_EQ(ParseCommand(SplitWords("line five"), pic).error, "'five' is not a value from 0 to 255; usage: line N");
  EXPECT_EQ(ParseCommand(SplitWords("write-table 5 xyz"), pic).error, "'xyz' is not bytes in hex; usage: write-table ID HEX...");
  // Before the numbering is known only what no numbering mends is wrong.
  EXPECT_EQ(CheckCommand(SplitWords("lock @9999")).kind, Command::Kind::kRequest);
  EXPECT_EQ(CheckCommand(SplitWords("frobnicate")).error, "unknown command 'frobnicate' (see help)");
  EXPECT_EQ(ParseCommand(SplitWords("logon"), pic).kind, Command::Kind::kLogOn);
  EXPECT_EQ(ParseCommand(SplitWords("wait 250"), pic).waitMs, 250u);
  EXPECT_EQ(ParseCommand(SplitWords("  # a comment"), pic).kind, Command::Kind::kNothing);
  const std::string help = CommandHelp();
  for (const char* name : {"dial DIGITS", "lock P", "query state P", "raw CODE", "party-data P HEX", "write-table ID HEX",
                           "read-table C", "hand-on P V", "quit"})
    EXPECT_NE(help.find(name), std::string::npos) << name;
}

// Walks through the ranges of party codes: extensions with and without a number, ports, groups,
// lines and special values. A code without a name, such as 0xC7, must come out in hex, so that no
// value is lost from the output.
TEST(MessageDecoder, PartiesAreShownAsTheirNumbers) {
  PbxPicture pic = Picture();
  EXPECT_EQ(pic.PartyName(1), "2101");
  EXPECT_EQ(pic.PartyName(20), "30");
  EXPECT_EQ(pic.PartyName(21), "91");  // a special code
  EXPECT_EQ(pic.PartyName(3), "ext3");
  EXPECT_EQ(pic.PartyName(100), "port100");
  EXPECT_EQ(pic.PartyName(106), "Corr");
  EXPECT_EQ(pic.PartyName(115), "group 3");
  EXPECT_EQ(pic.PartyName(0x85), "line 5");
  EXPECT_EQ(pic.PartyName(0xBB), "-");
  EXPECT_EQ(pic.PartyName(0xEE), "none");
  EXPECT_EQ(pic.PartyName(0xFA), "DISA");
  EXPECT_EQ(pic.PartyName(0xC5), "outside-called");
  EXPECT_EQ(pic.PartyName(0xCE), "outside-caller");
  EXPECT_EQ(pic.PartyName(0xC7), "0xC7");

  // The type is passed apart from the payload, so the bytes start with the party and the state.
  // Text and JSON come from one call; both keep the raw code beside the name, because a name
  // depends on the numbering table loaded.
  const Bytes ps{1, 0};
  const Decoded d = DecodeMessage(17, ps.data(), ps.size(), pic);
  EXPECT_EQ(d.text, "party 2101 (1): state 0x00 idle");
  EXPECT_EQ(d.json,
            R"({"type":17,"msg":"party-state","party":{"code":1,"name":"2101"},"state":0,"stateName":"idle"})");
}

// States are printed by name, so a developer reads what the party does.
TEST(MessageDecoder, StatesAreNamed) {
  PbxPicture pic = Picture();
  const struct {
    std::uint8_t state;
    const char* text;
  } cases[] = {
      {0x40, "party 2101 (1): state 0x40 ringing"},
      {0x41, "party 2101 (1): state 0x41 ringing-in"},
      {0x80, "party 2101 (1): state 0x80 talking"},
      {0x81, "party 2101 (1): state 0x81 talking-in"},
      {0x87, "party 2101 (1): state 0x87 hold"},
      {0x5E, "party 2101 (1): state 0x5E"},  // no name: the number alone
  };
  for (const auto& c : cases) {
    const Bytes ps{1, c.state};
    EXPECT_EQ(DecodeMessage(17, ps.data(), ps.size(), pic).text, c.text);
  }
}

// The configuration comes before the numbering in the snapshot: its own
// extension is the code alone then, not a name ("ext17") that becomes
// "2117" a message later.
TEST(MessageDecoder, TheOwnExtensionHasOneName) {
  PbxPicture fresh;
  const Decoded before = DecodeMessage(10, Config().data(), 39, fresh);
  EXPECT_EQ(before.text.rfind("config: own extension 17, feature digits", 0), 0u) << before.text;
  EXPECT_NE(before.json.find(R"("ownExtension":{"code":17})"), std::string::npos) << before.json;
  DecodeMessage(7, Numbering().data(), 192, fresh);
  const Decoded after = DecodeMessage(10, Config().data(), 39, fresh);
  EXPECT_EQ(after.text.rfind("config: own extension 2117 (17)", 0), 0u) << after.text;
  EXPECT_NE(after.json.find(R"("ownExtension":{"code":17,"name":"2117"})"), std::string::npos) << after.json;
}

TEST(MessageDecoder, LineRecordsAreFields) {
  PbxPicture pic = Picture();
  // The record has a fixed length of 30 bytes: the line, three parties, the state, the info byte,
  // the count of digits, the digits from byte 7 on, and the two attributes in the last two bytes.
  Bytes r(30, 0);
  r[0] = 7;
  r[1] = 1;
  r[2] = 0x85;
  r[3] = 0xBB;
  r[4] = 0x87;
  r[5] = 2;
  // The count of digits: 4 covers bytes 7 to 10, that is '0', '8', 0x1B and the quote. The zeros
  // after them must not show up in the output.
  r[6] = 4;
  r[7] = '0';
  r[8] = '8';
  r[9] = 0x1B;  // not printable: never reaches the terminal as it is
  r[10] = '"';
  r[28] = 0xA1;
  r[29] = 0xB2;
  // The two outputs treat odd bytes differently. The text puts "?" for 0x1B and prints the quote
  // as it is, so it ends in two quotes; the JSON escapes both and a parser gets the original bytes
  // back.
  const Decoded d = DecodeMessage(12, r.data(), r.size(), pic);
  EXPECT_EQ(d.text, "line 7: A=2101 B=line 5 C=- state 0x87 hold info 2 digits \"08?\"\" attr 0xA1 0xB2");
  EXPECT_EQ(d.json,
            R"({"type":12,"msg":"line","line":7,"a":{"code":1,"name":"2101"},"b":{"code":133,"name":"line 5"},)"
            R"("c":{"code":187,"name":"-"},"state":135,"stateName":"hold","info":2,"digits":"08\u001b\"","attrA":161,)"
            R"("attrB":178})");
  // Type 14 has the same layout as type 12 and differs in the heading. Searching backwards from
  // position 0 can match only at the start, so the check means "begins with".
  const Decoded e = DecodeMessage(14, r.data(), r.size(), pic);
  EXPECT_EQ(e.text.rfind("line-event-20 line 7:", 0), 0u) << e.text;
  // A record cut after two bytes must be reported by its size instead of being read as if its
  // fields were there.
  const Bytes shortRecord{7, 1};
  EXPECT_NE(DecodeMessage(12, shortRecord.data(), 2, pic).text.find("2 bytes"), std::string::npos);
}

TEST(MessageDecoder, StatusLockModeAndQueryReplies) {
  PbxPicture pic = Picture();
  auto text = [&](std::uint8_t type, const Bytes& p) { return DecodeMessage(type, p.data(), p.size(), pic).text; };
  EXPECT_EQ(text(11, {5}), "status 5: wrong password");
  EXPECT_EQ(text(11, {1}), "status 1: PBX tables not loaded");
  EXPECT_EQ(text(20, {1, 0}), "lock 2101 (1): held by another");
  EXPECT_EQ(text(23, {4}), "initialization mode 4 \"PC atendendo a fila com Refresh\"");
  EXPECT_EQ(text(0, {0x00, 17}), "query own: 2117 (17)");
  EXPECT_EQ(text(0, {0x02, 0x6E}), "query line-of: none");
  EXPECT_EQ(text(0, {0x03, 0x88}), "query line-state: state 0x88 park");
  EXPECT_EQ(text(0, {0x07, '1', '2', 0}), "query digits: \"12\"");
  EXPECT_EQ(text(0, {0x09, 2, 0x83, 0x8A}), "query special-lines: 2 lines 3 10");
  EXPECT_EQ(text(0, {0x0B, 'C', 'o', 'r', 'r'}), "query number-of: \"Corr\"");
  EXPECT_EQ(text(8, {3, 0x85}), "lines free 3; idle 5");
  EXPECT_EQ(text(24, {5}), "table write done, id 5");
  EXPECT_EQ(text(9, {200, 1, 2}), "table reply 200: 01 02");
  EXPECT_EQ(text(21, {101, 0xAA}), "party reply, message 101: aa");
  EXPECT_EQ(text(25, {7, 0x42}), "data reply to 7: 42");
  EXPECT_EQ(text(16, {7, 5, 21, 18, 12, 0, 26, 6}), "PBX clock 2026-12-18 21:05:07 Friday");
  EXPECT_EQ(text(28, {1, 95}), "message 26: A=2101 (1) B=ext95 (95)");
  EXPECT_EQ(DecodeMessage(16, Bytes{7, 5, 21, 18, 12, 0, 26, 6}.data(), 8, pic).json,
            "{\"type\":16,\"msg\":\"pbx-clock\",\"year\":2026,\"month\":12,\"day\":18,\"hour\":21,"
            "\"minute\":5,\"second\":7,\"weekday\":\"Friday\"}");
  // Every party in one form: message 26's two as the line records' three.
  EXPECT_EQ(DecodeMessage(28, Bytes{1, 95}.data(), 2, pic).json,
            R"({"type":28,"msg":"message-26","a":{"code":1,"name":"2101"},"b":{"code":95,"name":"ext95"}})");
  EXPECT_EQ(DecodeMessage(24, Bytes{5}.data(), 1, pic).json, R"({"type":24,"msg":"table-write-done","writeId":5})");
  EXPECT_EQ(DecodeMessage(23, Bytes{3}.data(), 1, pic).json,
            "{\"type\":23,\"msg\":\"init-mode\",\"mode\":3,\"modeName\":\"PC n\xC3\xA3o atendendo fila\"}");
}

// The row of each message type says how long its payload is at least:
// shorter, it is shown as its bytes and nothing else; at that length its
// decoder reads no byte beyond it (the sanitizer build would tell).
TEST(MessageDecoder, APayloadShorterThanItsRowIsShownAsItsBytes) {
  for (const code::AppMessage& row : msg::kRows) {
    SCOPED_TRACE(row.name);
    PbxPicture pic;
    const Bytes least(row.minLength, 0x11);
    DecodeMessage(row.first, least.data(), least.size(), pic);
    if (row.minLength == 0) continue;
    const Bytes shorter(least.begin() + 1, least.end());
    const nlohmann::json j = nlohmann::json::parse(DecodeMessage(row.first, shorter.data(), shorter.size(), pic).json);
    EXPECT_EQ(j, nlohmann::json({{"type", row.first}, {"msg", row.name}, {"data", std::string(2 * shorter.size(), '1')}}));
  }
}

// The fixture's messages come out as they always have: the line and the
// JSON object of each, in order, each message read with what came before.
TEST(MessageDecoder, TheRecordedMessagesAreShownAsBefore) {
  const std::string path = VORN_SOURCE_DIR "/tests/tools/decoded_messages.txt";
  std::ifstream in(path);
  ASSERT_TRUE(in) << path;
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  auto isCase = [](const std::string& l) { return l.rfind("< ", 0) == 0; };
  std::string made;
  PbxPicture pic;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const std::string& l = lines[i];
    made += l + "\n";
    if (l == "fresh") pic = PbxPicture();
    if (!isCase(l)) continue;
    std::istringstream words(l.substr(2));
    int type = 0;
    words >> type;
    Bytes payload;
    for (std::string hex; words >> hex;) payload.push_back(static_cast<std::uint8_t>(std::stoul(hex, nullptr, 16)));
    const Decoded d = DecodeMessage(static_cast<std::uint8_t>(type), payload.data(), payload.size(), pic);
    made += d.text + "\n" + d.json + "\n";
    // A case written without its lines yet (for the update) has none.
    const bool shown = i + 2 < lines.size() && !isCase(lines[i + 1]) && lines[i + 1] != "fresh";
    if (!shown) continue;
    EXPECT_EQ(lines[i + 1], d.text) << path << ":" << i + 1 << ": " << l;
    EXPECT_EQ(lines[i + 2], d.json) << path << ":" << i + 1 << ": " << l;
    i += 2;
  }
  if (std::getenv("VORN_UPDATE_DECODED")) std::ofstream(path) << made;
}

class SessionTest : public ::testing::Test {
 protected:
  SessionTest() { Make(); }
  void Make(bool logOn = true, bool json = false) {
    ClientSession::Options o;
    o.password = "segredo";
    o.logOn = logOn;
    o.json = json;
    o.logonTimeoutMs = 5000;
    session = std::make_unique<ClientSession>(o, [this](const std::string& l) { printed.push_back(l); });
  }
  void Receive(std::uint8_t type, const Bytes& payload, std::uint64_t now) {
    const Bytes f = Frame(type, payload);
    session->Received(f.data(), f.size(), now);
  }
  void Snapshot(std::uint64_t now) {
    Receive(10, Config(), now);
    Receive(7, Numbering(), now);
    Receive(18, {}, now);
  }
  // The frames sent since the last call, as (code, payload).
  test::Sends Sent() { return test::CommandFrames(session->TakeOutgoing()); }
  std::string All() const {
    std::string s;
    for (const auto& l : printed) s += l + "\n";
    return s;
  }

  std::unique_ptr<ClientSession> session;
  std::vector<std::string> printed;
};

using test::Sends;

// Follows a log-on from start to first command. Status 1 at time 10 means the tables are not
// loaded, so the log-on is repeated 1000 ms later, at 1010 and not at 1009. Meanwhile the
// submitted lock is held, because "@2101" cannot be resolved before the numbering arrives.
TEST_F(SessionTest, LogsOnRetriesWhileTheTablesLoadAndThenSendsTheCommands) {
  session->Start(0);
  session->Submit("lock @2101", 0);  // before the numbering is known
  // The log-on's payload is the length of the password, 7, followed by its letters.
  EXPECT_EQ(Sent(), (Sends{{0x71, {7, 's', 'e', 'g', 'r', 'e', 'd', 'o'}}}));
  Receive(11, {1}, 10);
  EXPECT_EQ(session->NextDeadline(), std::optional<std::uint64_t>(1010));
  session->Tick(1009);
  EXPECT_TRUE(Sent().empty());
  session->Tick(1010);
  EXPECT_EQ(Sent().size(), 1u);
  EXPECT_FALSE(session->Idle());

  Snapshot(1100);
  EXPECT_EQ(session->state(), ClientSession::State::kReady);
  // The lock, then the client's own query 0x0C that marks its end.
  EXPECT_EQ(Sent(), (Sends{{0x43, {1, 1}}, {0x0C, {}}}));
  EXPECT_FALSE(session->Idle());
  // The answer comes before the reply to the closing query. Only that reply makes the session
  // idle, since until then more answers to the lock could follow.
  Receive(20, {1, 1}, 1110);
  Receive(0, {0x0C, 0}, 1110);
  EXPECT_TRUE(session->Idle());
  EXPECT_EQ(All().find("query reserved"), std::string::npos);  // the barrier is not shown
  EXPECT_NE(All().find("[20] lock 2101 (1): granted"), std::string::npos);
  EXPECT_EQ(All().find("segredo"), std::string::npos);  // the password is never printed
}

TEST_F(SessionTest, TablesThatNeverLoadOrAWrongPasswordEndTheSession) {
  session->Start(0);
  Sent();
  // Plays a server that keeps answering "not loaded" once a second. The last possible Tick is at
  // 6000, past the 5000 ms limit, so the loop ends even if the session never gives up, and the
  // check below then fails.
  for (std::uint64_t t = 0; t < 6000 && !session->Failed(); t += 1000) {
    Receive(11, {1}, t);
    session->Tick(t + 1000);
  }
  EXPECT_TRUE(session->Failed());

  Make();
  session->Start(0);
  session->Submit("dial 123", 0);
  // A wrong password is final: there is no retry, and the "dial" submitted earlier must not go
  // out.
  Receive(11, {5}, 5);
  EXPECT_TRUE(session->Failed());
  EXPECT_EQ(Sent().size(), 1u);  // only the log-on
  EXPECT_NE(All().find("wrong password"), std::string::npos);
}

TEST_F(SessionTest, WaitsQuitAndTheUsersOwnReservedQuery) {
  session->Start(0);
  Snapshot(0);
  Sent();
  session->Submit("query reserved", 0);
  session->Submit("wait 500", 0);
  session->Submit("key 5", 0);
  session->Submit("quit", 0);
  session->Submit("key 6", 0);
  // Two equal frames: the user's own query and the one the client adds to mark its end. Nothing
  // behind the "wait" has gone out yet.
  EXPECT_EQ(Sent(), (Sends{{0x0C, {}}, {0x0C, {}}}));
  session->Tick(499);
  EXPECT_TRUE(Sent().empty());
  session->Tick(500);
  // The wait counts time, not replies: "key 5" leaves at 500 although the first replies arrive at
  // 510. "key 6" stands after "quit" and is never sent.
  EXPECT_EQ(Sent(), (Sends{{0x27, {5}}, {0x0C, {}}}));
  EXPECT_TRUE(session->QuitRequested());
  // The three replies have the same bytes and are told apart by order alone: the user's query, its
  // closing mark, then the mark of "key 5". Just the first may be printed.
  Receive(0, {0x0C, 0}, 510);  // the user's: shown
  Receive(0, {0x0C, 0}, 510);
  Receive(0, {0x0C, 0}, 510);
  EXPECT_TRUE(session->Idle());
  EXPECT_NE(All().find("[0] query reserved: 0 (for query reserved)\n"), std::string::npos);
  EXPECT_EQ(All().find("[0] query reserved: 0 (for query reserved)\n[0]"), std::string::npos);
}

// The server's "not delivered" counts against the run like a command the
// client could not send; its other statuses do not.
TEST_F(SessionTest, ACommandTheServerDidNotDeliverFailsTheRun) {
  session->Start(0);
  Snapshot(10);
  Receive(11, {3}, 20);  // the PBX link was lost: news, not a failed command
  EXPECT_EQ(session->commandErrors(), 0);
  // Counts as a failure even though no command was submitted here: the error count does not depend
  // on finding the command that caused it.
  Receive(11, {7}, 30);
  EXPECT_EQ(session->commandErrors(), 1);
}

// A mistake is told at once, on the error channel, not after the log-on
// and the snapshot; the right commands wait for their turn.
TEST_F(SessionTest, MistakesAreToldAtOnceWhereErrorsGo) {
  std::vector<std::string> errors;
  ClientSession::Options o;
  o.password = "x";
  ClientSession s(o, [this](const std::string& l) { printed.push_back(l); },
                  [&](const std::string& l) { errors.push_back(l); });
  s.Start(0);
  s.Submit("query state 300", 0);
  s.Submit("query own", 0);
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "error: '300' is not a party (a code from 0 to 255, or @NUMBER); usage: query state P"}));
  EXPECT_EQ(s.commandErrors(), 1);
  EXPECT_EQ(s.TakeOutgoing().size(), 4u + 2u);  // the log-on only, so far
  for (const std::string& l : printed) EXPECT_EQ(l.find("error"), std::string::npos) << l;
}

TEST_F(SessionTest, WithoutALogonCommandsGoAtOnceAndNothingIsAwaited) {
  Make(false);
  session->Start(0);
  session->Submit("subscribe 12 0", 0);
  // Without a log-on no closing query follows the command, so there is no reply to wait for and
  // the session is idle at once.
  EXPECT_EQ(Sent(), (Sends{{0x70, {12, 0}}}));
  EXPECT_TRUE(session->Idle());
}

// Which command each message answers, as a script reads it in the JSON
// lines: every answer and error names its command; events name none.
TEST(AnswerLedger, EveryAnswerNamesItsCommandAndEventsNone) {
  using Message = std::pair<std::uint8_t, Bytes>;
  const Message mark{0, {0x0C, 0}};  // the reply to the client's own query 0x0C
  Bytes lineRecord(30, 0);
  lineRecord[0] = 5;
  const struct Case {
    const char* what;
    bool logOn;
    std::vector<const char*> commands;
    // Marks stand where the client's closing queries are answered. In "a write confirmed" the
    // first mark ends the write's turn and the second the dial's, and message 24 still goes to the
    // write because its type tells. In "keys the full queue refused" status 7 comes between the
    // marks, in the dial's turn, so the dial is blamed although a write is waiting.
    std::vector<Message> messages;  // as the server sends them
    std::vector<const char*> owners;  // of each message shown, "" for none
    int failures;
  } cases[] = {
      {"a query", true, {"query own"}, {{0, {0x00, 17}}, mark}, {"query own"}, 0},
      {"a query named by its code", true, {"raw 01 0a"}, {{0, {0x01, 0x80}}, mark}, {"query state"}, 0},
      {"the user's own query 0x0C", true, {"query reserved"}, {{0, {0x0C, 0}}, mark}, {"query reserved"}, 0},
      {"a lock granted", true, {"lock 10"}, {{20, {10, 1}}, mark}, {"lock"}, 0},
      {"a raw lock", true, {"raw 43 0a 01"}, {{20, {10, 1}}, mark}, {"lock"}, 0},
      {"two party commands refused", true, {"supervise 10", "lock 10"},
       {{20, {10, 0}}, mark, {20, {10, 0}}, mark}, {"supervise", "lock"}, 2},
      {"the first goes through, the second is refused", true, {"supervise 10", "lock 10"},
       {mark, {20, {10, 0}}, mark}, {"lock"}, 1},
      {"a write refused at once", true, {"write-table 5 01"}, {{11, {7}}, mark}, {"write-table"}, 1},
      {"a write confirmed", true, {"write-table 5 01", "dial 1"}, {mark, mark, {24, {5}}}, {"write-table"}, 0},
      {"a write the PBX never took", true, {"write-table 5 01", "dial 1"}, {mark, mark, {11, {7}}},
       {"write-table"}, 1},
      {"keys the full queue refused", true, {"write-table 5 01", "dial 1"}, {mark, {11, {7}}, mark, {24, {5}}},
       {"dial", "write-table"}, 1},
      {"table replies, a standing one again", true, {"read-table 200"}, {mark, {9, {200, 1}}, {9, {200, 2}}},
       {"read-table", "read-table"}, 0},
      {"party replies", true, {"party-request 101 1"}, {mark, {21, {101, 7}}, {21, {101, 8}}},
       {"party-request", "party-request"}, 0},
      {"a data reply", true, {"data-request 07"}, {mark, {25, {7, 1}}}, {"data-request"}, 0},
      {"the tables not loaded yet", true, {"subscribe 12"}, {{11, {1}}, mark}, {"subscribe"}, 1},
      {"events during a command", true, {"dial 1"}, {{11, {3}}, {17, {1, 0x20}}, {12, lineRecord}, mark},
       {"", "", ""}, 0},
      {"without a log-on, in order", false, {"subscribe 12 0", "nop"}, {{11, {1}}, {11, {1}}},
       {"subscribe", "nop"}, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::vector<std::string> printed;
    ClientSession::Options o;
    o.json = true;
    o.logOn = c.logOn;
    o.password = "x";
    ClientSession session(o, [&](const std::string& l) { printed.push_back(l); });
    session.Start(0);
    auto receive = [&](std::uint8_t type, const Bytes& payload) {
      const Bytes f = Frame(type, payload);
      session.Received(f.data(), f.size(), 0);
    };
    if (c.logOn) {
      receive(10, Config());
      receive(7, Numbering());
      receive(18, {});
    }
    // Drops the snapshot's lines, which belong to the log-on and would otherwise stand at the head
    // of the owners.
    printed.clear();
    // The commands are submitted together, before a single answer arrives, so the order of answers
    // and marks has to show which command is meant.
    for (const char* line : c.commands) session.Submit(line, 0);
    for (const Message& m : c.messages) receive(m.first, m.second);
    std::vector<std::string> owners;
    for (const std::string& line : printed) {
      const nlohmann::json j = nlohmann::json::parse(line);
      // Lines without a type are not decoded server messages and have no owner to check.
      if (!j.contains("type")) continue;
      owners.push_back(j.contains("for") ? j["for"]["command"].get<std::string>() : "");
      if (j.contains("for")) {
        // Code and name must agree. A command typed as "raw 01 0a" is therefore reported as "query
        // state", the name its code has in the command table.
        EXPECT_EQ(CommandName(j["for"]["code"].get<std::uint8_t>()), owners.back());
      }
    }
    EXPECT_EQ(owners, std::vector<std::string>(c.owners.begin(), c.owners.end()));
    EXPECT_EQ(session.commandErrors(), c.failures);
  }
}

// The log-on's own answers: its refusal and the snapshot.
TEST_F(SessionTest, TheSnapshotAndTheLogOnsStatusNameTheLogOn) {
  Make(true, true);
  session->Start(0);
  Snapshot(0);
  Receive(11, {5}, 0);  // a wrong password after a later "logon" is the log-on's too
  int named = 0;
  for (const std::string& line : printed) {
    const nlohmann::json j = nlohmann::json::parse(line);
    if (!j.contains("type")) continue;
    if (j["type"] == 11) continue;  // the session was ready: no log-on in flight
    EXPECT_EQ(j["for"], nlohmann::json({{"code", 0x71}, {"command", "logon"}})) << line;
    ++named;
  }
  // The configuration, the numbering and the end mark. The status is skipped above, so it does not
  // count.
  EXPECT_EQ(named, 3);
}

// A write the PBX never took is given up on after its tries, seconds later;
// a command that waits (the answer, up to 10 s) may be in hand then, and it
// had its one chance to be refused when it was taken, before its wait.
TEST_F(SessionTest, AWriteGivenUpOnWhileACommandWaitsIsTheWritesRefusal) {
  Make(true, true);
  session->Start(0);
  Snapshot(0);
  session->Submit("write-table 5 01", 0);
  // The mark closes the write's turn without a refusal, so the write is now waiting for the PBX
  // and is no longer among the commands in hand.
  Receive(0, {0x0C, 0}, 10);  // the write taken: it waits for the PBX
  session->Submit("answer", 20);
  printed.clear();
  Receive(11, {7}, 6300);     // the write's frame given up
  Receive(0, {0x0C, 0}, 9000);  // the answer's wait over
  // One line, the refusal: the reply at 9000 is the client's own mark and is not printed. The
  // assertion also guards the access to the first element below.
  ASSERT_EQ(printed.size(), 1u);
  const nlohmann::json j = nlohmann::json::parse(printed[0]);
  EXPECT_EQ(j["for"]["command"], "write-table") << printed[0];
}

}  // namespace
}  // namespace vorn::client
