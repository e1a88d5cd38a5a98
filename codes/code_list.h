#pragma once
#include <cstddef>
#include <cstdint>

// The machinery of the code lists: one list per kind of protocol code, each
// written once as an X-macro, from which come the named constants, the rows
// that every consumer reads (the server's views, the client's decoder, the
// dump of --dump-codes and what is made from it) and the compile-time checks.
//
// A list macro takes two row macros, ONE for a single code and RANGE for a
// run of codes that mean one thing (the party answers 101 to 105 are one
// row, not five):
//
//   #define VORN_EXAMPLE_CODES(ONE, RANGE)
//     ONE(0x29, kAnswer, "answer", <the kind's own fields>)
//     RANGE(101, 105, kPartyAnswer, "party-answer", <fields>)
//
// VORN_CODE_LIST(Row type, kRows, VORN_EXAMPLE_CODES) then declares, in the
// namespace it stands in, a constant per row (std::uint8_t for ONE, a Range
// for RANGE) and the array kRows of the rows in the order written, and
// fails the build when a value appears in two rows or when a name is not
// the C++ name in words ("kPbxMessage13" is "pbx-message-13").
namespace vorn::code {

// A run of codes that mean one thing. No implicit conversion: a range is
// asked whether it holds a code, or for its ends.
struct Range {
  std::uint8_t first;
  std::uint8_t last;
  constexpr bool Has(unsigned v) const { return v >= first && v <= last; }
};

// What every row of every list has. `name` is the code's one printed and
// JSON name; the C++ name is the constant's.
struct Row {
  std::uint8_t first;
  std::uint8_t last;
  const char* cppName;
  const char* name;
  constexpr bool Has(unsigned v) const { return v >= first && v <= last; }
  constexpr bool IsRange() const { return first != last; }
};

// The row of a list whose codes have nothing beyond their value and names.
struct PlainRow : Row {
  template <class F>
  constexpr void Fields(F&&) const {}
};

// Marks "none" in the fields that name another code (a reply type, a status).
inline constexpr std::uint8_t kNoCode = 0xFF;

// A field that names another code, or kNoCode; how rows hand such a field
// to what reads their fields, so that "none" is not taken for the code 0xFF.
struct CodeRef {
  std::uint8_t value;
  constexpr bool none() const { return value == kNoCode; }
};
// A field that holds a set of small codes (below 16), bit c for code c.
struct CodeSet {
  std::uint16_t bits;
  constexpr bool Has(unsigned c) const { return c < 16 && ((bits >> c) & 1u) != 0; }
};

// The row holding `value`, or nullptr.
template <class R, std::size_t N>
constexpr const R* Find(const R (&rows)[N], unsigned value) {
  for (const R& r : rows)
    if (r.Has(value)) return &r;
  return nullptr;
}

// Whether a row holds `value`. The lists' own checks use this rather than
// Find: a compiler that checks pointers for null at run time may not let a
// comparison of a row's address be a constant expression.
template <class R, std::size_t N>
constexpr bool Holds(const R (&rows)[N], unsigned value) {
  for (const R& r : rows)
    if (r.Has(value)) return true;
  return false;
}

// The row whose C++ name is `cppName`, or nullptr.
constexpr bool SameText(const char* a, const char* b) {
  while (*a && *a == *b) ++a, ++b;
  return *a == *b;
}
template <class R, std::size_t N>
constexpr const R* FindNamed(const R (&rows)[N], const char* cppName) {
  for (const R& r : rows)
    if (SameText(r.cppName, cppName)) return &r;
  return nullptr;
}

// The name of a code, nullptr for one the list does not have.
template <class R, std::size_t N>
constexpr const char* NameOf(const R (&rows)[N], unsigned value) {
  const R* r = Find(rows, value);
  return r ? r->name : nullptr;
}

// No value in two rows of one list, and every row's range the right way round.
template <class R, std::size_t N>
constexpr bool NoValueTwice(const R (&rows)[N]) {
  for (std::size_t i = 0; i < N; ++i) {
    if (rows[i].first > rows[i].last) return false;
    for (std::size_t j = i + 1; j < N; ++j)
      if (rows[i].first <= rows[j].last && rows[j].first <= rows[i].last) return false;
  }
  return true;
}

// The name a C++ name is in words: "kPbxMessage13" is "pbx-message-13",
// "kKeyFE" is "key-fe", "kQueryPartyA" is "query-party-a". A run of
// capitals is one word, and so is a run of digits.
constexpr bool IsUpper(char c) { return c >= 'A' && c <= 'Z'; }
constexpr bool IsLower(char c) { return c >= 'a' && c <= 'z'; }
constexpr bool IsDigit(char c) { return c >= '0' && c <= '9'; }
constexpr bool NameIsCppNameInWords(const char* cpp, const char* name) {
  if (cpp[0] != 'k' || !IsUpper(cpp[1])) return false;
  const char* n = name;
  for (const char* c = cpp + 1; *c; ++c) {
    const char prev = c == cpp + 1 ? '\0' : c[-1];
    bool wordStart = false;
    if (prev != '\0') {
      if (IsUpper(*c)) wordStart = !IsUpper(prev) || IsLower(c[1]);
      else if (IsDigit(*c)) wordStart = !IsDigit(prev);
      else wordStart = IsDigit(prev);
    }
    if (wordStart && *n++ != '-') return false;
    const char lower = IsUpper(*c) ? static_cast<char>(*c - 'A' + 'a') : *c;
    if (*n++ != lower) return false;
  }
  return *n == '\0';
}

template <class R, std::size_t N>
constexpr bool NamesAreCppNamesInWords(const R (&rows)[N]) {
  for (const R& r : rows)
    if (!NameIsCppNameInWords(r.cppName, r.name)) return false;
  return true;
}

}  // namespace vorn::code

#define VORN_CODE_CONSTANT(value, id, ...) inline constexpr std::uint8_t id = value;
#define VORN_CODE_RANGE_CONSTANT(first, last, id, ...) inline constexpr ::vorn::code::Range id{first, last};
#define VORN_CODE_ROW(value, id, name, ...) {{value, value, #id, name}, __VA_ARGS__},
#define VORN_CODE_RANGE_ROW(first, last, id, name, ...) {{first, last, #id, name}, __VA_ARGS__},

#define VORN_CODE_LIST(RowType, rowsName, LIST)                                           \
  LIST(VORN_CODE_CONSTANT, VORN_CODE_RANGE_CONSTANT)                                      \
  inline constexpr RowType rowsName[] = {LIST(VORN_CODE_ROW, VORN_CODE_RANGE_ROW)};       \
  static_assert(::vorn::code::NoValueTwice(rowsName), "a value appears twice in " #LIST); \
  static_assert(::vorn::code::NamesAreCppNamesInWords(rowsName), "a name is not its C++ name in words in " #LIST);

// An enumeration of a row field with the names the dump prints, in one list:
//   #define VORN_EXAMPLE_SHAPES(X) X(kNone, "none") X(kParty, "party")
//   VORN_CODE_ENUM(Shape, VORN_EXAMPLE_SHAPES)
// declares enum class Shape and constexpr const char* NameOf(Shape).
#define VORN_CODE_ENUM_VALUE(id, name) id,
#define VORN_CODE_ENUM_NAME(id, name) name,
#define VORN_CODE_ENUM(Enum, LIST)                                \
  enum class Enum : std::uint8_t { LIST(VORN_CODE_ENUM_VALUE) };  \
  constexpr const char* NameOf(Enum e) {                          \
    constexpr const char* kNames[] = {LIST(VORN_CODE_ENUM_NAME)}; \
    return kNames[static_cast<std::size_t>(e)];                   \
  }
