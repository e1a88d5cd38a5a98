/*
 * Passes each read and write of a setting to the profile functions and hands the error record they
 * fill to Note. The first record with a reason latches unreadable_, and from then on reads give
 * defaults and writes return false without a profile call. Two free functions convert the
 * attendant list between text and party codes.
 */
#include "pbx/settings.h"

#include "platform/profile.h"
#include "platform/text.h"

namespace vorn {

std::string Settings::path() const { return platform::ProfilePath(fileName_); }

std::string Settings::ReadText(const char* section, const char* key, const std::string& defaultValue,
                               std::size_t room) const {
  if (unreadable_) return platform::ProfileDefault(defaultValue, room);
  platform::ProfileReadError error;
  std::string value = platform::GetProfileString(fileName_, section, key, defaultValue, room, &error);
  Note(error);
  return value;
}

int Settings::ReadInt(const char* section, const char* key, int defaultValue) const {
  if (unreadable_) return defaultValue;
  platform::ProfileReadError error;
  const int value = platform::GetProfileInt(fileName_, section, key, defaultValue, &error);
  Note(error);
  return value;
}

bool Settings::WriteText(const char* section, const char* key, const std::string& value) const {
  if (unreadable_) return false;
  platform::ProfileReadError error;
  const bool written = platform::WriteProfileString(fileName_, section, key, value, &error);
  Note(error);
  return written;
}

void Settings::SetUnreadableHandler(UnreadableHandler handler) {
  onUnreadable_ = std::move(handler);
  if (unreadable_ && onUnreadable_) onUnreadable_(readError_);
}

// An empty reason means success. The flag is set before the handler runs, so a handler that reads
// settings gets defaults and cannot come back here.
void Settings::Note(platform::ProfileReadError& error) const {
  if (error.reason.empty() || unreadable_) return;
  unreadable_ = true;
  readError_ = std::move(error);
  if (onUnreadable_) onUnreadable_(readError_);
}

int ParseAttendantList(const std::string& text, std::uint8_t* out, int capacity) {
  int count = 0;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = text.find(',', start);
    if (comma == std::string::npos) break;  // text after the last comma is no item
    const std::string item = text.substr(start, comma - start);
    start = comma + 1;
    const std::uint8_t code = static_cast<std::uint8_t>(platform::ParseLeadingInt(item));
    // Entries are stored plus 1, so 0 names no party; subtracting 1 would wrap it to 255. Skipped
    // entries use no capacity.
    if (code == 0) continue;
    if (count >= capacity) break;
    out[count++] = static_cast<std::uint8_t>(code - 1);
  }
  return count;
}

// Codes 0 and 11 become "1,12,"; ParseAttendantList would drop the last entry without its closing
// comma.
std::string FormatAttendantList(const std::uint8_t* list, int count) {
  std::string text;
  for (int i = 0; i < count; ++i) text += std::to_string(list[i] + 1) + ",";
  return text;
}

}  // namespace vorn
