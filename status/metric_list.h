#pragma once
#include <array>
#include <cstdint>
#include <span>
#include <string>

#include "status/server_figures.h"
#include "status/status_sources.h"

namespace vorn {

enum class MetricType { kCounter, kGauge };

// What one row reads: the figures of the moment and the sources behind them.
struct MetricInputs {
  const StatusSources& sources;
  const ServerFigures& figures;
};

// One metric: its name (vorn_, Prometheus naming: _total for counters,
// base units), type and help; at most one label, with its small, fixed set
// of values; and how its value is read (for label value i).
struct MetricRow {
  const char* name;
  MetricType type;
  const char* help;
  const char* label = nullptr;
  std::array<const char*, 4> values{};
  double (*read)(const MetricInputs& in, int value) = nullptr;

  int valueCount() const;
};

// The one list of the server's metrics: the /metrics text and the table
// in docs/metrics.md are both made from it.
std::span<const MetricRow> MetricList();

// The build as a metric of its own: vorn_build_info{program=...,version=...} 1.
inline constexpr const char* kBuildInfoName = "vorn_build_info";

// The Prometheus text format (version 0.0.4) of every metric now.
std::string MetricsText(const StatusSources& sources);
// The Markdown table of the metrics, as docs/metrics.md holds it.
std::string MetricsTable();

}  // namespace vorn
