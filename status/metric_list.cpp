/*
 * Turns one table of metrics, kRows, into two texts: the Prometheus page and the Markdown table of
 * the documentation. A row holds a name, type, help text, at most one label and a small function
 * that reads the value. MetricsText takes the figures once, hands them with the live sources to
 * the row functions and prints the results in table order. MetricsTable walks the same rows
 * without calling those functions, so it needs no running server. The build metric has two labels,
 * more than a row can hold, so both writers add it by hand at the end.
 */
#include "status/metric_list.h"

#include <cmath>
#include <cstdio>

#include "appcmd/app_commands.h"
#include "appcmd/app_events.h"
#include "appcmd/attendance_queue.h"
#include "appcmd/hold_park_supervision.h"
#include "applink/app_link.h"
#include "pbx/build_profile.h"
#include "pbx/pbx_link.h"

namespace vorn {

namespace {

using T = MetricType;
using In = MetricInputs;

// Link, App, Queue and Writes return references, so a row reads the live counter and not a copy of
// the whole set.
const LinkCounters& Link(const In& in) { return in.sources.pbx.counters; }
const AppCounters& App(const In& in) { return in.sources.app.counters; }
const LogonGuard& Guard(const In& in) { return in.sources.commands.logon().guard(); }
const AttendanceQueue::Counts& Queue(const In& in) { return in.sources.queue.counts; }
const TableWriteConfirmations::Counts& Writes(const In& in) { return in.sources.events.confirmations().counts; }
double N(std::uint64_t v) { return static_cast<double>(v); }
// Taken for the counters that are atomics. A relaxed load gives a whole value but no order between
// counters, so two counters in one text may stem from slightly different moments.
double N(const std::atomic<std::uint64_t>& v) { return static_cast<double>(v.load(std::memory_order_relaxed)); }

// The order of the rows is the order of both outputs. In a row with a label, the position of a
// name in the list of values is the number its function receives: for "direction", 0 is "received"
// and 1 is "sent". Change the list and the function together, or values appear under the wrong
// label. Rows without a label are called with 0 and ignore it. The functions capture nothing,
// which lets them convert to the plain function pointer in MetricRow.
const MetricRow kRows[] = {
    // --- The PBX link. ---
    {"vorn_pbx_link_up", T::kGauge, "1 while the serial port is open and the PBX link is not found down", nullptr, {},
     [](const In& in, int) { return in.figures.linkUp ? 1.0 : 0.0; }},
    {"vorn_pbx_frames_sent_total", T::kCounter, "Frames sent to the PBX (first attempts)", nullptr, {},
     [](const In& in, int) { return N(Link(in).framesSent); }},
    {"vorn_pbx_frames_received_total", T::kCounter, "Good frames received from the PBX", nullptr, {},
     [](const In& in, int) { return N(Link(in).framesReceived); }},
    {"vorn_pbx_retransmissions_total", T::kCounter, "Frames sent to the PBX again after their time-out", nullptr, {},
     [](const In& in, int) { return N(Link(in).retransmissions); }},
    {"vorn_pbx_rejections_total", T::kCounter, "Rejections (0xFE) between the server and the PBX, by direction",
     "direction", {"received", "sent"},
     [](const In& in, int v) { return N(v == 0 ? Link(in).rejectionsReceived : Link(in).rejectionsSent); }},
    {"vorn_pbx_frames_given_up_total", T::kCounter,
     "Frames to the PBX given up: five attempts unacknowledged, or lost to a link reset", nullptr, {},
     [](const In& in, int) { return N(Link(in).framesGivenUp); }},
    {"vorn_pbx_frames_refused_total", T::kCounter, "Frames refused because the transmit ring was full", nullptr, {},
     [](const In& in, int) { return N(in.sources.pbx.tx.refusedFull()); }},
    {"vorn_pbx_bad_frames_total", T::kCounter, "Frames from the PBX dropped and rejected, by reason", "reason",
     {"fcs", "length"}, [](const In& in, int v) { return N(v == 0 ? Link(in).badFcs : Link(in).badLength); }},
    {"vorn_pbx_silent_seconds_total", T::kCounter, "Seconds in which the PBX gave no sign of life", nullptr, {},
     [](const In& in, int) { return N(Link(in).silentSeconds); }},
    {"vorn_pbx_link_resets_total", T::kCounter, "Resets of the PBX link (queue emptied, port reopened)", nullptr, {},
     [](const In& in, int) { return N(Link(in).linkResets); }},
    {"vorn_pbx_link_losses_total", T::kCounter, "Times the PBX link was found down (the Erro lamp blinks)", nullptr, {},
     [](const In& in, int) { return N(Link(in).linkLosses); }},
    {"vorn_pbx_port_reopens_total", T::kCounter, "Reopens of the serial port", nullptr, {},
     [](const In& in, int) { return N(Link(in).portReopens); }},
    {"vorn_pbx_bytes_total", T::kCounter, "Bytes on the serial port, by direction", "direction", {"received", "sent"},
     [](const In& in, int v) { return N(v == 0 ? Link(in).bytesReceived : Link(in).bytesSent); }},
    {"vorn_pbx_transmit_queue_bytes", T::kGauge, "Bytes waiting in the transmit ring", nullptr, {},
     [](const In& in, int) { return N(in.sources.pbx.tx.QueuedBytes()); }},

    // --- Applications. ---
    {"vorn_app_connections", T::kGauge, "Application connections on the table", nullptr, {},
     [](const In& in, int) { return static_cast<double>(in.figures.connections); }},
    {"vorn_app_connection_limit", T::kGauge, "The connection limit in use ([TCP/IP] Limite Conexões)", nullptr, {},
     [](const In& in, int) { return static_cast<double>(in.sources.app.connectionLimit()); }},
    {"vorn_app_logged_on", T::kGauge, "Application connections logged on", nullptr, {},
     [](const In& in, int) { return static_cast<double>(in.figures.loggedOn); }},
    {"vorn_app_connections_accepted_total", T::kCounter, "Application connections accepted", nullptr, {},
     [](const In& in, int) { return N(App(in).accepted); }},
    {"vorn_app_connections_waited_at_limit_total", T::kCounter,
     "Connection requests left waiting in the backlog at the connection limit", nullptr, {},
     [](const In& in, int) { return N(App(in).waitedAtLimit); }},
    {"vorn_app_connections_dropped_total", T::kCounter,
     "Application connections dropped by the server, by reason: the refresh watchdog, a reader too slow for its "
     "send buffer, no log-on within 30 s",
     "reason", {"refresh", "slow_reader", "logon_deadline"},
     [](const In& in, int v) {
       // The last branch takes whatever is above 1. With three label values that is just 2,
       // "logon_deadline"; a fourth value would need a branch of its own.
       return N(v == 0 ? App(in).droppedRefresh : v == 1 ? App(in).droppedSlowReader : App(in).droppedLogonDeadline);
     }},
    {"vorn_app_logons_total", T::kCounter,
     "Log-ons by outcome: accepted, a wrong password, refused from an address locked out", "outcome",
     {"accepted", "wrong_password", "locked_out"},
     [](const In& in, int v) {
       // The label "locked_out" is fed by c.refused, which counts refused log-ons; the number of
       // lockouts is the separate metric below.
       const LogonGuard::Counts& c = Guard(in).counts();
       return N(v == 0 ? c.accepted : v == 1 ? c.wrongPasswords : c.refused);
     }},
    {"vorn_app_lockouts_total", T::kCounter, "Addresses locked out for 60 s after 5 wrong passwords within a minute",
     nullptr, {}, [](const In& in, int) { return N(Guard(in).counts().lockouts); }},
    {"vorn_app_locked_out_addresses", T::kGauge, "Addresses whose log-ons are refused now", nullptr, {},
     [](const In& in, int) { return static_cast<double>(Guard(in).LockedOut(in.sources.pbx.loop.TickCount())); }},
    {"vorn_app_broadcasts_total", T::kCounter, "Messages broadcast to the applications", nullptr, {},
     [](const In& in, int) { return N(App(in).broadcasts); }},
    {"vorn_app_frames_sent_total", T::kCounter, "Frames sent to applications (or buffered whole for them)", nullptr, {},
     [](const In& in, int) { return N(App(in).framesSent); }},
    {"vorn_app_bytes_sent_total", T::kCounter, "Bytes of the frames sent to applications", nullptr, {},
     [](const In& in, int) { return N(App(in).bytesSent); }},

    // --- The attendant queue. ---
    {"vorn_queue_calls", T::kGauge, "Calls in the attendant queue now", nullptr, {},
     [](const In& in, int) { return static_cast<double>(in.figures.callsQueued); }},
    {"vorn_queue_calls_queued_total", T::kCounter, "Calls taken into the attendant queue", nullptr, {},
     [](const In& in, int) { return N(Queue(in).queued); }},
    {"vorn_queue_calls_refused_total", T::kCounter, "Calls not queued because the queue held 10", nullptr, {},
     [](const In& in, int) { return N(Queue(in).refused); }},
    {"vorn_queue_calls_picked_up_total", T::kCounter, "Queued calls that party 95 picked up", nullptr, {},
     [](const In& in, int) { return N(Queue(in).pickedUp); }},
    {"vorn_queue_calls_finished_total", T::kCounter,
     "Queued calls by how they ended: handed on, the caller gone first, not picked up or handed on after every "
     "try, left to the attendants when the mode changed",
     "outcome", {"delivered", "caller_gone", "failed", "left"},
     [](const In& in, int v) {
       // Four outcomes fill the values array of MetricRow completely, so a fifth would need a
       // larger array there.
       const AttendanceQueue::Counts& c = Queue(in);
       return N(v == 0 ? c.delivered : v == 1 ? c.gone : v == 2 ? c.failed : c.left);
     }},
    {"vorn_queue_returned_calls_total", T::kCounter, "Calls held or parked too long, given back to their holders",
     "kind", {"held", "parked"},
     [](const In& in, int v) {
       // These two counts come from the supervision of held and parked calls, not from the queue's
       // own counts.
       return N(v == 0 ? in.sources.supervision.heldReturned : in.sources.supervision.parkedReturned);
     }},

    // --- Table writes of applications. ---
    {"vorn_table_writes_total", T::kCounter,
     "Table writes of applications by outcome: confirmed (type 24), refused by the server, never acknowledged by "
     "the PBX",
     "outcome", {"confirmed", "refused", "not_delivered"},
     [](const In& in, int v) {
       const TableWriteConfirmations::Counts& c = Writes(in);
       return N(v == 0 ? c.confirmed : v == 1 ? c.refused : c.notDelivered);
     }},

    // --- The server. ---
    {"vorn_init_mode", T::kGauge, "The initialization mode in use (0 to 4)", nullptr, {},
     [](const In& in, int) { return static_cast<double>(in.figures.mode); }},
    {"vorn_start_time_seconds", T::kGauge, "When the server started, in seconds since 1970 (UTC)", nullptr, {},
     [](const In& in, int) { return static_cast<double>(in.sources.startEpochMs) / 1000.0; }},
};

// Shared by MetricsText and MetricsTable, so the HELP line and the documentation row read the
// same.
constexpr const char* kBuildInfoHelp = "The server's program and version; always 1";

// Label values need \, " and newlines escaped; help texts \ and newlines.
std::string Escaped(const std::string& s, bool quotes) {
  std::string out;
  for (char c : s) {
    // Each character of the input is looked at once, so a backslash added here is not escaped
    // again. With quotes set, a\b becomes a\\b and a double quote gets a backslash before it;
    // without quotes, as for help texts, the double quote stays as it is.
    if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '"' && quotes) out += "\\\"";
    else out += c;
  }
  return out;
}

// Formats a sample value: 3.0 gives 3, 1.5 gives 1.5, and 0.1 gives 0.10000000000000001.
std::string Number(double v) {
  // Tested first because NaN is unequal even to itself: it would fall through to %.17g, which does
  // not print the spelling NaN.
  if (std::isnan(v)) return "NaN";
  // Enough for both formats: %.0f prints at most 16 digits and a sign here, and %.17g at most 24
  // characters, as in -1.7976931348623157e+308.
  char b[32];
  // Integers as integers (counters stay exact up to 2^53), the rest with
  // every digit a double holds.
  if (v == std::floor(v) && std::fabs(v) < 9.007199254740992e15)
    std::snprintf(b, sizeof b, "%.0f", v);
  else
    std::snprintf(b, sizeof b, "%.17g", v);
  return b;
}

// Writes the two lines that introduce a metric. The format wants them once per name and ahead of
// its samples, so this is called per row and not per label value.
void Header(std::string& out, const char* name, const char* help, MetricType type) {
  out += std::string("# HELP ") + name + " " + Escaped(help, false) + "\n";
  // Anything but kCounter is printed as a gauge; a new MetricType needs its own word here and in
  // MetricsTable.
  out += std::string("# TYPE ") + name + (type == MetricType::kCounter ? " counter\n" : " gauge\n");
}

}  // namespace

// Counts the values up to the first null, so they must be filled from the front without gaps.
// {"fcs", "length"} gives 2, a full array gives 4 because the bound is tested before the element,
// and a row without a label gives 0.
int MetricRow::valueCount() const {
  int n = 0;
  while (n < static_cast<int>(values.size()) && values[static_cast<std::size_t>(n)]) ++n;
  return n;
}

// The span points at a constant array with static lifetime, so callers may keep it.
std::span<const MetricRow> MetricList() { return kRows; }

std::string MetricsText(const StatusSources& sources) {
  // Read once for the whole text, so the gauges taken from the figures belong to the same reading.
  // The counters are read later, row by row.
  const ServerFigures figures = ReadFigures(sources.pbx, sources.app, sources.queue);
  // Holds references only; both sources and figures must live until the last row is read.
  const MetricInputs in{sources, figures};
  std::string out;
  // Saves reallocations while the text grows; it is no limit on its length.
  out.reserve(8192);
  for (const MetricRow& row : kRows) {
    Header(out, row.name, row.help, row.type);
    // A row without a label has a valueCount() of 0, so the loop below would print no sample for
    // it; its one sample is written here.
    if (!row.label) {
      out += std::string(row.name) + " " + Number(row.read(in, 0)) + "\n";
      continue;
    }
    // One sample per label value, for example vorn_pbx_bad_frames_total{reason="fcs"} 3. The label
    // values are literals of kRows without characters to escape, so they are written as they
    // stand; a new one with a quote or a backslash would have to go through Escaped.
    for (int v = 0; v < row.valueCount(); ++v)
      out += std::string(row.name) + "{" + row.label + "=\"" + row.values[static_cast<std::size_t>(v)] + "\"} " +
             Number(row.read(in, v)) + "\n";
  }
  Header(out, kBuildInfoName, kBuildInfoHelp, MetricType::kGauge);
  // Unlike the labels of kRows, these values come from the build profile at run time and so are
  // escaped, quotes included. The sample is the constant 1; the information is in the labels.
  out += std::string(kBuildInfoName) + "{program=\"" + Escaped(sources.profile.executable, true) + "\",version=\"" +
         Escaped(sources.profile.versionText, true) + "\"} 1\n";
  return out;
}

std::string MetricsTable() {
  std::string out = "| metric | type | labels | meaning |\n|---|---|---|---|\n";
  // The help text goes into its cell unchanged, so a help text in kRows must not contain a
  // vertical bar, which would start a new column.
  auto row = [&out](const std::string& name, MetricType type, const std::string& labels, const char* help) {
    out += "| `" + name + "` | " + (type == MetricType::kCounter ? "counter" : "gauge") + " | " + labels + " | " +
           help + " |\n";
  };
  for (const MetricRow& r : kRows) {
    // A dash marks a metric without a label. Otherwise the cell holds the label and its values,
    // such as `direction`: `received`, `sent`.
    std::string labels = "-";
    if (r.label) {
      labels = std::string("`") + r.label + "`: ";
      for (int v = 0; v < r.valueCount(); ++v)
        labels += (v ? ", `" : "`") + std::string(r.values[static_cast<std::size_t>(v)]) + "`";
    }
    row(r.name, r.type, labels, r.help);
  }
  row(kBuildInfoName, MetricType::kGauge, "`program`, `version`", kBuildInfoHelp);
  return out;
}

}  // namespace vorn
