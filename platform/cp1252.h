#pragma once
#include <string>
#include <string_view>

namespace vorn::platform {

// The system's texts live as UTF-8 in the code and as Windows-1252 in files
// and on the wire; these convert at those borders. Characters that
// Windows-1252 cannot hold become '?'.
std::string Utf8ToCp1252(std::string_view utf8);
std::string Cp1252ToUtf8(std::string_view cp1252);

// Letter case folding of one Windows-1252 byte, for the case-insensitive
// names of the settings file.
unsigned char Cp1252ToUpper(unsigned char c);
bool Cp1252EqualNoCase(std::string_view a, std::string_view b);

}  // namespace vorn::platform
