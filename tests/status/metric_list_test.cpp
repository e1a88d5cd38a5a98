#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include "status/metric_list.h"

namespace vorn {
namespace {

// The naming every scraper expects: our prefix, snake case, counters and
// only counters ending in _total, a unit where there is one, and labels
// from a small fixed set.
TEST(MetricList, FollowsPrometheusNaming) {
  std::set<std::string> names;
  const std::regex snake("vorn_[a-z]+(_[a-z]+)*");
  for (const MetricRow& row : MetricList()) {
    const std::string name = row.name;
    SCOPED_TRACE(name);
    EXPECT_TRUE(names.insert(name).second) << "twice";
    EXPECT_TRUE(std::regex_match(name, snake));
    const bool total = name.size() > 6 && name.ends_with("_total");
    EXPECT_EQ(total, row.type == MetricType::kCounter);
    EXPECT_EQ(name.find("_ms"), std::string::npos) << "seconds are the base unit";
    EXPECT_NE(row.read, nullptr);
    EXPECT_FALSE(std::string(row.help).empty());
    if (row.label) {
      EXPECT_GE(row.valueCount(), 2);
      EXPECT_TRUE(std::regex_match(row.label, std::regex("[a-z_]+")));
    } else {
      EXPECT_EQ(row.valueCount(), 0);
    }
  }
  EXPECT_FALSE(names.count(kBuildInfoName));
}

// docs/metrics.md holds the table made from the list, between its markers:
// a metric added, renamed or explained anew shows there or fails here.
TEST(MetricList, DocumentedInDocsMetrics) {
  std::ifstream in(std::string(VORN_SOURCE_DIR) + "/docs/metrics.md");
  ASSERT_TRUE(in) << "docs/metrics.md";
  std::stringstream text;
  text << in.rdbuf();
  const std::string doc = text.str();
  const std::string begin = "<!-- metrics table: made from status/metric_list.cpp -->\n";
  const std::string end = "<!-- end of the metrics table -->";
  const std::size_t from = doc.find(begin);
  const std::size_t to = doc.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  EXPECT_EQ(doc.substr(from + begin.size(), to - from - begin.size()), MetricsTable())
      << "docs/metrics.md is out of date; the table should read:\n"
      << MetricsTable();
}

}  // namespace
}  // namespace vorn
