#pragma once
#include "codes/code_list.h"

// The first byte of each record inside a PBX event message (type 1), which
// says what the record is and how long it runs, and the bytes that end its
// lists.
namespace vorn::code {

// How far a record runs from its first byte.
#define VORN_RECORD_FORMS(X)                                       \
  X(kOneByte, "one-byte")        /* the first byte alone */        \
  X(kShortRecord, "short")       /* 6 bytes */                     \
  X(kLongRecord, "long")         /* 7 + n bytes, n in byte 6 */    \
  X(kTwoBytes, "two-bytes")      /* the first byte and one more */ \
  X(kList, "list")               /* bytes up to the list's end byte */
VORN_CODE_ENUM(RecordForm, VORN_RECORD_FORMS)

// One lead byte (or run of them): how the record runs, the byte that ends
// its list (kNoCode for a record without one), and its least length.
struct RecordLead : Row {
  RecordForm form;
  std::uint8_t end;
  std::uint8_t minLength;
  template <class F>
  constexpr void Fields(F&& f) const {
    f("form", NameOf(form));
    f("end", CodeRef{end});
    f("minLength", minLength);
  }
};

// The bytes that end the lists: line lists end where no line is named, the
// party lists at the empty party.
using ListEnd = PlainRow;

#define VORN_LIST_ENDS(ONE, RANGE)           \
  ONE(0xBB, kPartyListEnd, "party-list-end") \
  ONE(0xEE, kListEnd, "list-end")

// first (and last) byte, C++ name, name, form, end byte, least length
#define VORN_RECORD_LEADS(ONE, RANGE)                                                                    \
  RANGE(0x00, 0x3F, kLineClear, "line-clear", Form::kOneByte, kNoCode, 1)        /* line = low 6 bits */ \
  RANGE(0x40, 0x7F, kShortLineRecord, "short-line-record", Form::kShortRecord, kNoCode, 6)               \
  RANGE(0x80, 0x8F, kPartyStatusList, "party-status-list", Form::kList, kPartyListEnd, 2)                \
  ONE(0x90, kLineResetList, "line-reset-list", Form::kList, kListEnd, 2)                                 \
  RANGE(0x91, 0x9F, kPartyStatusList91, "party-status-list-91", Form::kList, kPartyListEnd, 2)           \
  ONE(0xA0, kSpecialLineList, "special-line-list", Form::kList, kListEnd, 2)                             \
  RANGE(0xA1, 0xAF, kPartyStatusListA1, "party-status-list-a-1", Form::kList, kPartyListEnd, 2)          \
  ONE(0xB0, kSequenceSet, "sequence-set", Form::kTwoBytes, kNoCode, 2)                                   \
  ONE(0xB1, kSequenceCheck, "sequence-check", Form::kTwoBytes, kNoCode, 2)                               \
  RANGE(0xB2, 0xBF, kPartyStatusListB2, "party-status-list-b-2", Form::kList, kPartyListEnd, 2)          \
  RANGE(0xC0, 0xFF, kLongLineRecord, "long-line-record", Form::kLongRecord, kNoCode, 7)

namespace lead {
using Form = RecordForm;
VORN_CODE_LIST(ListEnd, kListEnds, VORN_LIST_ENDS)
VORN_CODE_LIST(RecordLead, kRows, VORN_RECORD_LEADS)
// Every byte leads a record of some kind.
constexpr bool EveryByteLeads() {
  for (unsigned b = 0; b < 256; ++b)
    if (!Holds(kRows, b)) return false;
  return true;
}
static_assert(EveryByteLeads(), "a byte leads no record");
// The low four bits of a party status list's first byte: its selector.
inline constexpr std::uint8_t kSelectorMask = 0x0F;
// A line record's line: the low six bits of its first byte.
inline constexpr std::uint8_t kLineMask = 0x3F;
// Bit 7 of a line list's entry: the line was freed (else taken); a special
// line list has it the other way round.
inline constexpr std::uint8_t kFreedBit = 0x80;
}  // namespace lead

}  // namespace vorn::code
