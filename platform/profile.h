#pragma once
#include <cstddef>
#include <string>

namespace vorn::platform {

// Private-profile (ini) functions as the server expects them: every call goes to
// the file at that moment (nothing cached), section and key names match
// without regard to letter case, and the file's text is Windows-1252 while the
// callers pass and get UTF-8. A file name without a folder lies in the
// Windows directory (see locations.h).

// The path a profile file name resolves to.
std::string ProfilePath(const std::string& fileName);

// Text of the key, or `defaultValue` when the key or the file is missing; at
// most room - 1 characters, as a buffer of `room` characters would hold.
std::string GetProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                             const std::string& defaultValue, std::size_t room);

// Leading decimal digits of the key's text as atoi reads them (optional
// blanks and sign); `defaultValue` when the key is missing or empty.
int GetProfileInt(const std::string& fileName, const std::string& section, const std::string& key, int defaultValue);

// Sets the key, creating the folder, the file, the section and the key as
// needed and keeping every other line as it was. Returns false on failure.
bool WriteProfileString(const std::string& fileName, const std::string& section, const std::string& key,
                        const std::string& value);

}  // namespace vorn::platform
