#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codes/all_lists.h"
#include "sim/sim_codes.h"

namespace vorn {
namespace {

// What differs between the simulator's rows and the server's lists: a name
// the server's lists of that namespace do not have, or another value.
std::vector<std::string> Mismatches(const sim::SimCode* rows, std::size_t n) {
  std::vector<std::string> out;
  for (std::size_t i = 0; i < n; ++i) {
    const sim::SimCode& s = rows[i];
    const std::string what = std::string(s.ns) + "::" + s.cppName;
    bool found = false;
    code::ForEachList([&](const char*, const char* ns, const char*, const auto& list) {
      if (found || std::string(ns) != s.ns) return;
      const auto* row = code::FindNamed(list, s.cppName);
      if (!row) return;
      found = true;
      if (row->first != s.first || row->last != s.last)
        out.push_back(what + ": the simulator has " + std::to_string(s.first) + "-" + std::to_string(s.last) +
                      ", the server " + std::to_string(row->first) + "-" + std::to_string(row->last));
    });
    if (!found) out.push_back(what + ": the server's lists have no such code");
  }
  return out;
}

// The simulator keeps its own list; row by row it has the server's values.
TEST(SimCodesTest, TheSimulatorsCodesAreTheServersRowByRow) {
  const std::vector<std::string> faults = Mismatches(sim::kSimCodes, std::size(sim::kSimCodes));
  for (const std::string& f : faults) ADD_FAILURE() << f;
}

// A slip on either side shows: a value the server's row does not have, a
// range cut short, a name only one side knows.
TEST(SimCodesTest, ADifferenceOnEitherSideIsFound) {
  const sim::SimCode doctored[] = {
      {"state", "kTalking", 0x80, 0x80},        // the same on both sides
      {"party", "kEmpty", 0xEE, 0xEE},          // the clash this list was made against
      {"pbxmsg", "kPartyAnswer", 101, 104},     // a range cut short
      {"lead", "kListStop", 0xEE, 0xEE},        // a name of the simulator's own
  };
  const std::vector<std::string> faults = Mismatches(doctored, std::size(doctored));
  ASSERT_EQ(faults.size(), 3u);
  EXPECT_NE(faults[0].find("party::kEmpty"), std::string::npos) << faults[0];
  EXPECT_NE(faults[1].find("pbxmsg::kPartyAnswer"), std::string::npos) << faults[1];
  EXPECT_NE(faults[2].find("no such code"), std::string::npos) << faults[2];
}

}  // namespace
}  // namespace vorn
