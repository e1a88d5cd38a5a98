// Built twice by compile_check.cmake: as it stands it must compile; with
// VORN_REPEAT a list repeats a value (with VORN_OVERLAP a range overlaps a
// code) and the build must fail on the list's own check.
#include "codes/code_list.h"

namespace probe {

struct Plain : vorn::code::Row {};

#if defined(VORN_REPEAT)
#define PROBE_CODES(ONE, RANGE) ONE(1, kOne, "one") ONE(2, kTwo, "two") ONE(1, kAgain, "again")
#elif defined(VORN_OVERLAP)
#define PROBE_CODES(ONE, RANGE) RANGE(101, 105, kAnswers, "answers") ONE(103, kInside, "inside")
#else
#define PROBE_CODES(ONE, RANGE) RANGE(101, 105, kAnswers, "answers") ONE(1, kOne, "one") ONE(2, kTwo, "two")
#endif
VORN_CODE_LIST(Plain, kRows, PROBE_CODES)

}  // namespace probe

int main() { return probe::kRows[0].first == 0; }
