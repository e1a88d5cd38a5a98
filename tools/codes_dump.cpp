/*
 * Builds the JSON dump of the code lists from small pieces: nlohmann writes a list's head and each
 * row on one line, and DumpCodes adds the brackets, commas and line breaks between them. A row
 * hands its fields to FieldWriter as key and value. PrintCodes writes the finished string in one
 * go.
 */
#include "tools/codes_dump.h"

#include <nlohmann/json.hpp>

#include "codes/all_lists.h"

namespace vorn::client {

namespace {

using Json = nlohmann::ordered_json;

// A row's own fields as JSON values: texts (null where there is none),
// numbers, flags, and single characters as one-letter texts.
struct FieldWriter {
  Json& row;
  void operator()(const char* key, const char* text) const { row[key] = text ? Json(text) : Json(nullptr); }
  void operator()(const char* key, char c) const { row[key] = c ? Json(std::string(1, c)) : Json(nullptr); }
  void operator()(const char* key, bool flag) const { row[key] = flag; }
  void operator()(const char* key, code::CodeSet set) const {
    Json codes = Json::array();
    // Codes 0 to 15 are tested in rising order, so a set of 3 and 1 comes out as [1,3] and an
    // empty one as [].
    for (unsigned c = 0; c < 16; ++c)
      if (set.Has(c)) codes.push_back(c);
    row[key] = codes;
  }
  void operator()(const char* key, code::CodeRef ref) const {
    row[key] = ref.none() ? Json(nullptr) : Json(static_cast<unsigned>(ref.value));
  }
  void operator()(const char* key, unsigned value) const { row[key] = value; }
  // Needs its own overload: a std::uint8_t converts equally well to char, bool and unsigned, so
  // the call would be ambiguous.
  void operator()(const char* key, std::uint8_t value) const { row[key] = static_cast<unsigned>(value); }
  void operator()(const char* key, std::uint16_t value) const { row[key] = static_cast<unsigned>(value); }
};

}  // namespace

std::string DumpCodes() {
  std::string out = "{\"lists\":[\n";
  bool firstList = true;
  code::ForEachList([&](const char* kind, const char* ns, const char* title, const auto& rows) {
    Json head;
    head["kind"] = kind;
    head["namespace"] = ns;
    head["title"] = title;
    std::string text = head.dump();
    // {"kind":"x"} loses its closing brace here, and the "]}" after the rows closes both the array
    // and the list.
    text.pop_back();  // the rows go inside
    out += (firstList ? "" : ",\n") + text + ",\"rows\":[\n";
    firstList = false;
    bool firstRow = true;
    for (const auto& r : rows) {
      Json row;
      row["value"] = static_cast<unsigned>(r.first);
      if (r.IsRange()) row["last"] = static_cast<unsigned>(r.last);
      row["cpp"] = std::string(ns) + "::" + r.cppName;
      row["name"] = r.name;
      r.Fields(FieldWriter{row});
      out += (firstRow ? "" : ",\n") + row.dump();
      firstRow = false;
    }
    out += "\n]}";
  });
  out += "\n]}\n";
  return out;
}

int PrintCodes(std::FILE* out) {
  const std::string dump = DumpCodes();
  return std::fwrite(dump.data(), 1, dump.size(), out) == dump.size() ? 0 : 1;
}

}  // namespace vorn::client
