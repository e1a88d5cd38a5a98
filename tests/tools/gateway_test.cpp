/*
 * Drives the gateway from both sides without a socket, then checks its settings and its page
 * serving. JSON commands are turned into typed words, and a GatewayClient gets explicit times
 * while its callbacks collect what the browser hears and what the server would receive. The client
 * tests go through Start, a log-on from the browser, Connected and a snapshot before ordinary
 * commands are taken. Server messages go in as whole frames, and sent bytes are split back into
 * code and payload pairs. The page test works on a real temporary folder.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/tools/command_frames.h"
#include "tools/client_commands.h"
#include "tools/gateway/gateway_client.h"
#include "tools/gateway/gateway_settings.h"
#include "tools/gateway/web_pages.h"
#include "tools/json_commands.h"

namespace vorn {
namespace {

using client::test::Bytes;
using client::test::Frame;
using client::test::Sends;
using nlohmann::json;

// A JSON command reads as the same command typed, and the typed one's frame
// follows from it; every way of naming a party comes to its code.
TEST(JsonCommands, ReadAsTheWordsOfTheTypedCommand) {
  // Numbers in JSON are decimal, but the typed raw command takes its code in hex, so 67 becomes 43
  // (4 * 16 + 3). A party given as text turns into @2010, while a plain number or the code inside
  // a party object stays 10. The type name line turns into 12, and both off and null give filter
  // off.
  const struct {
    const char* json;
    const char* words;
  } cases[] = {
      {R"({"command":"dial","digits":"0800123"})", "dial 0800123"},
      {R"({"command":"lock","party":10,"id":7})", "lock 10"},
      {R"({"command":"lock","party":"2010"})", "lock @2010"},
      {R"({"command":"lock","party":{"code":10,"name":"2010"}})", "lock 10"},
      {R"({"command":"query state","party":17})", "query state 17"},
      {R"({"command":"party-keys","party":10,"keys":[254,252,13]})", "party-keys 10 254 252 13"},
      {R"({"command":"write-table","writeId":200,"data":"0102"})", "write-table 200 0102"},
      {R"({"command":"write-table","writeId":5})", "write-table 5"},
      {R"({"command":"subscribe","type":"line","value":0})", "subscribe 12 0"},
      {R"({"command":"unsubscribe","type":12})", "unsubscribe 12"},
      {R"({"command":"filter","party":"off"})", "filter off"},
      {R"({"command":"filter","party":null})", "filter off"},
      {R"({"command":"line-party","line":63,"party":255})", "line-party 63 255"},
      {R"({"command":"raw","code":67,"data":"0a01"})", "raw 43 0a01"},
      {R"({"command":"hangup"})", "hangup"},
  };
  for (const auto& c : cases) {
    const client::JsonCommand jc = client::ReadJsonCommand(c.json);
    EXPECT_EQ(jc.error, "") << c.json;
    std::string words;
    for (const std::string& w : jc.words) words += (words.empty() ? "" : " ") + w;
    EXPECT_EQ(words, c.words) << c.json;
    // Matching words are not enough: the typed command's own check must also accept them as a
    // request, so the two readers cannot drift apart.
    EXPECT_EQ(client::CheckCommand(jc.words).kind, client::Command::Kind::kRequest) << c.json;
  }
  // The id is held as JSON text, quotes included, so that an answer can carry it back with its
  // kind intact: a text keeps its quotes, the number 3 stays 3.
  EXPECT_EQ(client::ReadJsonCommand(R"({"command":"lock","party":1,"id":"a b"})").id, "\"a b\"");
  // The password has a field of its own in the result, where the space in it does not split it as
  // it would among typed words.
  const client::JsonCommand logOn = client::ReadJsonCommand(R"({"command":"logon","password":"x y","id":1})");
  EXPECT_EQ(logOn.error, "");
  EXPECT_EQ(logOn.password, "x y");
}

TEST(JsonCommands, MistakesNameTheFieldAndKeepTheId) {
  const struct {
    const char* json;
    const char* error;
  } cases[] = {
      {R"([1,2])", "a command is a JSON object"},
      {R"({"party":1,"id":3})", "no \"command\" (a text) in the object"},
      {R"({"command":"frobnicate","id":3})", "unknown command 'frobnicate'"},
      {R"({"command":"wait","id":3})", "unknown command 'wait'"},
      {R"({"command":"lock","id":3})", "lock needs 'party'"},
      {R"({"command":"lock","party":1,"colour":2,"id":3})", "lock has no field 'colour' (its fields: party)"},
      {R"({"command":"hangup","party":1,"id":3})", "hangup has no field 'party' (it takes none)"},
      {R"({"command":"lock","party":true,"id":3})", "'party' must be a party (its code, its number as text or a party object)"},
      {R"({"command":"line","line":"5","id":3})", "'line' must be a number"},
      {R"({"command":"party-keys","party":1,"keys":[1,"x"],"id":3})", "'keys' must be an array of numbers"},
      {R"({"command":"subscribe","type":"nothing","id":3})", "'type' must be a message type, by number or by name"},
      {R"({"command":"logon","id":3})", "logon needs 'password' (a text)"},
  };
  for (const auto& c : cases) {
    const client::JsonCommand jc = client::ReadJsonCommand(c.json);
    EXPECT_EQ(jc.error, c.error) << c.json;
    // The array in the first row has no place for an id. Each row that has one uses 3, and it must
    // be read even though the command is refused.
    if (std::string(c.json).find("\"id\"") != std::string::npos) {
      EXPECT_EQ(jc.id, "3") << c.json;
    }
  }
  // What is in range is for the command's own check, as typed.
  const client::JsonCommand far = client::ReadJsonCommand(R"({"command":"lock","party":300})");
  EXPECT_EQ(client::CheckCommand(far.words).error,
            "'300' is not a party (a code from 0 to 255, or @NUMBER); usage: lock P");
}

// The gateway's client on the virtual clock: what goes to the server, what
// the browser hears.
class GatewayClientTest : public ::testing::Test {
 protected:
  // The callbacks are, in order, a line for the browser, bytes for the server and a request to
  // connect. The last only counts: a test decides itself when to call Connected or Lost.
  GatewayClientTest()
      : client({[this](const std::string& j) { browser.push_back(json::parse(j)); },
                [this](const Bytes& b) { server.insert(server.end(), b.begin(), b.end()); },
                [this] { ++connects; }}) {}

  // The commands the server got since the last call, as (code, payload).
  Sends Sent() {
    // Each call empties the buffer, so a test can also call this and drop the result to get past
    // the frames of earlier steps.
    const Sends frames = client::test::CommandFrames(server);
    server.clear();
    return frames;
  }
  void Receive(std::uint8_t type, const Bytes& payload, std::uint64_t now) {
    const Bytes f = Frame(type, payload);
    client.FromServer(f.data(), f.size(), now);
  }
  // Plays the server's answer to a log-on: 39 bytes of message 10, 192 bytes of message 7, then an
  // empty message 18. Once these are in, the client reports the log-on as done.
  void Snapshot(std::uint64_t now) {
    Receive(10, Bytes(39, 0), now);
    Receive(7, Bytes(192, 0xFF), now);
    Receive(18, {}, now);
  }
  std::vector<json> Events(const char* event) {
    std::vector<json> out;
    // Decoded server messages have a type and no event; the empty default lets them be passed
    // over.
    for (const json& j : browser)
      if (j.value("event", "") == event) out.push_back(j);
    return out;
  }

  // These stand before the client because its callbacks write to them: members are built in this
  // order and destroyed in reverse, so they outlive it.
  std::vector<json> browser;
  Bytes server;
  int connects = 0;
  gateway::GatewayClient client;
};

TEST_F(GatewayClientTest, NothingGoesOnBeforeTheLogOnAndTheAnswersCarryTheirIds) {
  client.Start(0);
  client.FromBrowser(R"({"command":"query own","id":"q"})", 20);
  EXPECT_EQ(Events("error").back()["id"], "q");
  // The server is not even asked before the log-on, which it would close
  // a connection for not sending soon.
  EXPECT_EQ(connects, 0);
  client.FromBrowser(R"({"command":"logon","password":"segredo","id":1})", 30);
  EXPECT_EQ(connects, 1);
  client.Connected(35);
  // The payload is the password's length in one byte, 7 for this one, followed by its characters.
  EXPECT_EQ(Sent(), (Sends{{0x71, {7, 's', 'e', 'g', 'r', 'e', 'd', 'o'}}}));
  Snapshot(40);
  ASSERT_EQ(Events("logon").back()["stage"], "done");
  EXPECT_EQ(Events("logon").back()["id"], 1);
  for (const json& j : browser)
    if (j.contains("type")) {
      EXPECT_EQ(j["id"], 1) << j;  // the snapshot answers the log-on
    }

  client.FromBrowser(R"({"command":"lock","party":10,"id":2})", 50);
  // The command's frame is followed by an empty 0x0C. The server's later message 0 naming 0x0C
  // shows that the command's direct answers are over, and that is what brings the done event.
  EXPECT_EQ(Sent(), (Sends{{0x43, {10, 1}}, {0x0C, {}}}));
  Receive(20, {10, 0}, 60);
  Receive(0, {0x0C, 0}, 60);
  // The done line comes last, so the refusal is the one before it. The reference holds only while
  // nothing more is added to browser.
  const json& refused = browser[browser.size() - 2];
  EXPECT_EQ(refused["type"], 20);
  EXPECT_EQ(refused["granted"], false);
  EXPECT_EQ(refused["id"], 2);
  EXPECT_EQ(browser.back(), json::parse(R"({"event":"done","command":"lock 10","id":2})"));
  // The password is never shown.
  for (const json& j : browser) EXPECT_EQ(j.dump().find("segredo"), std::string::npos) << j;
}

// Later answers go back with the id of the command they answer: the last
// of its kind for a table, a request or a data byte, writes in turn.
TEST_F(GatewayClientTest, LaterAnswersFindTheirCommandsIds) {
  client.Start(0);
  client.FromBrowser(R"({"command":"logon","password":"x"})", 0);
  client.Connected(0);
  Snapshot(0);
  client.FromBrowser(R"({"command":"read-table","table":5,"id":"r5"})", 0);
  client.FromBrowser(R"({"command":"read-table","table":200,"id":"r200"})", 0);
  client.FromBrowser(R"({"command":"write-table","writeId":9,"data":"01","id":"w"})", 0);
  client.FromBrowser(R"({"command":"data-request","data":"07","id":"d"})", 0);
  // Four commands are in hand, so four of these replies finish them all. The answers below arrive
  // afterwards and have to be matched by their content.
  for (int i = 0; i < 4; ++i) Receive(0, {0x0C, 0}, 10);
  // Table 200 is answered before table 5, although it was asked second: the first payload byte
  // picks the id, not the order of asking.
  Receive(9, {200, 1}, 20);
  Receive(9, {5, 2}, 20);
  Receive(24, {9}, 20);
  Receive(25, {7, 1}, 20);
  Receive(9, {200, 3}, 30);  // a standing request keeps answering
  std::vector<json> ids;
  // The snapshot also produced typed messages. They are left out through message 18 and the log-on
  // named in their for field, which leaves the late answers in order of arrival.
  for (const json& j : browser)
    if (j.contains("type") && j["type"] != 18 && j.contains("for") && j["for"]["command"] != "logon") ids.push_back(j["id"]);
  EXPECT_EQ(ids, (std::vector<json>{"r200", "r5", "w", "d", "r200"}));
}

TEST_F(GatewayClientTest, ALostServerIsToldAndMadeAgainWithBackOffAndTheLogOnRepeated) {
  client.Start(0);
  client.FromBrowser(R"({"command":"logon","password":"pw","id":"l"})", 0);
  client.Connected(0);
  Snapshot(0);
  client.FromBrowser(R"({"command":"answer","id":"a"})", 5);
  // Drops the first log-on and the answer command, so that the check after the reconnection sees
  // only the repeated log-on.
  Sent();
  client.Lost("the server closed the connection", 100);
  EXPECT_EQ(Events("error").back()["id"], "a");  // in hand when it went
  EXPECT_EQ(Events("server").back()["retryMs"], 500);
  client.FromBrowser(R"({"command":"query own","id":"b"})", 110);
  EXPECT_EQ(Events("error").back()["id"], "b");
  // Tried again after 0.5 s, 1 s, 2 s, ... up to 30 s.
  std::vector<std::uint64_t> tries;
  std::uint64_t now = 100;
  // Each try fails at once, so each wait counts from the try before: 100 + 500 = 600, 600 + 1000 =
  // 1600, and so on to 15600 + 16000 = 31600. Doubling again would give 32 s, so the last two
  // waits are held at 30 s.
  for (int i = 0; i < 8; ++i) {
    now = *client.NextDeadline();
    client.Tick(now);
    tries.push_back(now);
    client.Lost("Connection refused", now);
  }
  EXPECT_EQ(tries, (std::vector<std::uint64_t>{600, 1600, 3600, 7600, 15600, 31600, 61600, 91600}));
  // The first connection and the eight tries of the loop.
  EXPECT_EQ(connects, 9);
  client.Tick(*client.NextDeadline());
  client.Connected(*client.NextDeadline() + 1);
  // The browser had logged on: it is, again, with the same password.
  EXPECT_EQ(Sent(), (Sends{{0x71, {2, 'p', 'w'}}}));
  // A wrong password is forgotten: the server is not asked again.
  Receive(11, {5}, 200000);
  // With the password gone there is nothing to log on with, so this loss sets no deadline,
  // promises no retry to the browser and leaves the count at 10.
  client.Lost("the server closed the connection", 200000);
  EXPECT_FALSE(client.NextDeadline());
  EXPECT_FALSE(Events("server").back().contains("retryMs"));
  EXPECT_EQ(connects, 10);
}

TEST(GatewaySettings, BeyondTheLoopbackTlsAndOriginsAreNeeded) {
  // The settings are completed step by step, and each call names the next thing that is lacking:
  // TLS, the key belonging to the certificate, then the origins. An empty text means there is no
  // objection to listening.
  gateway::GatewaySettings s;
  EXPECT_EQ(gateway::ListeningProblem(s, true), "");
  s.listen = "0.0.0.0";
  EXPECT_NE(gateway::ListeningProblem(s, false).find("needs TLS"), std::string::npos);
  s.certificate = "c.pem";
  EXPECT_EQ(gateway::ListeningProblem(s, false), "Certificate and Key go together: give both or neither");
  s.key = "k.pem";
  EXPECT_NE(gateway::ListeningProblem(s, false).find("needs the pages allowed to use it"), std::string::npos);
  s.origins = gateway::SplitOrigins("https://a.example, https://b.example:8443");
  EXPECT_EQ(gateway::ListeningProblem(s, false), "");
}

TEST(GatewaySettings, APageOfAnotherOriginIsRefused) {
  gateway::GatewaySettings s;
  s.port = 2081;
  s.origins = {"https://crm.example"};
  // The gateway's own address counts as an origin only with loopback true, in its three spellings,
  // whatever the case and with or without a final slash. The port must match, so 2081 passes and
  // 2082 does not. A listed origin passes either way.
  const struct {
    const char* origin;
    bool loopback, allowed;
  } cases[] = {
      {"", true, true},  // no browser
      {"http://127.0.0.1:2081", true, true},
      {"http://LOCALHOST:2081/", true, true},
      {"http://[::1]:2081", true, true},
      {"http://127.0.0.1:2082", true, false},  // another port, another origin
      {"http://evil.example", true, false},
      {"null", true, false},  // a file or a sandboxed frame
      {"https://crm.example", true, true},
      {"https://crm.example", false, true},
      {"http://127.0.0.1:2081", false, false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(gateway::OriginAllowed(c.origin, s, c.loopback), c.allowed) << c.origin << " " << c.loopback;
}

TEST(WebPages, OnlyPlainFilesOfTheFolderAreServed) {
  // The process id keeps test runs at the same time out of each other's folder.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / ("vorngate-pages-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir / "sub");
  std::ofstream(dir / "switchboard.html") << "<p>board</p>";
  // This file and the hidden one really exist, so their 404 below comes from a refusal and not
  // from a missing file.
  std::ofstream(dir / "sub" / "x.html") << "x";
  std::ofstream(dir / ".secret.html") << "x";
  auto get = [&](const std::string& target, const char* method = "GET") {
    std::size_t n = 0;
    const std::string request = std::string(method) + " " + target + " HTTP/1.1\r\nHost: h\r\n\r\n";
    // n receives the length of the head, which is the whole request here as there is no body. The
    // result is used unchecked below, so get is only for complete requests.
    const auto head = gateway::ReadRequestHead(request, n);
    EXPECT_EQ(n, request.size());
    return gateway::PageResponse(*head, dir.string());
  };
  // Searching backwards from position 0 can match only at the start, which makes this a test for a
  // prefix.
  EXPECT_EQ(get("/").rfind("HTTP/1.1 200 OK\r\nContent-Type: text/html; charset=utf-8\r\n", 0), 0u);
  EXPECT_NE(get("/switchboard.html?x=1").find("\r\n\r\n<p>board</p>"), std::string::npos);
  EXPECT_EQ(get("/", "HEAD").find("board"), std::string::npos);
  // A refused path gets the same 404 as the missing none.html, so the answer does not tell them
  // apart. Dots written as %2e fare no better than plain ones, and a name without its .html is not
  // completed.
  for (const char* target : {"/sub/x.html", "/../switchboard.html", "/.secret.html", "/%2e%2e/x", "/none.html", "/switchboard"})
    EXPECT_EQ(get(target).rfind("HTTP/1.1 404", 0), 0u) << target;
  EXPECT_EQ(get("/", "POST").rfind("HTTP/1.1 405", 0), 0u);
  std::size_t n = 0;
  // The blank line that ends a head has not come yet, so there is no request to answer.
  EXPECT_FALSE(gateway::ReadRequestHead("GET / HTTP/1.1\r\nHost: h\r\n", n));
  const auto upgrade = gateway::ReadRequestHead("GET / HTTP/1.1\r\nUpgrade: WebSocket\r\n\r\n", n);
  EXPECT_TRUE(upgrade && upgrade->upgrade);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vorn
