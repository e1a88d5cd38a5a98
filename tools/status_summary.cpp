/*
 * Turns the server's JSON status document into a short report of labelled lines. StatusSummary
 * reads the sections in a fixed order and appends a line for each, while small helpers do the
 * padding, plurals and durations. A missing section or a mistyped value throws, and the whole
 * report is then given up for a reason in `why`.
 */
#include "tools/status_summary.h"

#include <nlohmann/json.hpp>

namespace vorn::client {

namespace {

using Json = nlohmann::json;

std::string Line(const char* label, const std::string& text) {
  std::string l = label;
  // Pads to 13 so that the colons line up; a longer label would be cut.
  l.resize(13, ' ');
  return l + ": " + text + "\n";
}

std::string Counted(long long n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

std::string PartyText(const Json& p) {
  return p.contains("name") ? p["name"].get<std::string>() : std::to_string(p["code"].get<int>());
}

}  // namespace

// Shows at most two units and drops the rest without rounding: 3661 gives "1 h 1 min", 90000 gives
// "1 d 1 h".
std::string Uptime(long long s) {
  if (s < 60) return std::to_string(s) + " s";
  if (s < 3600) return std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
  if (s < 86400) return std::to_string(s / 3600) + " h " + std::to_string(s / 60 % 60) + " min";
  return std::to_string(s / 86400) + " d " + std::to_string(s / 3600 % 24) + " h";
}

std::string StatusSummary(const std::string& document, std::string& why) {
  // With false as the last argument a syntax error gives a discarded value instead of an
  // exception, hence the test below.
  const Json d = Json::parse(document, nullptr, false);
  if (d.is_discarded() || !d.is_object()) {
    why = "the answer is no JSON document";
    return {};
  }
  try {
    std::string out;
    const Json& server = d.at("server");
    out += Line("Server", server.at("program").get<std::string>() + " " + server.at("version").get<std::string>() +
                              ", up " + Uptime(server.at("uptimeSeconds").get<long long>()) + " (since " +
                              server.at("startTime").get<std::string>() + ")");
    const Json& link = d.at("link");
    std::string linkText = link.at("state").get<std::string>();
    // The port must be a string even when there is none: an empty one is left out, a null would
    // throw.
    if (!link.at("port").get<std::string>().empty()) linkText += " on " + link.at("port").get<std::string>();
    if (!link.at("tablesLoaded").get<bool>()) linkText += ", PBX tables not loaded";
    out += Line("PBX link", linkText);
    std::string lamps;
    // The first item spells out std::pair so that the list's type can be deduced; the others
    // convert to it.
    for (const auto& [name, label] : {std::pair{"ok", "Ok"}, {"rx", "Rx"}, {"tx", "Tx"}, {"erro", "Erro"}})
      lamps += std::string(lamps.empty() ? "" : ", ") + label + (d.at("lamps").at(name).get<bool>() ? " lit" : " dark");
    out += Line("Lamps", lamps);
    const Json& mode = d.at("mode");
    out += Line("Mode", std::to_string(mode.at("value").get<int>()) +
                            (mode.contains("name") ? " (" + mode["name"].get<std::string>() + ")" : ""));
    // null means no clock yet, but the key is required: at() proves it present before the
    // unchecked [] reads it.
    out += Line("PBX clock", d.at("pbxClock").is_null() ? "not seen yet" : d["pbxClock"].get<std::string>());
    const Json& apps = d.at("applications");
    out += Line("Applications", Counted(apps.at("connected").get<int>(), "connected", "connected") + ", " +
                                    std::to_string(apps.at("loggedOn").get<int>()) + " logged on (limit " +
                                    std::to_string(apps.at("limit").get<int>()) + ")");
    std::string queue = Counted(d.at("queue").at("count").get<int>(), "call", "calls");
    for (const Json& c : d["queue"].at("calls"))
      queue += ", line " + std::to_string(c.at("line").get<int>()) + " from " + PartyText(c.at("caller"));
    out += Line("Queue", queue);
    int numbered = 0, busy = 0, lines = 0;
    for (const Json& e : d.at("extensions")) {
      numbered += e.contains("number") ? 1 : 0;
      busy += e.at("state").get<int>() != 0 ? 1 : 0;
    }
    for (const Json& l : d.at("lines")) lines += l.at("state").get<int>() != 0 ? 1 : 0;
    out += Line("Extensions", std::to_string(busy) + " not idle, " + std::to_string(numbered) + " numbered");
    out += Line("Lines", std::to_string(lines) + " in use");
    const Json& alarms = d.at("alarms");
    // front() on an empty array is undefined, so this test comes first. The first entry is shown
    // as the last alarm, which relies on a list with the newest first.
    if (alarms.empty()) {
      out += Line("Last alarm", "none");
    } else {
      const Json& a = alarms.front();
      std::string text = a.at("time").get<std::string>() + " " + a.at("caption").get<std::string>() + ": " +
                         a.at("text").get<std::string>();
      if (a.contains("times")) text += " (" + std::to_string(a["times"].get<int>()) + " times)";
      out += Line("Last alarm", text);
    }
    return out;
  } catch (const Json::exception& e) {
    // The lines built so far are dropped; what() tells which key or type failed.
    why = std::string("the document lacks what a status has: ") + e.what();
    return {};
  }
}

}  // namespace vorn::client
