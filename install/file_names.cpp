/*
 * Converts between the names of compressed files on the medium, their restored names and the names
 * they get on this system. A medium name passes through RestoreCompressedName and then
 * LinuxInstalledName; CompressedName goes the opposite way, from a program's name to the one on
 * the medium.
 */
#include "install/file_names.h"

#include <cctype>

namespace vorn::install {

std::string RestoreCompressedName(const std::string& name) {
  const std::size_t dot = name.rfind('.');
  // The last test demands an extension of exactly three characters; a name of any other form comes
  // back unchanged.
  if (name.empty() || name.back() != '_' || dot == std::string::npos || dot + 4 != name.size()) return name;
  const char first = static_cast<char>(std::tolower(static_cast<unsigned char>(name[dot + 1])));
  // An extension not listed below ends in its own first letter, with its case kept.
  char last = name[dot + 1];
  switch (first) {
    case 'c': last = 't'; break;
    case 'd': last = 'l'; break;
    case 'e': last = 'e'; break;
    case 'h': last = 'p'; break;
    case 't': last = 't'; break;
    case 'w': last = 'v'; break;
    default: break;
  }
  std::string out = name;
  out.back() = last;
  return out;
}

std::string CompressedName(const std::string& name) {
  if (name.empty()) return name;
  std::string out = name;
  out.back() = '_';
  return out;
}

namespace {
// Only s is lowered, so tail must be given in lower case, and n must be its length.
bool EndsWithNoCase(const std::string& s, const char* tail, std::size_t n) {
  if (s.size() < n) return false;
  for (std::size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(s[s.size() - n + i])) != tail[i]) return false;
  return true;
}
}  // namespace

std::string LinuxInstalledName(const std::string& restoredName) {
  if (EndsWithNoCase(restoredName, ".exe", 4)) return restoredName.substr(0, restoredName.size() - 4);
  if (EndsWithNoCase(restoredName, ".dll", 4)) return restoredName.substr(0, restoredName.size() - 4) + ".so";
  return restoredName;
}

bool IsLibraryName(const std::string& name) { return name.find(".dl") != std::string::npos; }

}  // namespace vorn::install
