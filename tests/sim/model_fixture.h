#pragma once
// A simulated PBX with its model, driven on virtual time, whose every
// message is acknowledged as the server would and fed to an EventMirror.

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "sim/pbx_clock.h"
#include "sim/sim_control.h"
#include "sim/sim_model.h"
#include "tests/sim/event_mirror.h"
#include "tests/sim/wire.h"

namespace vorn::test {

struct PbxMessage {
  std::uint8_t header = 0;
  Bytes payload;
  sim::Tick at = 0;
};

inline sim::SimLinkTiming QuietLink() {
  sim::SimLinkTiming t;
  t.keepaliveMs = 0;
  return t;
}

// Monday 6 May 2024, 10:00:30.
inline std::int64_t TestHostTime() {
  sim::CivilTime t;
  t.year = 2024;
  t.month = 5;
  t.day = 6;
  t.hour = 10;
  t.minute = 0;
  t.second = 30;
  return sim::ToLocalMs(t);
}

class ModelFixture : public ::testing::Test {
 protected:
  explicit ModelFixture(sim::SimConfig config = sim::DefaultSimConfig())
      : link(out, now, QuietLink()), pbx(link), model(pbx, config, now), control(pbx, &model) {
    link.SetRecord(&rec);
    model.SetHostTime(TestHostTime(), now);
    control.SetFileReader([this](const std::string& path, std::string& text, std::string& error) {
      const auto it = files.find(path);
      if (it == files.end()) return error = "no file " + path, false;
      text = it->second;
      return true;
    });
  }

  // Everything the PBX sends, each frame acknowledged at once.
  std::vector<PbxMessage> Drain() {
    std::vector<PbxMessage> got;
    for (int guard = 0; guard < 10000; ++guard) {
      const Bytes bytes = out.Take();
      bool frame = false;
      for (const Sent& s : SplitPbxOutput(bytes)) {
        if (!s.isFrame) continue;
        EXPECT_TRUE(s.complete && s.fcsOk);
        frame = true;
        got.push_back({s.header, s.payload, now});
        mirror.now = now;
        mirror.Message(s.header, s.payload);
        const std::uint8_t ack = 0xFF;
        link.Feed(&ack, 1, now);
      }
      if (!frame) break;
    }
    sent.insert(sent.end(), got.begin(), got.end());
    return got;
  }

  // A frame from the server, then what the PBX answers.
  std::vector<PbxMessage> Server(const Bytes& data) {
    const Bytes f = ServerFrame(seq++, data);
    link.Feed(f.data(), f.size(), now);
    return Drain();
  }

  std::vector<PbxMessage> Connect(std::uint8_t mode = 2) { return Server({0x03, 0x12, mode}); }

  // The start of a busy switchboard: a call that has ended on line 11 (its
  // line keeps the record), 20 talking on 5, and a call 21 holds on 6.
  void EndedTalkingAndHeldCalls() {
    Ok("call-in 11 20 1111");
    Ok("answer 20");
    Ok("hangup 20");
    Ok("call-in 5 20 0800123");
    Ok("answer 20");
    Ok("call-in 6 21 0800456");
    Ok("answer 21");
    Ok("hold 21");
  }

  // Virtual time passes in steps of at most `step` ms.
  void Advance(sim::Tick ms, sim::Tick step = 100) {
    while (ms > 0) {
      const sim::Tick d = ms < step ? ms : step;
      now += d;
      ms -= d;
      model.Poll(now);
      control.Poll(now);
      link.Poll(now);
      Drain();
    }
  }

  std::string Do(const std::string& line) {
    const std::string reply = control.Execute(line, now);
    Drain();
    return reply;
  }

  // A control command that must succeed and leave the mirror where the model is.
  void Ok(const std::string& line) {
    SCOPED_TRACE(line);
    const std::string reply = Do(line);
    EXPECT_EQ(reply.rfind("ok", 0), 0u) << reply;
    ExpectSynced();
  }

  void ExpectSynced() {
    for (int i = 0; i < 96; ++i) {
      EXPECT_EQ(mirror.parties[i].state, model.Extension(i).state) << "state of extension " << i;
      EXPECT_EQ(mirror.parties[i].line, model.Extension(i).line) << "line of extension " << i;
    }
    for (int l = 1; l < sim::SimModel::kLines; ++l) {
      const auto& m = mirror.lines[l];
      const auto& v = model.Line(l);
      EXPECT_EQ(m.a, v.a) << "partyA of line " << l;
      EXPECT_EQ(m.b, v.b) << "partyB of line " << l;
      EXPECT_EQ(m.c, v.c) << "partyC of line " << l;
      EXPECT_EQ(m.state, v.state) << "state of line " << l;
      EXPECT_EQ(m.info, v.info) << "info of line " << l;
      EXPECT_EQ(m.attrA, v.attrA) << "attrA of line " << l;
      EXPECT_EQ(m.attrB, v.attrB) << "attrB of line " << l;
      EXPECT_EQ(m.count, v.digitCount) << "digit count of line " << l;
      EXPECT_EQ(mirror.Digits(l), ModelDigits(l)) << "digits of line " << l;
    }
    EXPECT_TRUE(mirror.problems.empty()) << mirror.problems.front();
    EXPECT_EQ(mirror.resyncRequests, expectedResyncs);
  }

  std::string ModelDigits(int l) const {
    std::string s;
    const auto& v = model.Line(l);
    for (int k = 0; k < v.digitCount && k < 20; ++k) s += EventMirror::DigitChar((v.digits[k / 2] >> (k % 2 ? 0 : 4)) & 0x0F);
    return s;
  }

  // The records of the type-1 messages from message `from` on, sequence records left out:
  // "5/k0 ce,14,85,bb" (line/kind parties), "clear 5", "list80 14,17", "reset 31", "special".
  std::vector<std::string> Records(std::size_t from) const {
    std::vector<std::string> r;
    for (std::size_t m = from; m < mirror.messages.size(); ++m)
      for (const auto& rec : mirror.messages[m]) {
        char buf[96];
        if (rec.first <= 0x3F) {
          std::snprintf(buf, sizeof buf, "clear %d", rec.line);
        } else if (rec.kind != 0xFF) {
          std::snprintf(buf, sizeof buf, "%d/k%d %02x,%02x,%02x,%02x", rec.line, rec.kind, rec.p[0], rec.p[1], rec.p[2], rec.p[3]);
        } else if (rec.first == 0xB0 || rec.first == 0xB1) {
          continue;
        } else if (rec.first == 0x90) {
          std::snprintf(buf, sizeof buf, "reset %zu", rec.list.size());
        } else if (rec.first == 0xA0) {
          std::snprintf(buf, sizeof buf, "special %zu", rec.list.size());
        } else {
          std::string s = "list" + std::to_string(rec.first >> 4) + std::to_string(rec.first & 0x0F) + " ";
          for (std::size_t i = 0; i < rec.list.size(); ++i) {
            std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", rec.list[i]);
            s += buf;
          }
          r.push_back(s);
          continue;
        }
        r.push_back(buf);
      }
    return r;
  }

  // Runs a control command and returns the records it caused.
  std::vector<std::string> Step(const std::string& line) {
    SCOPED_TRACE(line);
    const std::size_t from = mirror.messages.size();
    Ok(line);
    return Records(from);
  }
  std::vector<std::string> StepServer(const Bytes& data) {
    const std::size_t from = mirror.messages.size();
    Server(data);
    ExpectSynced();
    return Records(from);
  }

  sim::Tick now = 5000;
  std::uint8_t seq = 0;
  int expectedResyncs = 0;
  CaptureSink out;
  CaptureRecord rec;
  sim::SimLink link;
  sim::SimPbx pbx;
  sim::SimModel model;
  sim::SimControl control;
  EventMirror mirror;
  std::vector<PbxMessage> sent;
  std::map<std::string, std::string> files;
};

using Strings = std::vector<std::string>;

}  // namespace vorn::test
