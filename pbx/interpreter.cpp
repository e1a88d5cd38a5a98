#include "pbx/interpreter.h"

#include <cstring>

#include "pbx/pbx_link.h"

namespace vorn {

namespace {
constexpr std::uint8_t kNumberingMessage = 7;
constexpr std::uint8_t kModeMessage = 23;
constexpr std::uint16_t kNumberingBytes = 192;
}  // namespace

Interpreter::Interpreter(PbxLink& link) : link_(link) {}

void Interpreter::DispatchPbxMessage(const std::uint8_t* msg, std::uint16_t n) {
  if (n == 0) return;
  // Every good message is a sign of life.
  link_.rx.silenceCount = 0;
  const std::uint8_t* data = msg + 1;
  const std::uint16_t length = static_cast<std::uint16_t>(n - 1);
  switch (msg[0]) {
    case kExtensionTable: HandleExtensionTable(data, length); break;
    case kTableAnswer: HandleTableAnswer(data, length); break;
    case kReportIn: HandleReportIn(); break;
    case kKeepAlive: break;
    default: break;
  }
}

void Interpreter::HandleExtensionTable(const std::uint8_t* data, std::uint16_t length) {
  // A cut-short table would leave the numbering half old, half new; the PBX
  // sends the table again, and until then the mode keeps being re-sent.
  if (length < kNumberingBytes) return;
  InitMode& init = link_.init;
  Mirror& m = link_.mirror;
  init.StopTimer();
  std::memcpy(m.extensionNumberTable, data, kNumberingBytes);
  link_.events.BroadcastAppMessage(kNumberingMessage, kNumberingBytes, data);
  if (init.AnswersQueue() && m.attendantCount != 0) init.InitAttendantExtensions();
  link_.screen.SetLamp(Lamp::kOk, true);
  link_.screen.HideMainWindow();
  m.pbxTablesLoaded = true;
  if (init.AnswersQueue()) {
    init.SetPendingQuery(InitMode::kExtensionFlagsTable);
    link_.tx.SendPbxCommand({0x08, InitMode::kExtensionFlagsTable});
  }
}

void Interpreter::HandleTableAnswer(const std::uint8_t* data, std::uint16_t length) {
  if (length == 0) return;
  if (link_.init.TakePendingQuery(data[0])) link_.init.HandleTableReply(length, data);
  link_.events.SendTableReply(length, data);
}

void Interpreter::HandleReportIn() {
  Mirror& m = link_.mirror;
  InitMode& init = link_.init;
  m.ownExtension = link_.rx.pbxRxHeaderByte;
  if (m.reinitRequired && init.AnswersQueue()) {
    m.reinitRequired = false;
    init.SetInitMode(init.initMode);
  }
  const std::uint8_t mode = init.initMode;
  link_.events.BroadcastAppMessage(kModeMessage, 1, &mode);
}

}  // namespace vorn
