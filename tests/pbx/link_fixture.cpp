/*
 * Plays the PBX at the far end of a fake serial port and builds the link under test around it.
 * Bytes the server writes pass through the device's onWrite to WirePeer, which cuts them into
 * frames and single bytes and may feed an answer back. In the other direction, scheduled and
 * keep-alive bytes are fed when the link reads the device. Build() has to come first, and the
 * constructor calls it; StartUp() or OpenLink() then opens the port, and StartSupervision() starts
 * the receiver.
 */
#include "tests/pbx/link_fixture.h"

#include "pbx/crc16.h"

namespace vorn::test {

// The length counts the payload only, and the CRC covers everything after 0x7E, low byte first.
// Header 0x11 with payload 12 gives 7E 11 01 00 12 and two check bytes. A 0x7E inside the frame is
// not escaped.
Bytes PbxFrame(std::uint8_t header, const Bytes& payload) {
  Bytes body{header, static_cast<std::uint8_t>(payload.size() & 0xFF), static_cast<std::uint8_t>(payload.size() >> 8)};
  body.insert(body.end(), payload.begin(), payload.end());
  const std::uint16_t fcs = Crc16X25(body.data(), body.size());
  Bytes out{0x7E};
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  out.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return out;
}

namespace line_record {

Bytes Short(std::uint8_t line, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4, std::uint8_t kind) {
  return {static_cast<std::uint8_t>(0x40 + line), p1, p2, p3, p4, kind};
}

Bytes Long(std::uint8_t line, std::uint8_t p1, std::uint8_t p2, std::uint8_t p3, std::uint8_t p4, std::uint8_t kind,
           std::uint8_t attrA) {
  // The 14 in byte 6 is the number of bytes that follow. Six are given here and the resize pads
  // with eight zeros to 21 in all.
  Bytes r = {static_cast<std::uint8_t>(0xC0 + line), p1, p2, p3, p4, kind, 14, attrA, 0x22, 0x33, 4, 0x12, 0x34};
  r.resize(7 + 14, 0);
  return r;
}

}  // namespace line_record

Bytes ExtensionTableMessage() {
  Bytes t(193, 0);
  t[0] = 3;
  // Entry i holds 0x20 and i, so entry 95 fills bytes 191 and 192 with 0x20 0x5F.
  for (int i = 0; i < 96; ++i) {
    t[1 + 2 * i] = 0x20;
    t[2 + 2 * i] = static_cast<std::uint8_t>(i);
  }
  return t;
}

Bytes TableAnswerMessage(std::uint8_t code, std::uint8_t fill) {
  Bytes t(98, fill);
  t[0] = 9;
  t[1] = code;
  return t;
}

// Unlike PbxFrame(), the length comes first and counts the sequence byte too: data 03 12 02 with
// sequence 0 gives 7E 04 00 00 03 12 02 and the check bytes.
Bytes ServerFrame(std::uint8_t sequence, const Bytes& data) {
  const std::size_t L = data.size() + 1;
  Bytes body{static_cast<std::uint8_t>(L & 0xFF), static_cast<std::uint8_t>(L >> 8), sequence};
  body.insert(body.end(), data.begin(), data.end());
  const std::uint16_t fcs = Crc16X25(body.data(), body.size());
  Bytes out{0x7E};
  out.insert(out.end(), body.begin(), body.end());
  out.push_back(static_cast<std::uint8_t>(fcs & 0xFF));
  out.push_back(static_cast<std::uint8_t>(fcs >> 8));
  return out;
}

void WirePeer::Attach(FakeSerialDevice& device, platform::EventLoop& loop) {
  device_ = &device;
  loop_ = &loop;
  // The callback keeps this peer's address, so the peer must outlive the device's use of it.
  device.onWrite = [this](const std::uint8_t* b, int n) {
    for (int i = 0; i < n; ++i) Take(b[i]);
  };
}

void WirePeer::Take(std::uint8_t b) {
  switch (state_) {
    case 0:
      // 0x7E opens a frame only between frames; inside one it is ordinary data.
      if (b == 0x7E) {
        state_ = 1;
        body_.clear();
        fcs_.clear();
      } else {
        singles.push_back(b);
        items.push_back({false, b, 0});
      }
      return;
    case 1:
      length_ = b;
      body_.push_back(b);
      state_ = 2;
      return;
    case 2:
      length_ = static_cast<std::uint16_t>(length_ | (b << 8));
      body_.push_back(b);
      // A zero length skips state 3, which would take a byte before testing the size.
      state_ = length_ == 0 ? 4 : 3;
      return;
    case 3:
      body_.push_back(b);
      // body_ also holds the two length bytes, so a length of 4 is complete at 6 bytes.
      if (body_.size() == 2u + length_) state_ = 4;
      return;
    case 4:
      fcs_.push_back(b);
      if (fcs_.size() < 2) return;
      // Back to the idle state before the answer is fed, so a write made in response starts
      // cleanly.
      state_ = 0;
      {
        Bytes all = body_;
        all.insert(all.end(), fcs_.begin(), fcs_.end());
        // Running the CRC over the body and its check bytes leaves a fixed residue when the frame
        // is intact. A damaged frame is still recorded and answered, with its flag false.
        std::uint16_t crc = 0xFFFF;
        for (std::uint8_t c : all) crc = Crc16Step(crc, c);
        Frame f{loop_->TickCount(), body_.size() > 2 ? body_[2] : std::uint8_t{0},
                Bytes(body_.begin() + std::min<std::size_t>(3, body_.size()), body_.end()), crc == kFcsGoodResidue};
        frames.push_back(f);
        items.push_back({true, 0, frames.size() - 1});
        if (answer && device_) device_->Feed(answer(frames.back()));
      }
      return;
  }
}

std::vector<Bytes> WirePeer::FrameData() const {
  std::vector<Bytes> out;
  for (const auto& f : frames) out.push_back(f.data);
  return out;
}

int WirePeer::SinglesOf(std::uint8_t b) const {
  int n = 0;
  for (std::uint8_t s : singles) n += s == b;
  return n;
}

LinkFixture::LinkFixture() { Build(); }

LinkFixture::~LinkFixture() {
  // The link is destroyed while the loop, settings and screen it was given still exist.
  StopSupervision();
  link.reset();
}

// The old link goes before its device and peer are replaced. Recorded events, settings, scheduled
// bytes and the keep-alive switch survive a rebuild.
void LinkFixture::Build(const BuildProfile& profile) {
  StopSupervision();
  link.reset();
  auto device = std::make_unique<FakeSerialDevice>();
  // The link takes ownership of the device below; this plain pointer is good until the next
  // Build().
  dev = device.get();
  peer = WirePeer();
  peer.Attach(*dev, loop);
  events.loop = &loop;
  dev->onRead = [this] {
    const platform::Tick now = loop.TickCount();
    for (auto it = scheduled.begin(); it != scheduled.end();) {
      // The signed difference survives the tick counter's wrap: now 5 and due 0xFFFFFFFB give 10,
      // so the bytes are due.
      if (static_cast<std::int32_t>(now - it->first) >= 0) {
        dev->Feed(it->second);
        it = scheduled.erase(it);
      } else {
        ++it;
      }
    }
    if (!keepAlive) return;
    if (platform::TicksSince(loop.TickCount(), lastKeepAlive) < 500) return;
    lastKeepAlive = loop.TickCount();
    Bytes idle(18, 0);
    idle[0] = 27;
    dev->Feed(PbxFrame(5, idle));
  };
  link = std::make_unique<PbxLink>(loop, settings, screen, events, clock, std::move(device), profile);
}

void LinkFixture::StartUp() {
  link->SetGuardBytes();
  link->ResetMirror();
  link->ClearReentryFlags();
  link->InitializeTables();
  link->StartModeTimer();
  link->SetStartValues();
  link->OpenSerialPort();
  link->LoadAttendantList(settings.ReadText(key::kPabx, key::kAtendedores, "", kAttendantListRoom));
  link->ApplyStoredMode();
  link->ClearLinkDownPhase();
}

// A shorter StartUp() without the mode timer, the attendant list and the stored mode.
bool LinkFixture::OpenLink() {
  link->SetGuardBytes();
  link->ResetMirror();
  link->InitializeTables();
  link->SetStartValues();
  return link->OpenSerialPort() == 1;
}

void LinkFixture::StartSupervision() { link->rx.StartSupervision(); }

void LinkFixture::StopSupervision() {
  // The first Build() gets here before any link exists.
  if (link) link->rx.StopSupervision();
}

void LinkFixture::AckEverything() {
  // Build() discards this answer, so it has to be set again afterwards.
  peer.answer = [](const WirePeer::Frame&) { return Bytes{0xFF}; };
}

void LinkFixture::KeepAlive(bool on) {
  keepAlive = on;
  // The first keep-alive therefore comes 500 ticks from now, not at once.
  lastKeepAlive = loop.TickCount();
}

void LinkFixture::Schedule(std::uint32_t delayMs, const Bytes& bytes) {
  scheduled.emplace_back(loop.TickCount() + delayMs, bytes);
}

void LinkFixture::Ini(const char* section, const char* key, const std::string& value) {
  settings.WriteText(section, key, value);
}

std::string LinkFixture::IniValue(const char* section, const char* key) const {
  // The marker tells an absent key from one stored with an empty value.
  return settings.ReadText(section, key, "<missing>", 300);
}

void LinkFixture::Put(PartyCode p, std::uint8_t state, std::uint8_t line) {
  // Written straight into the mirror, so no message is interpreted.
  link->mirror.extensionStateTable[p].state = state;
  link->mirror.extensionStateTable[p].line = line;
}

void LinkFixture::Line(std::uint8_t n, PartyCode a, PartyCode b, PartyCode c, std::uint8_t state) {
  LineRecord& r = link->mirror.lineTable[n];
  r.partyA = a;
  r.partyB = b;
  r.partyC = c;
  r.lineState = state;
}

}  // namespace vorn::test
