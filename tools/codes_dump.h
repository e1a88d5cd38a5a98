#pragma once
#include <cstdio>
#include <string>

namespace vorn::client {

// Every list of the protocol's codes (codes/) as one JSON document, a row a
// line: what `vornclient --dump-codes` prints, and what the protocol's
// document, the fuzz dictionaries and a dissector's value tables are made
// from or checked against. Each list has its kind, the C++ namespace of its
// constants, a title and its rows; each row its value ("last" too for a
// range), its C++ name, its name and the fields of its kind.
std::string DumpCodes();

// Prints the dump; the exit code of the option.
int PrintCodes(std::FILE* out);

}  // namespace vorn::client
