#pragma once

// Resource numbers of the server's window, dialogs and strings; the Qt
// resource names below carry the same pictures and texts.
namespace vorn::res {

inline constexpr int kMainWindow = 102;
inline constexpr int kTermsDialog = 141;
inline constexpr int kAlarmDialog = 142;
inline constexpr int kPasswordDialog = 134;
inline constexpr int kConfigDialog = 135;
inline constexpr int kAttendantsDialog = 143;
inline constexpr int kAttendantNumberDialog = 144;
inline constexpr int kConnectionsDialog = 132;
inline constexpr int kSerialPortDialog = 129;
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
// Controls of the operator dialogs (1 and 2: OK and Cancel).
inline constexpr int kOkButton = 1;
inline constexpr int kCancelButton = 2;
inline constexpr int kPasswordEdit = 1021;
inline constexpr int kTcpPortEdit = 1002;
inline constexpr int kTcpPortButton = 1005;
inline constexpr int kNewPasswordEdit = 1022;
inline constexpr int kConfirmPasswordEdit = 1023;
inline constexpr int kPasswordButton = 1024;
inline constexpr int kConnectionLimitEdit = 1026;
inline constexpr int kRefreshLimitEdit = 1027;
inline constexpr int kHoldLimitEdit = 1031;
inline constexpr int kParkLimitEdit = 1032;
inline constexpr int kAttendantsButton = 1036;
inline constexpr int kIndicateErrorsCheck = 1039;
inline constexpr int kIndicateRefreshCheck = 1040;
inline constexpr int kAttendantList = 1037;
inline constexpr int kNewAttendantButton = 1033;
inline constexpr int kDeleteAttendantButton = 1034;
inline constexpr int kAttendantNumberEdit = 1035;
inline constexpr int kModeList = 1018;
inline constexpr int kInitializeButton = 1019;
inline constexpr int kConnectionList = 1016;
inline constexpr int kDisconnectButton = 1017;
inline constexpr int kSerialPortList = 1005;

// Lamp bitmaps: dark / lit.
inline constexpr int kErroDark = 131, kErroLit = 132;
inline constexpr int kTxDark = 134, kTxLit = 135;
inline constexpr int kRxDark = 137, kRxLit = 136;
inline constexpr int kOkDark = 139, kOkLit = 138;

}  // namespace vorn::res
