#pragma once
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <utility>

#include "sim/sim_codes.h"
#include "sim/sim_link.h"

namespace vorn::sim {

// One frame from the server as the message level sees it: data[0] is the
// frame type (0x01 key, 0x02 second key channel, 0x03 command, 0x04 command
// for a party, 0x05 keys for a party, 0x06 debug pair, 0x00 link probe).
struct ServerFrame {
  std::uint8_t seq = 0;
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
  Tick now = 0;
};

// The PBX above the link. Behaviour lives in handlers: one table by frame
// type and one by command byte (data [0x03, code, ...]); a fuller model of
// the PBX adds its handlers here and never touches the link.
class SimPbx final : public FrameReceiver {
 public:
  using Handler = std::function<void(const ServerFrame&)>;
  using ModeHook = std::function<void(std::uint8_t mode, Tick now)>;


  explicit SimPbx(SimLink& link);
  SimPbx(const SimPbx&) = delete;
  SimPbx& operator=(const SimPbx&) = delete;

  // Replace (or, with an empty handler, remove) the handling of a frame type
  // or of a command. A command handler takes precedence over the handler of
  // frame type 0x03.
  void OnFrameType(std::uint8_t type, Handler handler);
  void OnCommand(std::uint8_t code, Handler handler);

  // Called after the report-in that answers a mode command (the model sends
  // its tables there).
  void OnModeSet(ModeHook hook) { modeHook_ = std::move(hook); }

  // Queues a message of this type with the own-extension header byte.
  bool Send(std::uint8_t type, const std::uint8_t* data, std::size_t n, Tick now);
  // Queues a whole payload (type byte first).
  bool SendPayload(const std::uint8_t* payload, std::size_t n, Tick now);
  // Message type 18; the header byte tells the server its own party code.
  bool ReportIn(Tick now);

  // The PBX's own-extension party code: the header byte of all its frames.
  void SetOwnExtension(std::uint8_t party, Tick now) { link_.SetHeaderByte(party, now); }
  std::uint8_t OwnExtension() const { return link_.HeaderByte(); }

  // Whether the server's link probe (a frame with the single data byte 0)
  // makes the PBX report in. A server that lost the link waits for a report
  // before it sends the mode again.
  void SetReportOnProbe(bool on) { reportOnProbe_ = on; }
  bool ReportOnProbe() const { return reportOnProbe_; }

  // The mode last set by the server (-1 before the first mode command).
  int Mode() const { return mode_; }
  // A mode command that repeats the mode in force is only acknowledged (the
  // older server sends it again every few seconds); the report-in, the
  // tables and the state answer a mode that changes, and the first one
  // after the link was lost or reset. Forgets the mode in force, so that
  // the next mode command is answered in full.
  void ForgetMode(const char* why, Tick now);
  bool ModeInForce() const { return modeInForce_; }
  std::uint32_t ModeRepeats() const { return modeRepeats_; }
  std::uint32_t ReportIns() const { return reportIns_; }
  std::uint32_t Unhandled() const { return unhandled_; }
  // Retransmissions of the frame just handled (same sequence number and
  // bytes, within kRepeatWindowMs): acknowledged by the link, not acted on again.
  std::uint32_t Repeats() const { return repeats_; }
  static constexpr Tick kRepeatWindowMs = 7000;  // longer than the server's five tries

  SimLink& Link() { return link_; }

  void OnServerFrame(std::uint8_t seq, const std::uint8_t* data, std::size_t n, Tick now) override;
  void OnLinkLost(const char* why, Tick now) override { ForgetMode(why, now); }

 private:
  void HandleSetMode(const ServerFrame& frame);
  void HandleProbe(const ServerFrame& frame);

  SimLink& link_;
  std::array<Handler, 256> frameHandlers_{};
  std::array<Handler, 256> commandHandlers_{};
  ModeHook modeHook_;
  bool reportOnProbe_ = true;
  int mode_ = -1;
  bool modeInForce_ = false;
  std::uint32_t modeRepeats_ = 0;
  std::uint32_t reportIns_ = 0;
  std::uint32_t unhandled_ = 0;
  std::uint32_t repeats_ = 0;
  bool haveLast_ = false;
  std::uint8_t lastSeq_ = 0;
  Tick lastAt_ = 0;
  std::array<std::uint8_t, SimLink::kMaxServerLength> last_{};
  std::size_t lastSize_ = 0;
};

}  // namespace vorn::sim
