#include "pbx/frame_lexer.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/pbx/link_fixture.h"

namespace vorn::test {
namespace {

using E = FrameLexer::Event;

// One piece of input: bytes arriving `afterMs` after the previous piece
// (all bytes of a piece at the same tick), or an abandon (a port reopen).
struct Piece {
  std::uint32_t afterMs;
  Bytes bytes;
  bool abandon = false;
};

// What the lexer made of the input, one word per event: "frame H [p..]",
// "ack", "nak", "bad-fcs", "bad-length N", "gap", and runs of skipped bytes
// as "noise*N". Bytes inside a frame say nothing.
std::vector<std::string> Lex(const std::vector<Piece>& pieces) {
  FrameLexer lexer;
  std::vector<std::string> out;
  int noise = 0;
  auto flushNoise = [&] {
    if (noise) out.push_back("noise*" + std::to_string(noise));
    noise = 0;
  };
  platform::Tick now = 0xFFFFF000u;  // across the tick count's wrap
  for (const Piece& p : pieces) {
    now += p.afterMs;
    if (p.abandon) lexer.Abandon();
    for (std::uint8_t b : p.bytes) {
      const FrameLexer::Step step = lexer.Feed(b, now);
      if (step.gap) {
        flushNoise();
        out.push_back("gap");
      }
      if (step.event == E::kNoise) {
        ++noise;
        continue;
      }
      if (step.event == E::kNone) continue;
      flushNoise();
      std::string word = LexEventName(step.event);
      if (step.event == E::kFrame) {
        word += " " + std::to_string(lexer.header()) + " [";
        for (std::uint16_t i = 0; i < lexer.length(); ++i)
          word += (i ? " " : "") + std::to_string(lexer.payload()[i]);
        word += "]";
      }
      if (step.event == E::kBadLength) word += " " + std::to_string(lexer.length());
      out.push_back(word);
    }
  }
  flushNoise();
  return out;
}

Bytes Cat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(FrameLexer, Table) {
  const Bytes good = PbxFrame(7, {9, 0x42});
  Bytes badFcs = good;
  badFcs.back() ^= 0x01;
  // A frame whose body holds what would be an acknowledgement and a start byte.
  const Bytes tricky = PbxFrame(3, {9, 0xFF, 0x7E, 0xFE, 0x01});
  const Bytes overLongHeader = {0x7E, 7, 0xE2, 0x05};  // 1506
  const Bytes zeroHeader = {0x7E, 7, 0x00, 0x00};
  Bytes longest{9};
  longest.resize(1505, 0x33);

  struct Case {
    const char* name;
    std::vector<Piece> input;
    std::vector<std::string> expected;
  } cases[] = {
      {"worked example", {{0, {0x7E, 0x05, 0x01, 0x00, 0x12, 0xC6, 0xFB}}}, {"frame 5 [18]"}},
      {"acknowledgements between frames", {{0, Cat({{0xFF}, good, {0xFE}})}}, {"ack", "frame 7 [9 66]", "nak"}},
      {"acknowledgement and start bytes inside a body are data",
       {{0, tricky}},
       {"frame 3 [9 255 126 254 1]"}},
      {"noise before a frame", {{0, Cat({{0x00, 0x41, 0x7D}, good})}}, {"noise*3", "frame 7 [9 66]"}},
      {"bad fcs, then idle again", {{0, Cat({badFcs, {0xFF}})}}, {"bad-fcs", "ack"}},
      {"longest frame", {{0, PbxFrame(1, longest)}}, {"frame 1 [" + [&] {
                                                        std::string s = "9";
                                                        for (int i = 1; i < 1505; ++i) s += " 51";
                                                        return s;
                                                      }() + "]"}},
      // After a rejected header the rest is a body that cannot be delimited:
      // its 0xFF is no acknowledgement, and its bytes no frame.
      {"over-long header: the rest is skipped up to the next start byte",
       {{0, Cat({overLongHeader, {0x11, 0xFF, 0xFE, 0x22}, good})}},
       {"bad-length 1506", "noise*4", "frame 7 [9 66]"}},
      {"zero length is rejected the same way", {{0, Cat({zeroHeader, {0xFF}, good})}},
       {"bad-length 0", "noise*1", "frame 7 [9 66]"}},
      // The port was reopened in the middle of a frame: what is left of it
      // is never read as an acknowledgement.
      {"reopen inside a frame: its rest is skipped",
       {{0, Bytes(tricky.begin(), tricky.begin() + 5)},
        {10, Bytes(tricky.begin() + 5, tricky.end()), true},
        {0, good}},
       {"noise*6", "frame 7 [9 66]"}},
      {"reopen before the length came: skipped up to the next start byte",
       {{0, {0x7E, 3}}, {10, {0x05, 0x00, 0xFF, 0x01}, true}, {0, good}},
       {"noise*4", "frame 7 [9 66]"}},
      {"reopen inside the FCS", {{0, Bytes(good.begin(), good.end() - 2)}, {10, Cat({{0xFF, 0x7E}, {0xFF}}), true}},
       {"noise*2", "ack"}},
      {"reopen between frames changes nothing", {{0, good}, {10, {0xFF}, true}}, {"frame 7 [9 66]", "ack"}},
      {"a pause of 1.5 s inside a frame drops it; the next byte is idle",
       {{0, Bytes(good.begin(), good.begin() + 4)}, {1500, {0xFF}}, {0, good}},
       {"gap", "ack", "frame 7 [9 66]"}},
      {"a pause of exactly a second is still inside the frame",
       {{0, Bytes(good.begin(), good.begin() + 4)}, {1000, Bytes(good.begin() + 4, good.end())}},
       {"frame 7 [9 66]"}},
      {"a pause ends the skipping too, quietly",
       {{0, Cat({overLongHeader, {0x11}})}, {1500, {0xFF}}},
       {"bad-length 1506", "noise*1", "ack"}},
      {"split frame", {{0, Bytes(good.begin(), good.begin() + 2)}, {5, Bytes(good.begin() + 2, good.end())}},
       {"frame 7 [9 66]"}},
  };
  for (const Case& c : cases) EXPECT_EQ(Lex(c.input), c.expected) << c.name;
}

TEST(FrameLexer, InFrameIsTheTimeBetweenStartAndLastFcsByte) {
  FrameLexer lexer;
  const Bytes good = PbxFrame(7, {9, 0x42});
  EXPECT_FALSE(lexer.InFrame());
  for (std::size_t i = 0; i + 1 < good.size(); ++i) {
    lexer.Feed(good[i], 0);
    EXPECT_TRUE(lexer.InFrame()) << i;
  }
  lexer.Feed(good.back(), 0);
  EXPECT_FALSE(lexer.InFrame());
  const Bytes overLong = {0x7E, 7, 0xE2, 0x05};
  for (std::uint8_t b : overLong) lexer.Feed(b, 0);
  EXPECT_FALSE(lexer.InFrame());
  EXPECT_TRUE(lexer.Skipping());
}

}  // namespace
}  // namespace vorn::test
