#pragma once
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "pbx/pbx_events.h"
#include "pbx/pbx_link.h"
#include "platform/local_clock.h"
#include "platform/sim_event_loop.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {

using Bytes = std::vector<std::uint8_t>;

// Records what the link tells the application side.
class RecordingEvents : public PbxEvents {
 public:
  struct Message {
    std::uint8_t type;
    Bytes payload;
    bool operator==(const Message&) const = default;
    friend void PrintTo(const Message& m, std::ostream* os) {
      *os << "type " << int(m.type) << " [";
      for (std::size_t i = 0; i < m.payload.size(); ++i) *os << (i ? " " : "") << int(m.payload[i]);
      *os << "]";
    }
  };
  void BroadcastAppMessage(std::uint8_t type, std::uint16_t length, const std::uint8_t* payload) override {
    broadcasts.push_back({type, Bytes(payload, payload + length)});
  }
  void SendTableReply(std::uint16_t length, const std::uint8_t* data) override {
    tableReplies.emplace_back(data, data + length);
  }
  void SendPartyReply(std::uint16_t length, const std::uint8_t* message) override {
    partyReplies.emplace_back(message, message + length);
  }
  void SendDataReply(std::uint16_t length, const std::uint8_t* data) override {
    dataReplies.emplace_back(data, data + length);
  }
  void TableWriteAcknowledged(std::uint32_t write) override { acknowledgedWrites.push_back(write); }
  void CancelPendingReplies() override { ++cancels; }
  void TransmitShareFreed() override { ++sharesFreed; }
  int AddQueuedCall(std::uint8_t line) override {
    queuedCalls.push_back(line);
    return 1;
  }
  void InitModeSet(std::uint8_t) override {}
  bool DebugConnected() override { return debugConnected; }
  void SendDebugFrame(std::uint8_t type, std::uint16_t length, const std::uint8_t* data) override {
    Bytes rec{type};
    rec.insert(rec.end(), data, data + length);
    debug.push_back(rec);
    debugAt.push_back(loop ? loop->TickCount() : 0);
  }
  // Ticks of the debug records that start with these bytes.
  std::vector<platform::Tick> DebugTimes(const Bytes& prefix) const {
    std::vector<platform::Tick> out;
    for (std::size_t i = 0; i < debug.size(); ++i)
      if (debug[i].size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), debug[i].begin()))
        out.push_back(debugAt[i]);
    return out;
  }

  std::vector<Message> Broadcasts(std::uint8_t type) const {
    std::vector<Message> out;
    for (const auto& m : broadcasts)
      if (m.type == type) out.push_back(m);
    return out;
  }

  std::vector<Message> broadcasts;
  std::vector<Bytes> tableReplies;
  std::vector<Bytes> partyReplies;
  std::vector<Bytes> dataReplies;
  std::vector<std::uint32_t> acknowledgedWrites;
  std::vector<std::uint8_t> queuedCalls;
  int cancels = 0;
  int sharesFreed = 0;
  bool debugConnected = false;
  std::vector<Bytes> debug;  // record type first
  std::vector<platform::Tick> debugAt;
  const platform::EventLoop* loop = nullptr;
};



class FixedClock : public platform::LocalClock {
 public:
  platform::LocalTime Now() override { return now; }
  bool Set(const platform::LocalTime& t) override {
    ++setCalls;
    if (!allowSet) return false;
    now = t;
    return true;
  }
  platform::LocalTime now;
  bool allowSet = true;  // false: a user without the right to set the clock
  int setCalls = 0;
};

// A frame from the PBX as it comes over the wire.
Bytes PbxFrame(std::uint8_t header, const Bytes& payload);

// Line records of an event message. Short: line, parties P1-P4, kind. Long:
// the same with the usual 14 bytes of call data: attrA, attrB 0x22,
// lineInfo 0x33, four digits 1234 (packed).
namespace line_record {
Bytes Short(std::uint8_t line, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4, std::uint8_t kind);
Bytes Long(std::uint8_t line, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4, std::uint8_t kind,
           std::uint8_t attrA = 0x11);
}  // namespace line_record
// Message type 3: extension i has the number 0x20, i.
Bytes ExtensionTableMessage();
// Message type 9: the answer for this table code, 96 bytes of `fill`.
Bytes TableAnswerMessage(std::uint8_t code, std::uint8_t fill);
// A frame towards the PBX as the server must write it (tests of the wire form).
Bytes ServerFrame(std::uint8_t sequence, const Bytes& data);

// Decodes what the server writes: frames (start byte, length, sequence,
// data, FCS) and the single bytes between them (acknowledgements, flushes).
class WirePeer {
 public:
  struct Frame {
    platform::Tick at;
    std::uint8_t sequence;
    Bytes data;
    bool fcsOk;
  };
  struct Item {
    bool isFrame;
    std::uint8_t byte;  // single byte
    std::size_t frame;  // index into frames
  };

  void Attach(FakeSerialDevice& device, platform::EventLoop& loop);
  // Decodes what it is given with Take, answering nothing (beside another peer).
  void Observe(platform::EventLoop& loop) { loop_ = &loop; }
  void Take(std::uint8_t b);

  std::vector<Frame> frames;
  std::vector<Item> items;
  std::vector<std::uint8_t> singles;
  // Decides what the PBX answers to a frame: bytes fed to the device.
  std::function<Bytes(const Frame&)> answer;

  std::vector<Bytes> FrameData() const;
  int SinglesOf(std::uint8_t b) const;

 private:
  FakeSerialDevice* device_ = nullptr;
  platform::EventLoop* loop_ = nullptr;
  int state_ = 0;
  std::uint16_t length_ = 0;
  Bytes body_;
  Bytes fcs_;
};

// One PBX link on the simulated loop with a fake port, a temporary settings
// folder, a fake screen and recorded application events.
class LinkFixture : public ::testing::Test {
 protected:
  LinkFixture();
  ~LinkFixture() override;

  // Builds the link (a fresh one each time), optionally with another profile.
  void Build(const BuildProfile& profile = kVorn53);
  // The start-up calls in the shell's order.
  void StartUp();
  // Only what a test of one piece of the link needs: tables in their
  // initial values and the port open, without the mode timer or a mode
  // sent. False when the port did not open.
  bool OpenLink();
  // The link's supervision, as the shell starts it: the silence deadline,
  // the guard bytes after every wake and, for the fake port without a
  // descriptor, the 10 ms read poll.
  void StartSupervision();
  void StopSupervision();
  // The peer answers every frame at once with 0xFF.
  void AckEverything();
  // The PBX keeps the line alive with a type-27 frame every half second.
  void KeepAlive(bool on = true);
  // The PBX sends these bytes once `delayMs` have passed (seen at the next read).
  void Schedule(std::uint32_t delayMs, const Bytes& bytes);
  void Ini(const char* section, const char* key, const std::string& value);
  std::string IniValue(const char* section, const char* key) const;
  // A party's state and line, and a line's parties and state, written
  // straight into the mirror (no side effects).
  void Put(PartyCode p, std::uint8_t state, std::uint8_t line);
  void Line(std::uint8_t n, PartyCode a, PartyCode b, PartyCode c, std::uint8_t state);

  TempDir dir;
  ScopedEnv windir{"VORN_WINDIR", dir.path()};
  platform::SimEventLoop loop;
  Settings settings{"vorn53.ini"};
  FakeScreen screen;
  RecordingEvents events;
  FixedClock clock;
  FakeSerialDevice* dev = nullptr;
  WirePeer peer;
  std::unique_ptr<PbxLink> link;
  bool keepAlive = false;
  platform::Tick lastKeepAlive = 0;
  std::vector<std::pair<platform::Tick, Bytes>> scheduled;
};

}  // namespace vorn::test
