/*
 * Compares the settings file with what the running server uses, one setting after another, and
 * changes just those that differ. A difference is logged before it is applied where the line needs
 * the old value, which the setter would overwrite. The serial line texts are compared with a
 * snapshot of the file instead of a live object, so Snapshot has to run before the first Apply;
 * otherwise any text in the file would look like a change.
 */
#include "shell/settings_reload.h"

#include <algorithm>

#include "platform/log.h"

#include "shell/startup_settings.h"

namespace vorn {

namespace {

constexpr std::size_t kSerialKeyRoom = 10;

std::string OnOff(bool on) { return on ? "on" : "off"; }

// Whole seconds, rounded down: 90500 ms reads as "90 s".
std::string Seconds(std::uint32_t ms) { return std::to_string(ms / 1000) + " s"; }

// Said as it is applied, so the lines of what it sets off (a listener
// rebuilt, a port reopened) follow it.
void Say(int& changes, const std::string& change) {
  ++changes;
  platform::LogNotice("settings reloaded: " + change);
}

// Joins old and new value into one line, e.g. "refresh limit 10 s → 20 s", and counts it as one
// change through Say.
void Note(int& changes, const std::string& what, const std::string& before, const std::string& after,
          const std::string& consequence = "") {
  Say(changes, what + " " + before + " \u2192 " + after + consequence);
}

}  // namespace

SettingsReload::SerialTexts SettingsReload::ReadSerialTexts() const {
  const Settings& s = core_.settings();
  return {s.ReadText(key::kSerial, key::kVelocidade, "", kSerialKeyRoom),
          s.ReadText(key::kSerial, key::kParidade, "", kSerialKeyRoom),
          s.ReadText(key::kSerial, key::kBitsDeParada, "", kSerialKeyRoom)};
}

void SettingsReload::Snapshot() { serial_ = ReadSerialTexts(); }

int SettingsReload::Apply() {
  int changes = 0;
  // Bounds are applied by this call, so the comparisons below see the value that would be used: a
  // connection limit of 0 in the file counts as the default, and is no change where the default is
  // in use.
  const StartupSettings v = ReadStartupSettings(core_.settings());
  AppLink& app = core_.app();
  PbxLink& pbx = core_.pbx();

  // No stored digest leaves the one in use: it may be the one derived from
  // the PBX's configuration.
  if (v.accessDigest >= 0 && v.accessDigest != pbx.interpreter.accessDigest) {
    pbx.interpreter.accessDigest = v.accessDigest;
    Say(changes, "access password changed");
  }
  if (v.connectionLimit != app.connectionLimit()) {
    Note(changes, "connection limit", std::to_string(app.connectionLimit()), std::to_string(v.connectionLimit));
    app.SetConnectionLimit(v.connectionLimit);
  }
  if (v.indicarErros != app.indicateErrors()) {
    Note(changes, "network failure alarms", OnOff(app.indicateErrors()), OnOff(v.indicarErros));
    app.SetIndicateErrors(v.indicarErros);
  }
  if (v.indicarFalhaRefresh != app.indicateRefreshFailure()) {
    Note(changes, "refresh failure alarm", OnOff(app.indicateRefreshFailure()), OnOff(v.indicarFalhaRefresh));
    app.SetIndicateRefreshFailure(v.indicarFalhaRefresh);
  }
  Mirror& m = pbx.mirror;
  // Both ends of both lists are given, so length and order count as well: {1, 2} against {1, 2, 3}
  // is a change.
  if (!std::equal(v.attendants, v.attendants + v.attendantCount, m.attendantList, m.attendantList + m.attendantCount)) {
    // Reaches the PBX when the attendant extensions are next initialised,
    // as a change in the dialog does.
    Note(changes, "attendants", "[" + FormatAttendantList(m.attendantList, m.attendantCount) + "]",
         "[" + FormatAttendantList(v.attendants, v.attendantCount) + "]");
    m.attendantCount = v.attendantCount;
    std::copy(v.attendants, v.attendants + v.attendantCount, m.attendantList);
  }
  if (v.refreshLimit != app.refreshLimit()) {
    Note(changes, "refresh limit", std::to_string(app.refreshLimit()) + " s", std::to_string(v.refreshLimit) + " s");
    app.SetRefreshLimit(v.refreshLimit);
  }
  if (v.holdLimitMs != core_.holdLimitMs()) {
    Note(changes, "hold limit", Seconds(core_.holdLimitMs()), Seconds(v.holdLimitMs));
    core_.SetHoldLimitMs(v.holdLimitMs);
  }
  if (v.parkLimitMs != core_.parkLimitMs()) {
    Note(changes, "park limit", Seconds(core_.parkLimitMs()), Seconds(v.parkLimitMs));
    core_.SetParkLimitMs(v.parkLimitMs);
  }

  const Settings& s = core_.settings();
  // Taken from the file as it stands, not from v.tcpPort, where a number outside 0..65535 has
  // already become the default.
  const int port = s.ReadInt(key::kTcpIp, key::kPorta, kDefaultTcpPort);
  const std::string address = s.ReadText(key::kTcpIp, key::kEndereco, "", 64);
  if (port != app.builtPort() || address != app.builtAddress()) {
    const auto place = [](int p, const std::string& a) {
      return std::to_string(p) + (a.empty() ? std::string() : " on " + a);
    };
    Note(changes, "application port", place(app.builtPort(), app.builtAddress()), place(port, address),
         " (listener rebuilt, applications disconnected)");
    core_.RebuildListener();
  }

  if (core_.status().PlaceChanged(s)) {
    Say(changes, "status page moved ([Estado] Endereço, Porta)");
    core_.CreateStatusService();
  }

  const std::string portName = s.ReadText(key::kSerial, key::kPorta, "", kSerialKeyRoom);
  // An empty name asks for a search, so it also matches while the link is searching, whatever port
  // name it has at that moment.
  const bool sameName = portName == pbx.serial.portName() || (portName.empty() && pbx.serial.searching());
  const SerialTexts texts = ReadSerialTexts();
  // One reopening covers a new name and new line settings together; then the name alone is logged,
  // as one change.
  if (!sameName || !(texts == serial_)) {
    if (!sameName) {
      Note(changes, "serial port", pbx.serial.portName(), portName.empty() ? std::string("(search COM1-COM8)") : portName,
           " (port reopened)");
    } else {
      Note(changes, "serial line", serial_.speed + " " + serial_.parity + " " + serial_.stopBits,
           texts.speed + " " + texts.parity + " " + texts.stopBits, " (port reopened)");
    }
    pbx.OpenSerialPort();
    // The texts just applied become the new baseline; without this the next Apply would find the
    // same difference and reopen the port again.
    Snapshot();
  }
  return changes;
}

}  // namespace vorn
