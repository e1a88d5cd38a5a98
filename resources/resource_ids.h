#pragma once

// Resource numbers of the server's window, dialogs and strings; the Qt
// resource names below carry the same pictures and texts.
namespace vorn::res {

inline constexpr int kMainWindow = 102;
inline constexpr int kTermsDialog = 141;
inline constexpr int kAlarmDialog = 142;
inline constexpr int kAppIcon = 128;
inline constexpr int kTrayIconId = 1000;
inline constexpr int kTrayCallbackMessage = 0x400 + 100;
inline constexpr int kAboutCommand = 16;
inline constexpr int kHelpContext = 101;
inline constexpr const char* kAboutMenuText = "&About vorn...";  // string 101
inline constexpr const char* kTrayTip = "Servidor IP";

// Controls of the main window.
inline constexpr int kSerialPortField = 1003;
inline constexpr int kChangePortButton = 1004;
inline constexpr int kConnectionsButton = 1015;
inline constexpr int kSettingsButton = 1020;
inline constexpr int kVersionLabel = 1038;
// Controls of the terms dialog and the alarm.
inline constexpr int kTermsText = 1029;
inline constexpr int kAlarmText = 1030;

// Lamp bitmaps: dark / lit.
inline constexpr int kErroDark = 131, kErroLit = 132;
inline constexpr int kTxDark = 134, kTxLit = 135;
inline constexpr int kRxDark = 137, kRxLit = 136;
inline constexpr int kOkDark = 139, kOkLit = 138;

}  // namespace vorn::res
