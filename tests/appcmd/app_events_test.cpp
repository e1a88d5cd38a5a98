/*
 * Checks which connections AppEvents delivers a message to, and what it leaves in their records.
 * Six clients connect through the link harness; a table of rows then sets each connection's
 * record, sends one message and compares the frames each client reads. The other tests cover what
 * one message cannot show: the time window of party replies, connections leaving the table, and a
 * client that stops reading.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>

#include "appcmd/app_events.h"
#include "tests/applink/link_harness.h"

namespace vorn::test {
namespace {

constexpr int kClients = 6;

// What a row sets on a connection's record before the message; everything
// else keeps its value at accept.
struct Profile {
  std::uint32_t loggedIn = 1;
  int unsubscribed = -1;  // a message type whose word is 0
  // 0xFF lets type 12 records through whatever they name.
  std::uint8_t filter = 0xFF;
  std::uint8_t standing = 0;
  // 0xFFFF is no request waiting; for the two one-byte fields below it is 0xFF.
  std::uint16_t pending = 0xFFFF;
  std::uint32_t requestAgoMs = 0;
  std::uint8_t dataRequest = 0xFF;
  std::uint8_t replyId = 0xFF;
};

Profile Out() {
  Profile p;
  p.loggedIn = 0;
  return p;
}

// One case: the records before, the call, the frame expected, and which connections get it. The
// frame is not compared where nobody is to receive it.
struct Row {
  const char* name;
  std::array<Profile, kClients> profiles;
  std::function<void(AppEvents&)> send;
  Frame expected;
  std::array<bool, kClients> receives;
  std::function<void(AppLink&)> check = nullptr;
};

// A 30-byte record with the three given values in bytes 1 to 3. Byte 0 is 5 as well, so the row
// where filter 5 stops Line(3, 4, 0xBB) also shows that this byte does not count for the filter.
Bytes Line(std::uint8_t a, std::uint8_t b, std::uint8_t c) {
  Bytes r(30, 0);
  r[0] = 5;
  r[1] = a;
  r[2] = b;
  r[3] = c;
  r[4] = 3;
  return r;
}

// The payload is captured by value, since the row sends it long after the argument is gone.
std::function<void(AppEvents&)> Broadcast(std::uint8_t type, const Bytes& p) {
  return [type, p](AppEvents& e) { e.BroadcastAppMessage(type, static_cast<std::uint16_t>(p.size()), p.data()); };
}

class AppEventsTest : public ::testing::Test {
 protected:
  // Apply and the rows pair connection i with client i, so the clients connect in index order and
  // no row may lose one.
  AppEventsTest() {
    for (int i = 0; i < kClients; ++i) h.Connect();
  }

  void Apply(const std::array<Profile, kClients>& profiles) {
    for (int i = 0; i < kClients; ++i) {
      AppConnection& c = h.link.connection(i);
      const Profile& p = profiles[static_cast<std::size_t>(i)];
      // Clears what the row before left behind, including the log-on, which the lines below can
      // only set.
      c.ResetRecord();
      if (p.unsubscribed >= 0) c.Subscribe(static_cast<std::size_t>(p.unsubscribed), 0);
      if (p.loggedIn) c.SetLoggedIn();
      c.SetEventFilter(p.filter);
      c.standingRequests = p.standing;
      c.pendingRequest = p.pending;
      // Dates the request back on the harness clock, so a row needs no waiting for its age.
      c.requestTime = h.loop.TickCount() - p.requestAgoMs;
      c.pendingDataRequest = p.dataRequest;
      c.pendingReplyId = p.replyId;
    }
  }

  // Declared before `events`, which is built on its loop and link.
  LinkHarness h;
  AppEvents events{h.loop, h.link};
};

TEST_F(AppEventsTest, DeliveryRules) {
  const Profile in;
  Profile no12 = in, filter5 = in, standing200 = Out(), pending5 = in, pending200 = in;
  no12.unsubscribed = 12;
  filter5.filter = 5;
  standing200.standing = 0x01;
  // Type 9 is the table reply itself, so this connection is expected to get it without log-on and
  // without subscription.
  standing200.unsubscribed = 9;
  pending5.pending = 5;
  pending200.pending = 200;
  Profile pending5Out = pending5, pending5No9 = pending5, pending6 = in;
  pending5Out.loggedIn = 0;
  pending5No9.unsubscribed = 9;
  pending6.pending = 6;
  Profile party3s = in, party11s = in, partyNo9 = in, partyNo21 = in, partyPlain = in;
  // 0x165 is 0x100 + 101: a party request is the number in the payload's first byte, here 101,
  // with 0x100 added. That sets it apart from the plain table request 101 below.
  party3s.pending = 0x165, party3s.requestAgoMs = 3000;
  party11s.pending = 0x165, party11s.requestAgoMs = 11000;
  partyNo9 = party3s, partyNo9.unsubscribed = 9;
  partyNo21 = party3s, partyNo21.unsubscribed = 21;
  partyPlain.pending = 101;  // a table request, not a party request
  Profile data7 = in, data7Out = Out(), data7No25 = in, data8 = in;
  data7.dataRequest = 7, data7Out.dataRequest = 7, data7No25.dataRequest = 7, data7No25.unsubscribed = 25;
  data8.dataRequest = 8;
  Profile waitOut = Out(), wait0 = in;
  waitOut.replyId = 5;
  // 0 is a real reply id, so this connection must be refused too; only 0xFF means none.
  wait0.replyId = 0;

  const Bytes table200 = {200, 1, 2}, table5 = {5, 9}, party = {101, 0x10, 0x20}, data = {7, 0xAA};
  const std::vector<Row> rows = {
      {"type 11 reaches connections not logged on",
       {Out(), in, Out(), in, in, in}, Broadcast(11, {3}), {11, {3}}, {1, 1, 1, 1, 1, 1}},
      {"type 11 [6] too", {Out(), in, in, in, in, in}, Broadcast(11, {6}), {11, {6}}, {1, 1, 1, 1, 1, 1}},
      {"type 12 only to logged-on", {Out(), in, in, in, in, in}, Broadcast(12, Line(1, 2, 3)), {12, Line(1, 2, 3)},
       {0, 1, 1, 1, 1, 1}},
      {"type 17 only to logged-on", {Out(), Out(), in, in, in, in}, Broadcast(17, {4, 1}), {17, {4, 1}},
       {0, 0, 1, 1, 1, 1}},
      {"type 7 only to logged-on", {in, Out(), in, in, in, in}, Broadcast(7, Bytes(192, 0x12)), {7, Bytes(192, 0x12)},
       {1, 0, 1, 1, 1, 1}},
      {"no subscription to 12: no type 12", {no12, in, in, in, in, in}, Broadcast(12, Line(1, 2, 3)),
       {12, Line(1, 2, 3)}, {0, 1, 1, 1, 1, 1}},
      {"no subscription to 12: still type 2", {no12, in, in, in, in, in}, Broadcast(2, Line(1, 2, 3)),
       {2, Line(1, 2, 3)}, {1, 1, 1, 1, 1, 1}},
      {"no subscription to 12: still types 13, 14", {no12, no12, in, in, in, in}, Broadcast(14, Line(1, 2, 3)),
       {14, Line(1, 2, 3)}, {1, 1, 1, 1, 1, 1}},
      {"filter 5 passes a record naming 5", {filter5, in, in, in, in, in}, Broadcast(12, Line(0xBB, 5, 0xBB)),
       {12, Line(0xBB, 5, 0xBB)}, {1, 1, 1, 1, 1, 1}},
      {"filter 5 passes partyC 5", {filter5, in, in, in, in, in}, Broadcast(12, Line(0xBB, 0xBB, 5)),
       {12, Line(0xBB, 0xBB, 5)}, {1, 1, 1, 1, 1, 1}},
      {"filter 5 stops a record without 5", {filter5, in, filter5, in, in, in}, Broadcast(12, Line(3, 4, 0xBB)),
       {12, Line(3, 4, 0xBB)}, {0, 1, 0, 1, 1, 1}},
      {"filter applies to type 12 only", {filter5, in, in, in, in, in}, Broadcast(13, Line(3, 4, 0xBB)),
       {13, Line(3, 4, 0xBB)}, {1, 1, 1, 1, 1, 1}},
      {"standing request 200 ignores log-on and subscription",
       {standing200, pending200, in, in, in, in},
       [&](AppEvents& e) { e.SendTableReply(3, table200.data()); },
       {9, table200},
       {1, 0, 0, 0, 0, 0},
       [](AppLink& l) { EXPECT_EQ(l.connection(0).pendingRequest, 0xFFFF); }},
      {"table reply to the pending request only",
       {pending5, pending5Out, pending5No9, pending6, in, pending5},
       [&](AppEvents& e) { e.SendTableReply(2, table5.data()); },
       {9, table5},
       {1, 0, 0, 0, 0, 1},
       [](AppLink& l) {
         // The answered request is cleared, while the one not logged on and the one waiting for 6
         // keep theirs.
         EXPECT_EQ(l.connection(0).pendingRequest, 0xFFFF);
         EXPECT_EQ(l.connection(1).pendingRequest, 5);
         EXPECT_EQ(l.connection(3).pendingRequest, 6);
       }},
      {"party reply within 10 s, on the table-reply subscription",
       {party3s, party11s, partyNo9, partyNo21, partyPlain, Out()},
       [&](AppEvents& e) { e.SendPartyReply(3, party.data()); },
       {21, party},
       {1, 0, 0, 1, 0, 0},
       [](AppLink& l) {
         EXPECT_EQ(l.connection(0).pendingRequest, 0x165);  // later answers follow
         EXPECT_EQ(l.connection(1).pendingRequest, 0xFFFF);  // too late: given up
         // Not taken for a party request, so it neither gets the reply nor loses its own request.
         EXPECT_EQ(l.connection(4).pendingRequest, 101);
       }},
      {"data reply to the pending data request, subscriptions aside",
       {data7, data7Out, data7No25, data8, in, in},
       [&](AppEvents& e) { e.SendDataReply(2, data.data()); },
       {25, data},
       {1, 0, 1, 0, 0, 0},
       [](AppLink& l) {
         // Unlike a party request, a data request is over after one answer; those not served stay
         // as they were.
         EXPECT_EQ(l.connection(0).pendingDataRequest, 0xFF);
         EXPECT_EQ(l.connection(1).pendingDataRequest, 7);
         EXPECT_EQ(l.connection(3).pendingDataRequest, 8);
       }},
      {"waiting table writes are refused",
       {waitOut, in, wait0, in, in, in},
       [&](AppEvents& e) { e.CancelPendingReplies(); },
       {11, {7}},
       {1, 0, 1, 0, 0, 0},
       [](AppLink& l) {
         // All six end with no reply id, whether they were refused or had none waiting.
         for (int i = 0; i < kClients; ++i) EXPECT_EQ(l.connection(i).pendingReplyId, 0xFF);
       }},
      {"no message type above 28", {in, in, in, in, in, in}, Broadcast(29, {1}), {29, {1}}, {0, 0, 0, 0, 0, 0}},
      {"no payload above 2000", {in, in, in, in, in, in}, Broadcast(19, Bytes(2001, 1)), {19, Bytes(2001, 1)},
       {0, 0, 0, 0, 0, 0}},
      {"payload of 2000 goes out", {in, in, in, in, in, in}, Broadcast(19, Bytes(2000, 1)), {19, Bytes(2000, 1)},
       {1, 1, 1, 1, 1, 1}},
      {"empty type 1 goes out", {Out(), in, in, in, in, in}, Broadcast(1, {}), {1, {}}, {0, 1, 1, 1, 1, 1}},
  };
  // The rows share the six connections, so each one sets all records anew and empties the frames
  // it has read.
  for (const Row& row : rows) {
    Apply(row.profiles);
    row.send(events);
    for (int i = 0; i < kClients; ++i) {
      TestClient& c = h.clients[static_cast<std::size_t>(i)];
      c.Poll();
      // The whole list is compared, so a frame delivered twice fails as well as a missing one.
      if (row.receives[static_cast<std::size_t>(i)])
        EXPECT_EQ(c.frames, std::vector<Frame>{row.expected}) << row.name << ", connection " << i;
      else
        EXPECT_TRUE(c.frames.empty()) << row.name << ", connection " << i;
      c.frames.clear();
    }
    if (row.check) row.check(h.link);
  }
}

// The 10 s run from the request, not from the last answer. The replies come 3000, 5000 and 10001
// ms after it: the first two arrive, the third does not and ends the request. Counted from the
// second reply, the third would be only 5001 ms old and would still arrive.
TEST_F(AppEventsTest, PartyRepliesKeepComingWithinTheWindow) {
  std::array<Profile, kClients> p;
  for (auto& x : p) x = Out();
  p[0] = Profile{};
  p[0].pending = 0x165;
  p[0].requestAgoMs = 3000;
  Apply(p);
  const Bytes party = {101, 1};
  events.SendPartyReply(2, party.data());
  h.loop.AdvanceClock(2000);
  events.SendPartyReply(2, party.data());
  h.loop.AdvanceClock(5001);  // 10 001 ms since the request
  events.SendPartyReply(2, party.data());
  h.clients[0].Poll();
  EXPECT_EQ(h.clients[0].frames.size(), 2u);
  EXPECT_EQ(h.link.connection(0).pendingRequest, 0xFFFF);
}

// The broadcast decides by the table's compact words: connections leaving
// from the middle of the table take theirs along, and each one left is
// served by its own subscriptions.
TEST_F(AppEventsTest, TheDeliveryWordsMoveWithTheirConnections) {
  // Clients 0, 1 and 4 do not take type 19, and 1 and 3 leave. Of 0, 2, 4 and 5, only 2 and 5 may
  // receive it; a word left behind in its old slot would show as a wrong client in that list.
  std::array<Profile, kClients> p{};
  for (int i : {0, 1, 4}) p[static_cast<std::size_t>(i)].unsubscribed = 19;
  Apply(p);
  // The slot is looked up for each client, because the first removal may have moved the others.
  for (int gone : {1, 3}) h.link.RemoveConnection(h.link.connection(h.SlotOf(h.clients[gone])).connectionId);
  const Bytes message = {1, 2, 3};
  events.BroadcastAppMessage(19, 3, message.data());
  h.Pump();
  std::vector<int> received;
  for (int i = 0; i < kClients; ++i) {
    h.clients[static_cast<std::size_t>(i)].Poll();
    if (!h.clients[static_cast<std::size_t>(i)].frames.empty()) received.push_back(i);
  }
  EXPECT_EQ(received, (std::vector<int>{2, 5}));
}

// Client 2 is not read while 2000-byte messages go out, until the link drops it. The others must
// have every message, and what client 2 did get must be whole frames in order.
TEST_F(AppEventsTest, AStoppedReaderNeverStallsABroadcastNorCutsAFrame) {
  std::array<Profile, kClients> p{};
  Apply(p);
  TestClient& stuck = h.clients[2];
  Bytes payload(2000, 0x33);
  int sent = 0;
  // The cap ends the loop if the link never drops the client; the assertion after it then fails.
  while (h.SlotOf(stuck) >= 0 && sent < 20000) {
    // Numbers the message in its first two bytes, low one first: 300 goes out as 44 and 1. The cap
    // of 20000 fits in 16 bits, so no number repeats.
    payload[0] = static_cast<std::uint8_t>(sent);
    payload[1] = static_cast<std::uint8_t>(sent >> 8);
    events.BroadcastAppMessage(19, 2000, payload.data());
    ++sent;
    for (int i = 0; i < kClients; ++i)
      if (i != 2) h.clients[static_cast<std::size_t>(i)].Poll();
    h.Pump();
  }
  ASSERT_LT(h.SlotOf(stuck), 0);
  EXPECT_EQ(h.link.connectionCount(), kClients - 1);
  for (int i = 0; i < kClients; ++i) {
    TestClient& c = h.clients[static_cast<std::size_t>(i)];
    c.Poll();
    if (i != 2) {
      ASSERT_EQ(static_cast<int>(c.frames.size()), sent) << i;
    }
    // The frame at index k must carry number k, so a lost, repeated or reordered message shows.
    // For client 2 this covers the frames up to where its stream ended.
    for (std::size_t k = 0; k < c.frames.size(); ++k) {
      ASSERT_EQ(c.frames[k].payload.size(), 2000u);
      ASSERT_EQ(c.frames[k].payload[0] | (c.frames[k].payload[1] << 8), static_cast<int>(k)) << i;
    }
  }
  // Looked at after the last Poll, the first time since sending began that this client reads.
  EXPECT_TRUE(stuck.eof);
}

}  // namespace
}  // namespace vorn::test
