#pragma once
#include <ostream>
#include <string>

#include "pbx/build_profile.h"

namespace vorn::test {

// What one case gave on each build, side by side.
struct OnBoth {
  std::string vorn53;
  std::string vorn31;
  bool operator==(const OnBoth&) const = default;
};

inline void PrintTo(const OnBoth& o, std::ostream* os) {
  *os << "\n    vorn53: " << o.vorn53 << "\n    vorn31: " << o.vorn31;
}

// Runs `run` on a World made for the newer build, then on one made for the
// older build (never both at once), and returns what it told of each.
template <typename World, typename Run>
OnBoth OnBothBuilds(Run&& run) {
  OnBoth out;
  {
    World w(kVorn53);
    out.vorn53 = run(w);
  }
  {
    World w(kVorn31);
    out.vorn31 = run(w);
  }
  return out;
}

}  // namespace vorn::test
