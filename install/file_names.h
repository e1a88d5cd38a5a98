#pragma once
#include <string>

namespace vorn::install {

// A compressed file's name ends in '_' in place of its last letter; the
// first letter of the three-letter extension says which letter that was
// ("vorn53.ex_" -> "vorn53.exe", "x.dl_" -> "x.dll").
std::string RestoreCompressedName(const std::string& name);

// The name of a compressed file on the medium for an installed name
// ("vorn53.exe" -> "vorn53.ex_").
std::string CompressedName(const std::string& name);

// What a restored name becomes on this system: a program keeps its own name
// without ".exe", a library is a ".so".
std::string LinuxInstalledName(const std::string& restoredName);

// A name holds a library when it contains ".dl".
bool IsLibraryName(const std::string& name);

}  // namespace vorn::install
