#pragma once
#include <string>

namespace vorn::install {

// The server shortcut is a desktop entry named as the original link file,
// for both builds, kept in the install folder; the program group, autostart
// and desktop get copies of it.
inline constexpr const char* kShortcutName = "Vorn31.desktop";

// The entry's text: the program, its working folder, the description.
std::string ShortcutText(const std::string& installFolder, const std::string& programName,
                         const std::string& title);

// Writes the shortcut into the install folder, then copies it into the
// program group (created with its parents; one that exists counts as
// created). Returns what failed, one message per line ("Save failed!"), or
// an empty text.
std::string CreateShortcut(const std::string& installFolder, const std::string& programName,
                           const std::string& title, const std::string& programGroup);

// Copies the install folder's shortcut into `folder`. False when either
// file cannot be opened.
bool CopyShortcut(const std::string& installFolder, const std::string& folder);

void PlaceAutostartCopy(const std::string& installFolder, const std::string& startupFolder);
void PlaceDesktopCopy(const std::string& installFolder, const std::string& desktopFolder);

}  // namespace vorn::install
