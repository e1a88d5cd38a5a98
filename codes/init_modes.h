#pragma once
#include "codes/code_list.h"

// The initialization mode: what the server's extension is to the PBX and
// whether the PC answers the attendant queue. Stored in the settings, sent
// to the PBX as [0x12, mode] and to the applications as message 23.
namespace vorn::code {

// One mode: the operator's label for it, and the mode the PBX is sent.
struct InitModeRow : Row {
  const char* label;
  std::uint8_t sentAs;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("label", label);
    f("sentAs", sentAs);
  }
};

// mode, C++ name, name, label, sent to the PBX as
#define VORN_INIT_MODES(ONE, RANGE)                                              \
  ONE(0, kConsole, "console", "Ramal como mesa operadora", 0)                    \
  ONE(1, kSmartTerminal, "smart-terminal", "Ramal como terminal inteligente", 1) \
  ONE(2, kAnswersQueue, "answers-queue", "PC atendendo a fila", 2)               \
  ONE(3, kNotAnswering, "not-answering", "PC não atendendo fila", 3)             \
  ONE(4, kWithRefresh, "with-refresh", "PC atendendo a fila com Refresh", 2) /* and refreshes */

namespace mode {
VORN_CODE_LIST(InitModeRow, kRows, VORN_INIT_MODES)
inline constexpr int kModes = sizeof kRows / sizeof kRows[0];
// Row m is mode m: the operator's dialogs offer them by position.
constexpr bool InOrder() {
  for (int m = 0; m < kModes; ++m)
    if (kRows[m].first != m) return false;
  return true;
}
static_assert(InOrder(), "the modes run from 0, one row each");
// The label of a mode, nullptr for a byte that is none.
constexpr const char* LabelOf(unsigned m) {
  const InitModeRow* r = Find(kRows, m);
  return r ? r->label : nullptr;
}
}  // namespace mode

}  // namespace vorn::code
