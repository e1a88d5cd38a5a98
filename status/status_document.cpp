/*
 * Builds the JSON document that describes the server's present state for the status page.
 * StatusDocument takes the figures once, sets up a picture that turns codes into names, and lets
 * one helper per section read the mirror, the queue, the applications and the alarms. On request
 * it also gives a change key, the same document without the parts that move all the time, so that
 * a caller can compare two keys to see whether anything worth sending has changed.
 */
#include "status/status_document.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <ctime>

#include "appcmd/app_commands.h"
#include "appcmd/attendance_queue.h"
#include "applink/app_link.h"
#include "pbx/app_messages.h"
#include "pbx/build_profile.h"
#include "pbx/pbx_link.h"
#include "status/screen_tap.h"
#include "status/server_figures.h"
#include "tools/pbx_picture.h"

namespace vorn {

namespace {

using Json = nlohmann::ordered_json;

// ISO 8601 in UTC with milliseconds, as vornclient stamps its lines.
std::string UtcText(std::int64_t epochMs) {
  // Splits the time into whole seconds for the calendar and the remainder for the fraction: 1500
  // gives 1970-01-01T00:00:01.500Z.
  const std::time_t s = static_cast<std::time_t>(epochMs / 1000);
  std::tm tm{};
  ::gmtime_r(&s, &tm);
  char b[64];
  std::snprintf(b, sizeof b, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                tm.tm_hour, tm.tm_min, tm.tm_sec, static_cast<int>(epochMs % 1000));
  return b;
}

Json Party(const client::PbxPicture& pic, std::uint8_t code) {
  Json j = {{"code", code}};
  // Codes below 96 get a name only when the picture has numbers; without them the reader sees the
  // bare code.
  if (code >= 96 || pic.hasNumbers()) j["name"] = pic.PartyName(code);
  return j;
}

void State(Json& j, std::uint8_t state, const char* name) {
  j["state"] = state;
  // A state without a known name keeps its number and simply has no stateName.
  if (name) j["stateName"] = name;
}

Json PbxClock(const Interpreter& in) {
  // Becomes JSON null, so a clock not yet seen is not shown as a made-up date.
  if (!in.clockSeen) return nullptr;
  const auto& c = in.lastClock;  // second, minute, hour, day, month, -, year - 2000, day of week + 1
  char b[32];
  // The bytes are stored from the second upwards and printed from the year down: second 5, minute
  // 30, hour 14, day 9, month 3 and year 24 give 2024-03-09 14:30:05.
  std::snprintf(b, sizeof b, "%04d-%02d-%02d %02d:%02d:%02d", c[6] + 2000, c[4], c[3], c[2], c[1], c[0]);
  return b;
}

Json Extensions(const Mirror& m, const client::PbxPicture& pic) {
  Json list = Json::array();
  for (int i = 0; i < Mirror::kExtensions; ++i) {
    const ExtensionState& e = m.extensionStateTable[i];
    Json j = {{"code", i}};
    const std::string number = pic.ExtensionNumber(i);
    if (!number.empty()) j["number"] = number;
    State(j, e.state, client::PartyStateName(e.state));
    // Copied once, so the value tested against kLineSlots is the value shown. Anything from
    // kLineSlots up means no line and becomes null.
    const std::uint8_t line = e.line;
    j["line"] = line < Mirror::kLineSlots ? Json(line) : Json(nullptr);
    list.push_back(std::move(j));
  }
  return list;
}

Json Lines(const Mirror& m, const client::PbxPicture& pic) {
  Json list = Json::array();
  for (int n = 0; n < Mirror::kLineSlots; ++n) {
    std::uint8_t r[Mirror::kLineEventBytes];
    // The record is built into a local buffer, and state, parties and digits are all taken from
    // that one copy.
    m.BuildLineRecord(static_cast<std::uint8_t>(n), r);
    Json j = {{"line", n}};
    State(j, r[4], client::LineStateName(r[4]));
    j["a"] = Party(pic, r[1]);
    j["b"] = Party(pic, r[2]);
    j["c"] = Party(pic, r[3]);
    std::string digits;
    // r[6] is the upper limit for the digits; a zero byte ends them earlier.
    for (int k = 0; k < r[6] && r[layout::kLineDigitsOffset + k] != 0; ++k)
      digits += static_cast<char>(r[layout::kLineDigitsOffset + k]);
    j["digits"] = digits;
    list.push_back(std::move(j));
  }
  return list;
}

Json Applications(AppLink& app, const ServerFigures& f) {
  Json list = Json::array();
  for (int i = 0; i < app.connectionCount(); ++i) {
    const ConnectionEntry& e = app.entry(i);
    list.push_back({{"address", e.peerAddress}, {"port", e.peerPort}, {"loggedOn", app.connection(i).loggedIn() != 0}});
  }
  return {{"connected", f.connections}, {"loggedOn", f.loggedOn}, {"limit", app.connectionLimit()},
          {"list", std::move(list)}};
}

Json Queue(const AttendanceQueue& q, const Mirror& m, const client::PbxPicture& pic) {
  Json calls = Json::array();
  for (int i = 0; i < q.count(); ++i) {
    const std::uint8_t line = q.Entry(i);
    if (line >= Mirror::kLineSlots) break;  // taken meanwhile by the worker
    calls.push_back({{"line", line}, {"caller", Party(pic, m.lineTable[line].partyB.load())}});
  }
  return {{"count", q.count()}, {"working", q.WorkerRunning()}, {"calls", std::move(calls)}};
}

Json Alarms(const ScreenTap& screen) {
  Json list = Json::array();
  for (int i = 0; i < screen.alarmCount(); ++i) {
    const ScreenTap::Alarm& a = screen.alarm(i);
    Json j = {{"time", UtcText(a.firstMs)}, {"caption", "Falha no Vorn - " + a.captionDetail}, {"text", a.text}};
    // An alarm reported once has equal first and last times, so the count and lastTime appear only
    // for repeats.
    if (a.times > 1) {
      j["times"] = a.times;
      j["lastTime"] = UtcText(a.lastMs);
    }
    list.push_back(std::move(j));
  }
  return list;
}

}  // namespace

std::string StatusDocument(const StatusSources& s, std::string* changeKey) {
  const ServerFigures f = ReadFigures(s.pbx, s.app, s.queue);
  const Mirror& m = s.pbx.mirror;
  client::PbxPicture pic;
  // The numbers are handed over only once the tables are loaded; until then the picture works
  // without them.
  if (m.pbxTablesLoaded) pic.SetNumberTable(&m.extensionNumberTable[0][0]);
  pic.SetConfig(m.pbxConfig);
  // One reading serves the uptime, cut to whole seconds: 90500 ms after the start gives 90.
  const std::int64_t now = s.pbx.clock.EpochMs();

  Json doc;
  doc["server"] = {{"program", s.profile.executable},
                   {"version", s.profile.versionText},
                   {"startTime", UtcText(s.startEpochMs)},
                   {"uptimeSeconds", (now - s.startEpochMs) / 1000}};
  doc["summary"] = FiguresText(f);
  // Rx and Tx are held at false until the change key has been made, so their flicker alone does
  // not change the key. The real values are filled in at the end.
  doc["lamps"] = {{"ok", s.screen.lamp(Lamp::kOk)},
                  {"rx", false},
                  {"tx", false},
                  {"erro", s.screen.lamp(Lamp::kErro)}};
  doc["link"] = {{"state", LinkStateName(f)},
                 {"port", s.screen.serialPortField()},
                 {"tablesLoaded", m.pbxTablesLoaded},
                 {"transmitQueueBytes", s.pbx.tx.QueuedBytes()}};
  doc["mode"] = {{"value", f.mode}};
  if (const char* name = client::InitModeName(static_cast<std::uint8_t>(f.mode))) doc["mode"]["name"] = name;
  doc["pbxClock"] = PbxClock(s.pbx.interpreter);
  doc["applications"] = Applications(s.app, f);
  doc["queue"] = Queue(s.queue, m, pic);
  doc["extensions"] = Extensions(m, pic);
  doc["lines"] = Lines(m, pic);
  doc["alarms"] = Alarms(s.screen);

  // Text that is not UTF-8 (an alarm's) comes out as U+FFFD, never as an
  // exception.
  constexpr auto kReplace = nlohmann::json::error_handler_t::replace;
  if (changeKey) {
    // The uptime moves every second and the transmit ring with every frame:
    // neither alone is news.
    Json key = doc;
    // Removed from the copy only; the document returned keeps both.
    key["server"].erase("uptimeSeconds");
    key["link"].erase("transmitQueueBytes");
    *changeKey = key.dump(-1, ' ', false, kReplace);
  }
  // Assigning to existing keys leaves their place in the ordered object, so the lamps keep their
  // order.
  doc["lamps"]["rx"] = s.screen.lamp(Lamp::kRx);
  doc["lamps"]["tx"] = s.screen.lamp(Lamp::kTx);
  return doc.dump(-1, ' ', false, kReplace);
}

}  // namespace vorn
