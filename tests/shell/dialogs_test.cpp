// The operator dialogs on Qt's offscreen platform over the real core on
// simulated time: each is opened from its command, typed into and clicked,
// and the settings file, the values in use and the wire are checked.
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>
#include <QFontInfo>
#include <QStyle>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QImage>
#include <QListWidget>
#include <QPainter>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTextBrowser>
#include <QTextEdit>

#include <cstdlib>
#include <deque>
#include <memory>
#include <set>

#include "pbx/app_messages.h"
#include "pbx/crc16.h"
#include "platform/cp1252.h"
#include "platform/sim_event_loop.h"
#include "resources/resource_ids.h"
#include "shell/alarm_window.h"
#include "shell/attendant_number_dialog.h"
#include "shell/attendants_dialog.h"
#include "shell/config_dialog.h"
#include "shell/connections_dialog.h"
#include "shell/main_window.h"
#include "shell/operator_dialogs.h"
#include "shell/password_dialog.h"
#include "shell/serial_port_dialog.h"
#include "shell/server_core.h"
#include "shell/startup_settings.h"
#include "shell/terms_dialog.h"
#include "tests/applink/link_harness.h"
#include "tests/support/fake_screen.h"
#include "tests/support/fake_serial_device.h"
#include "tests/support/temp_dir.h"
#include "tests/support/test_port.h"

// Qt's strings in gtest's messages, as text.
inline void PrintTo(const QString& s, std::ostream* os) { *os << '"' << s.toStdString() << '"'; }

namespace vorn {
namespace {


// The application link refreshes the connections dialog through the screen;
// with `alarms` set, the alarms open their real windows.
class DialogScreen : public test::FakeScreen {
 public:
  // The base version runs first, then the call goes on to the real dialogs. The pointer is null
  // while Start() builds the core and its listener, because the dialogs are built afterwards on
  // top of that core.
  void RefreshConnectionsDialog() override {
    test::FakeScreen::RefreshConnectionsDialog();
    if (dialogs) dialogs->RefreshConnectionsDialog();
  }
  // An alarm the core raises opens a window only when a test has set `alarms`. Tests that build an
  // ErrorAlarms of their own without setting it here drive that object directly.
  void ShowErrorAlarm(const std::string& captionDetail, const std::string& text) override {
    test::FakeScreen::ShowErrorAlarm(captionDetail, text);
    if (alarms) alarms->ShowErrorAlarm(captionDetail, text);
  }
  // Must be given the same caption detail and text the alarm was shown with, since that pair is
  // what is handed on to name the alarm to take back.
  void WithdrawErrorAlarm(const std::string& captionDetail, const std::string& text) override {
    test::FakeScreen::WithdrawErrorAlarm(captionDetail, text);
    if (alarms) alarms->WithdrawAlarm(captionDetail, text);
  }
  // Not owned. Start() sets it once the dialogs exist, and both Start() and the fixture's
  // destructor clear it before the dialogs are destroyed.
  OperatorDialogs* dialogs = nullptr;
  // Not owned. It points to a local of the test that sets it, and this screen outlives the test
  // body, so the test has to clear it before it returns.
  ErrorAlarms* alarms = nullptr;
};

// Holds a whole server without its main window: a settings file, a core on a fake serial device
// and the dialogs under a bare parent widget. A test writes its settings, calls Start(), then
// opens a dialog with dialogs->Command() and finds it with Open().
class DialogsTest : public ::testing::Test {
 protected:
  DialogsTest() {
    // With port 0 the system picks any free port, so tests running side by side do not collide. A
    // test that connects asks core->app().listeningPort() for the real number.
    settings.WriteText(key::kTcpIp, key::kPorta, "0");
  }
  // Tears down from the users to the used: the dialogs refer to both the parent widget and the
  // core, so they go first. The screen's pointer is cleared before that, so that nothing is
  // forwarded to dialogs already destroyed.
  ~DialogsTest() override {
    screen.dialogs = nullptr;
    dialogs.reset();
    parent.reset();
    core.reset();
  }

  // The core as start-up leaves it, with the settings as they are now.
  void Start() {
    // Tests with a table of cases call Start() once for each case, so the previous core and its
    // dialogs go first, in the destructor's order.
    screen.dialogs = nullptr;
    dialogs.reset();
    parent.reset();
    core.reset();
    // The core takes ownership of the device. The raw pointer kept in `dev` lets a test script
    // open errors and read the open name, and it is valid only until the next Start() replaces the
    // core.
    auto device = std::make_unique<test::FakeSerialDevice>();
    dev = device.get();
    core = std::make_unique<ServerCore>(loop, settings, screen, clock, std::move(device), kVorn53);
    // The settings are read at this moment: what a test writes before Start() is in use, while
    // what it writes afterwards is only in the file. Several tests rely on that difference.
    core->ApplySettings(ReadStartupSettings(settings));
    core->RebuildListener();
    parent = std::make_unique<QWidget>();
    // The last argument takes the place of the main window's serial port field: the name that
    // would be shown there lands in `field`.
    dialogs = std::make_unique<OperatorDialogs>(*parent, *core, trace, [this](const std::string& p) { field = p; });
    screen.dialogs = dialogs.get();
  }

  // The open dialog of this kind, the newest, or null.
  template <typename D>
  D* Open() {
    // No event loop runs between the steps of a test, so dialogs closed with deleteLater() would
    // stay among the parent's children. Delivering the deferred deletes here removes them, which
    // also means that a pointer to a closed dialog must not be used after the next Open().
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    D* found = nullptr;
    for (D* d : parent->findChildren<D*>())
      if (d->isVisible()) found = d;
    return found;
  }
  // A control's object name is its kind letter followed by its resource id: 'e' for a line edit,
  // 'b' for a button, 'c' for a check box and 'l' for a list or combo box. The password field, for
  // instance, is "e1021". A name that is not found fails the test here and comes back as null.
  template <typename W>
  static W* Control(QWidget* dialog, char kind, int id) {
    W* w = dialog->findChild<W*>(QString("%1%2").arg(QChar(kind)).arg(id));
    EXPECT_NE(w, nullptr) << kind << id;
    return w;
  }
  // QPushButton::click() does nothing on a disabled button, which several tests use to show that a
  // button refuses.
  static void Click(QWidget* dialog, int id) { Control<QPushButton>(dialog, 'b', id)->click(); }
  static void Type(QWidget* dialog, int id, const QString& text) {
    QLineEdit* e = Control<QLineEdit>(dialog, 'e', id);
    e->clear();
    e->insert(text);  // as typed: within the field's room, with its change signals
  }
  std::string Stored(const char* section, const char* k) const { return settings.ReadText(section, k, "<none>", 300); }

  // Goes the operator's way, through the password dialog, and returns null when the password is
  // refused. For it to be accepted its digest must be in use already, either read by Start() from
  // the stored key or set in the core by the test.
  ConfigDialog* OpenConfig(const QString& password) {
    dialogs->Command(res::kSettingsButton);
    auto* p = Open<PasswordDialog>();
    EXPECT_NE(p, nullptr);
    Type(p, res::kPasswordEdit, password);
    Click(p, res::kOkButton);
    return Open<ConfigDialog>();
  }

  // The order of these members matters. The directory and the variable naming it come before the
  // settings file, and the settings, loop, screen and clock come before the core that keeps using
  // them; destruction runs the other way round.
  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  Settings settings{"vorn53.ini"};
  platform::SimEventLoop loop;
  DialogScreen screen;
  // Each reading gives the same empty time, and setting it reports success but changes nothing, so
  // no result depends on the machine's clock.
  class FixedClock : public platform::LocalClock {
   public:
    platform::LocalTime Now() override { return {}; }
    bool Set(const platform::LocalTime&) override { return true; }
  } clock;
  platform::UiTrace trace;
  test::FakeSerialDevice* dev = nullptr;
  std::unique_ptr<ServerCore> core;
  std::unique_ptr<QWidget> parent;
  std::unique_ptr<OperatorDialogs> dialogs;
  // Stays empty until the dialogs report a serial port.
  std::string field;
};

// The password is kept as a 16-bit checksum of its Windows-1252 bytes, not as text. The settings
// file holds it as a decimal number, which is why callers pass the result through std::to_string.
std::int32_t Digest(const char* utf8) {
  const std::string b = platform::Utf8ToCp1252(utf8);
  return Crc16Kermit(reinterpret_cast<const std::uint8_t*>(b.data()), b.size());
}

// --- Password and configuration ---------------------------------------------

TEST_F(DialogsTest, TheConfigurationOpensOnlyBehindTheRightPassword) {
  // Written before Start(), so here the digest in use comes from the file, as it does when the
  // server starts. Most other tests set accessDigest in the core instead.
  settings.WriteText(key::kRamal, key::kChave, std::to_string(Digest("senha")));
  Start();
  EXPECT_EQ(OpenConfig("errada"), nullptr);
  EXPECT_EQ(Open<PasswordDialog>(), nullptr);  // closed all the same
  EXPECT_NE(OpenConfig("senha"), nullptr);
  EXPECT_EQ(Open<PasswordDialog>(), nullptr);
}

TEST_F(DialogsTest, APasswordWithAccentsIsDigestedAsWindows1252) {
  // ç is one byte, 0xE7, on the Windows peers; its UTF-8 form would be two.
  const std::uint8_t cp1252[] = {'a', 0xE7, 'o'};
  // The expected digest is computed from the raw bytes and not through Digest(), so the dialog's
  // conversion is not measured with the same helper it would share a mistake with.
  settings.WriteText(key::kRamal, key::kChave, std::to_string(Crc16Kermit(cp1252, sizeof cp1252)));
  Start();
  EXPECT_NE(OpenConfig(QString::fromUtf8("aço")), nullptr);
}

TEST_F(DialogsTest, TheConfigurationShowsTheStoredPortAndTheValuesInUse) {
  settings.WriteText(key::kTcpIp, key::kLimiteConexoes, "40");
  settings.WriteText(key::kTcpIp, key::kLimiteRefresh, "2");  // 4 in use
  settings.WriteText(key::kTempos, key::kLimiteRetencao, "20");
  settings.WriteText(key::kTempos, key::kLimiteEstacionamento, "90");
  settings.WriteText(key::kTcpIp, key::kIndicarFalhaRefresh, "1");
  Start();
  settings.WriteText(key::kTcpIp, key::kPorta, "2345");  // the file, not the listener's
  // Replaces the digest in use directly. The password dialog compares with this value, so nothing
  // has to be stored for "x" to open the configuration.
  core->pbx().interpreter.accessDigest = Digest("x");
  ConfigDialog* c = OpenConfig("x");
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(Control<QLineEdit>(c, 'e', res::kTcpPortEdit)->text(), "2345");
  EXPECT_EQ(Control<QLineEdit>(c, 'e', res::kConnectionLimitEdit)->text(), "40");
  // The file says 2, but start-up raised it to the lowest refresh limit, 4, and the field shows
  // the value in use.
  EXPECT_EQ(Control<QLineEdit>(c, 'e', res::kRefreshLimitEdit)->text(), "4");
  EXPECT_EQ(Control<QLineEdit>(c, 'e', res::kHoldLimitEdit)->text(), "20");
  EXPECT_EQ(Control<QLineEdit>(c, 'e', res::kParkLimitEdit)->text(), "90");
  EXPECT_FALSE(Control<QCheckBox>(c, 'c', res::kIndicateErrorsCheck)->isChecked());
  EXPECT_TRUE(Control<QCheckBox>(c, 'c', res::kIndicateRefreshCheck)->isChecked());
  // Both password fields are empty when the dialog opens, and two empty texts do not count as a
  // new password.
  EXPECT_FALSE(Control<QPushButton>(c, 'b', res::kPasswordButton)->isEnabled());
}

TEST_F(DialogsTest, OkStoresTheLimitsInUseWithTheirClamps) {
  // The four typed texts, then what must be in use after OK. Connections are cut to 96 and the
  // refresh limit is held between 4 and 200; the times are typed in seconds and used in
  // milliseconds. In the first row 150 becomes 96, 250 becomes 200, and 20 s and 300 s become
  // 20000 and 300000 ms.
  const struct {
    const char *connections, *refresh, *hold, *park;
    int wantConnections, wantRefresh;
    std::uint32_t wantHoldMs, wantParkMs;
  } cases[] = {
      {"150", "250", "20", "300", 96, 200, 20000, 300000},
      {"0", "2", "0", "5", 40, 4, 0, 5000},        // 0 keeps the connection limit
      {"-5", "4", "1", "1", 40, 4, 1000, 1000},    // so does a negative one
      {"-1", "4", "1", "1", 40, 4, 1000, 1000},
      {"1", "4", "1", "1", 1, 4, 1000, 1000},
      {"abc", "260", "abc", "-5", 40, 200, 15000, 180000},  // no number keeps a time limit
      {"12", "abc", "7", "x9", 12, 4, 7000, 180000},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.connections);
    // Each case starts from 40 connections, 15 s and 180 s, so a result of 40, 15000 or 180000
    // means the old value was kept. The refresh limit is not put back: the sixth case leaves 200
    // stored, and "abc" in the seventh still gives 4, so a text that is no number falls to the
    // minimum there.
    settings.WriteText(key::kTcpIp, key::kLimiteConexoes, "40");
    settings.WriteText(key::kTempos, key::kLimiteRetencao, "15");
    settings.WriteText(key::kTempos, key::kLimiteEstacionamento, "180");
    // The previous case stored "1". Without this the click below would clear the box instead of
    // ticking it.
    settings.WriteText(key::kTcpIp, key::kIndicarErros, "0");
    Start();
    core->pbx().interpreter.accessDigest = Digest("x");
    ConfigDialog* c = OpenConfig("x");
    ASSERT_NE(c, nullptr);
    Type(c, res::kConnectionLimitEdit, k.connections);
    Type(c, res::kRefreshLimitEdit, k.refresh);
    Type(c, res::kHoldLimitEdit, k.hold);
    Type(c, res::kParkLimitEdit, k.park);
    Control<QCheckBox>(c, 'c', res::kIndicateErrorsCheck)->click();
    Click(c, res::kOkButton);
    EXPECT_EQ(Open<ConfigDialog>(), nullptr);
    EXPECT_EQ(core->app().connectionLimit(), k.wantConnections);
    EXPECT_EQ(core->app().refreshLimit(), k.wantRefresh);
    EXPECT_EQ(core->holdLimitMs(), k.wantHoldMs);
    EXPECT_EQ(core->parkLimitMs(), k.wantParkMs);
    EXPECT_TRUE(core->app().indicateErrors());
    EXPECT_EQ(Stored(key::kTcpIp, key::kLimiteConexoes), std::to_string(k.wantConnections));
    // What is stored is what is in use, so a restart keeps it.
    EXPECT_EQ(Stored(key::kTcpIp, key::kLimiteRefresh), std::to_string(k.wantRefresh));
    EXPECT_EQ(Stored(key::kTempos, key::kLimiteRetencao), std::to_string(k.wantHoldMs / 1000));
    EXPECT_EQ(Stored(key::kTempos, key::kLimiteEstacionamento), std::to_string(k.wantParkMs / 1000));
    EXPECT_EQ(Stored(key::kTcpIp, key::kIndicarErros), "1");
    // This box was not touched, yet OK writes its unticked state too.
    EXPECT_EQ(Stored(key::kTcpIp, key::kIndicarFalhaRefresh), "0");
    // Reads the file back the way a restart does, to show that the start-up's own limits do not
    // change the stored value again.
    EXPECT_EQ(ReadStartupSettings(settings).refreshLimit, k.wantRefresh);
  }
}

TEST_F(DialogsTest, ThePortButtonTakesOnlyAPortNumber) {
  Start();
  core->pbx().interpreter.accessDigest = Digest("x");
  ConfigDialog* c = OpenConfig("x");
  ASSERT_NE(c, nullptr);
  // The count is taken after Start(), which has built the listener already, so only the difference
  // from here on matters.
  const std::uint64_t builds = core->app().listenerBuilds();
  // Not a number, zero, above 65535, digits with a letter among them, and nothing at all.
  for (const char* bad : {"abc", "0", "70000", "20a0", ""}) {
    Type(c, res::kTcpPortEdit, bad);
    Click(c, res::kTcpPortButton);
    EXPECT_EQ(Stored(key::kTcpIp, key::kPorta), "0") << bad;
    // For the typed "0" the stored text is the same whether it was taken or not, as the fixture
    // wrote "0" itself. The unchanged number of builds is what shows that it was refused.
    EXPECT_EQ(core->app().listenerBuilds(), builds) << bad;
  }
  // A port that can be bound is needed here, because the button rebuilds the listener at once and
  // the test then reads the port back from it.
  const std::uint16_t port = test::FreePort();
  Type(c, res::kTcpPortEdit, QString::number(port));
  Click(c, res::kTcpPortButton);
  EXPECT_EQ(Stored(key::kTcpIp, key::kPorta), std::to_string(port));
  EXPECT_EQ(core->app().listenerBuilds(), builds + 1);
  EXPECT_EQ(core->app().listeningPort(), port);
  EXPECT_NE(Open<ConfigDialog>(), nullptr);  // the dialog stays open
}

TEST_F(DialogsTest, ThePasswordButtonNeedsTwoEqualTextsThatAreNotEmpty) {
  Start();
  core->pbx().interpreter.accessDigest = Digest("x");
  ConfigDialog* c = OpenConfig("x");
  ASSERT_NE(c, nullptr);
  QPushButton* button = Control<QPushButton>(c, 'b', res::kPasswordButton);
  Type(c, res::kNewPasswordEdit, "nova");
  // One letter short: the button has to compare the whole texts, not just see that both fields
  // hold something.
  Type(c, res::kConfirmPasswordEdit, "nov");
  EXPECT_FALSE(button->isEnabled());
  Type(c, res::kConfirmPasswordEdit, "nova");
  EXPECT_TRUE(button->isEnabled());
  // The texts are equal again once both are cleared, so this checks the rule against empty
  // passwords apart from the rule that they agree.
  Type(c, res::kNewPasswordEdit, "");
  Type(c, res::kConfirmPasswordEdit, "");
  EXPECT_FALSE(button->isEnabled());
  button->click();  // disabled: nothing
  EXPECT_EQ(Stored(key::kRamal, key::kChave), "<none>");

  Type(c, res::kNewPasswordEdit, "nova");
  Type(c, res::kConfirmPasswordEdit, "nova");
  button->click();
  // The new password counts from this moment, in the core as well as in the file, without a
  // restart.
  EXPECT_EQ(core->pbx().interpreter.accessDigest, Digest("nova"));
  EXPECT_EQ(Stored(key::kRamal, key::kChave), std::to_string(Digest("nova")));
  EXPECT_FALSE(button->isEnabled());  // the fields are emptied
}

// --- Attendants -------------------------------------------------------------

class AttendantsTest : public DialogsTest {
 protected:
  // Extensions 0..95 numbered 2000..2095; extensions begin with a 2.
  void NumberTheExtensions() {
    // No PBX answers in these tests, so the tables it would send are written straight into the
    // mirror. Start() makes a new core with a new mirror, so this has to be called after it.
    Mirror& m = core->pbx().mirror;
    m.pbxConfig[layout::kFeatureDigitBase + 1] = 2;
    m.pbxConfig[layout::kFeatureDigitBase + 2] = 9;
    m.pbxConfig[layout::kFeatureDigitBase + 5] = 8;
    m.pbxConfig[layout::kFeatureDigitBase + 7] = 7;
    for (int i = 0; i < 96; ++i) {
      // The number is 2000 plus the extension's index, so 2040 is extension 40. The tests use this
      // to go from a number on the screen to the entry expected in the file.
      const std::string n = std::to_string(2000 + i);
      PackDigits(m.extensionNumberTable[i], n.c_str(), 4);
    }
  }
  // The attendants are reached through the configuration, so this leaves two dialogs open, the
  // configuration beneath the one returned.
  AttendantsDialog* OpenAttendants() {
    core->pbx().interpreter.accessDigest = Digest("x");
    ConfigDialog* c = OpenConfig("x");
    EXPECT_NE(c, nullptr);
    Click(c, res::kAttendantsButton);
    return Open<AttendantsDialog>();
  }
  QStringList Lines(AttendantsDialog* a) {
    QStringList out;
    auto* l = Control<QListWidget>(a, 'l', res::kAttendantList);
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
  }
};

TEST_F(AttendantsTest, ListsAddsAndRemovesInOrderAndStoresEachChange) {
  // The file counts extensions from 1 and ends each entry with a comma: 11 is extension 10, shown
  // as 2010.
  settings.WriteText(key::kPabx, key::kAtendedores, "11,12,13,");
  Start();
  NumberTheExtensions();
  AttendantsDialog* a = OpenAttendants();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(Lines(a), (QStringList{"2010", "2011", "2012"}));

  Click(a, res::kNewAttendantButton);
  AttendantNumberDialog* n = Open<AttendantNumberDialog>();
  ASSERT_NE(n, nullptr);
  for (const char* notAnExtension : {"2999", "2095", "abc"}) {  // unknown, the queue extension, nonsense
    Type(n, res::kAttendantNumberEdit, notAnExtension);
    Click(n, res::kOkButton);
    EXPECT_NE(Open<AttendantNumberDialog>(), nullptr) << notAnExtension;
  }
  // Number 2040 is extension 40, so it is appended to the file as 41. The dialog stayed open
  // through the three refusals, and the same one takes this number.
  Type(n, res::kAttendantNumberEdit, "2040");
  Click(n, res::kOkButton);
  EXPECT_EQ(Open<AttendantNumberDialog>(), nullptr);
  EXPECT_EQ(Lines(a), (QStringList{"2010", "2011", "2012", "2040"}));
  EXPECT_EQ(Stored(key::kPabx, key::kAtendedores), "11,12,13,41,");

  Click(a, res::kDeleteAttendantButton);  // nothing selected
  EXPECT_EQ(core->pbx().mirror.attendantCount, 4);
  // Row 1 is 2011, in the middle, so the entries after it have to move up without changing their
  // order.
  Control<QListWidget>(a, 'l', res::kAttendantList)->setCurrentRow(1);
  Click(a, res::kDeleteAttendantButton);
  EXPECT_EQ(Lines(a), (QStringList{"2010", "2012", "2040"}));
  EXPECT_EQ(Stored(key::kPabx, key::kAtendedores), "11,13,41,");
  // In memory extensions count from 0: number 2012 is 12 here and 13 in the file.
  EXPECT_EQ(core->pbx().mirror.attendantList[1], 12);
}

TEST_F(AttendantsTest, ANinetySeventhAttendantIsRefused) {
  std::string list;
  // Entries 1 to 95 stand for extensions 0 to 94, which leaves one of the 96 places free.
  for (int i = 0; i < 95; ++i) list += std::to_string(i + 1) + ",";
  settings.WriteText(key::kPabx, key::kAtendedores, list);
  Start();
  NumberTheExtensions();
  AttendantsDialog* a = OpenAttendants();
  ASSERT_NE(a, nullptr);
  Click(a, res::kNewAttendantButton);
  AttendantNumberDialog* n = Open<AttendantNumberDialog>();
  ASSERT_NE(n, nullptr);
  // Extension 3 is in the list already, as entry 4. Each number but the queue extension's 2095 is
  // taken by now, so the last place is filled with a duplicate, which the dialog accepts.
  Type(n, res::kAttendantNumberEdit, "2003");
  Click(n, res::kOkButton);
  EXPECT_EQ(core->pbx().mirror.attendantCount, 96);
  EXPECT_FALSE(Control<QPushButton>(a, 'b', res::kNewAttendantButton)->isEnabled());
  Click(a, res::kNewAttendantButton);
  EXPECT_EQ(Open<AttendantNumberDialog>(), nullptr);
  EXPECT_EQ(core->pbx().mirror.attendantCount, 96);
  EXPECT_EQ(core->pbx().mirror.flag2, 0x55);
  // Zero means that no guard byte was found damaged: filling the list to its last place wrote
  // nothing beyond it.
  EXPECT_EQ(core->pbx().FirstDamagedGuardByte(), 0);
}

// --- Connections --------------------------------------------------------------

class ConnectionsTest : public DialogsTest {
 protected:
  // The client connects from the same thread that runs the server's loop, so the loop is turned a
  // few times before returning; until then the server has not taken the connection into its table.
  test::TestClient& Connect() {
    test::TestClient& c = clients.emplace_back();
    EXPECT_TRUE(c.Connect(core->app().listeningPort()));
    for (int i = 0; i < 3; ++i) loop.RunPending();
    return c;
  }
  QStringList Lines(ConnectionsDialog* d) {
    QStringList out;
    auto* l = Control<QListWidget>(d, 'l', res::kConnectionList);
    for (int i = 0; i < l->count(); ++i) out << l->item(i)->text();
    return out;
  }
  // A deque, because Connect() hands out references to its elements and adding at the end of a
  // deque leaves them valid, where a vector could move them. As a member of the derived class it
  // is destroyed before the core.
  std::deque<test::TestClient> clients;
};

TEST_F(ConnectionsTest, OpeningSelectsTheStoredModeAndAppliesNothing) {
  const struct {
    const char* stored;
    int selected;
  } cases[] = {{nullptr, 2}, {"0", 0}, {"4", 4}, {"7", -1}, {"x", -1}};
  // The missing key has to be the first case, since each later one writes the key and nothing
  // removes it. Opening with no key selects mode 2, and "2" is then found in the file; a number
  // outside the five modes, or no number, selects nothing.
  for (const auto& k : cases) {
    SCOPED_TRACE(k.stored ? k.stored : "missing");
    if (k.stored) settings.WriteText(key::kRamal, key::kModoInicializacao, k.stored);
    Start();
    // The list offers modes 0 to 4 only, so if opening the dialog applied any of them the 9 would
    // be gone.
    core->pbx().init.initMode = 9;  // what no dialog would choose
    dialogs->Command(res::kConnectionsButton);
    ConnectionsDialog* d = Open<ConnectionsDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Control<QComboBox>(d, 'l', res::kModeList)->currentIndex(), k.selected);
    EXPECT_EQ(Control<QComboBox>(d, 'l', res::kModeList)->count(), 5);
    EXPECT_EQ(core->pbx().init.initMode, 9);
    EXPECT_TRUE(core->pbx().tx.IsEmpty());
    EXPECT_EQ(Stored(key::kRamal, key::kModoInicializacao), k.stored ? k.stored : "2");
    Click(d, res::kOkButton);
  }
}

TEST_F(ConnectionsTest, TheOperatorsChoiceOfModeAppliesAtOnceAndInicializarAgain) {
  settings.WriteText(key::kRamal, key::kModoInicializacao, "2");
  Start();
  dialogs->Command(res::kConnectionsButton);
  ConnectionsDialog* d = Open<ConnectionsDialog>();
  ASSERT_NE(d, nullptr);
  QComboBox* modes = Control<QComboBox>(d, 'l', res::kModeList);
  EXPECT_EQ(modes->itemText(3), QString::fromUtf8("PC não atendendo fila"));
  // A key press is a choice made by the operator. Changing the index from code would not stand for
  // that, and the dialog has to tell the two apart so that opening it applies nothing.
  QTest::keyClick(modes, Qt::Key_Down);
  EXPECT_EQ(modes->currentIndex(), 3);
  EXPECT_EQ(core->pbx().init.initMode, 3);
  EXPECT_EQ(Stored(key::kRamal, key::kModoInicializacao), "3");
  EXPECT_FALSE(core->pbx().tx.IsEmpty());

  // Mode 3 is in use already, so it is overwritten to make the second application visible.
  core->pbx().init.initMode = 9;
  Click(d, res::kInitializeButton);
  EXPECT_EQ(core->pbx().init.initMode, 3);
}

TEST_F(ConnectionsTest, TheListFollowsTheTableAndDesligarReleasesTheSelectedSlot) {
  Start();
  Connect();
  dialogs->Command(res::kConnectionsButton);
  ConnectionsDialog* d = Open<ConnectionsDialog>();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(Lines(d), (QStringList{"127.0.0.1"}));
  // The dialog is already open here. The new clients reach its list through the screen, which the
  // core tells of each change.
  test::TestClient& second = Connect();
  test::TestClient& third = Connect();
  EXPECT_EQ(Lines(d).size(), 3);

  Click(d, res::kDisconnectButton);  // nothing selected: nothing happens
  EXPECT_EQ(core->app().connectionCount(), 3);

  QListWidget* list = Control<QListWidget>(d, 'l', res::kConnectionList);
  // Slots follow the order of connecting, so row 1 is the second client and the third moves up to
  // its place.
  list->setCurrentRow(1);
  Click(d, res::kDisconnectButton);
  EXPECT_EQ(core->app().connectionCount(), 2);
  EXPECT_EQ(Lines(d).size(), 2);
  EXPECT_TRUE(second.Closed());
  EXPECT_FALSE(third.Closed());

  // The selected application stays selected when one before it goes.
  list->setCurrentRow(1);
  // Released from the core's side, not by the dialog's button. The selection was on row 1, the
  // third client, and has to follow it to row 0 instead of staying on a row that is gone.
  core->app().ReleaseSlot(0);
  EXPECT_EQ(Lines(d).size(), 1);
  ASSERT_NE(list->currentItem(), nullptr);
  EXPECT_EQ(list->currentRow(), 0);
  // All the clients show the same address, so only the port at their own end tells which one is
  // left.
  EXPECT_EQ(core->app().entry(0).peerPort, third.localPort());
}

// --- Serial port ----------------------------------------------------------------

TEST_F(DialogsTest, TheSerialPortDialogKeepsTheChoiceOnlyWhenThePortOpens) {
  Start();
  // The fake device now fails each open of COM2 with error 2; the other ports still open.
  dev->openErrors["COM2"] = 2;
  dialogs->Command(res::kChangePortButton);
  SerialPortDialog* s = Open<SerialPortDialog>();
  ASSERT_NE(s, nullptr);
  QListWidget* ports = Control<QListWidget>(s, 'l', res::kSerialPortList);
  ASSERT_EQ(ports->count(), 4);
  EXPECT_EQ(ports->currentItem()->text(), "COM1");
  EXPECT_EQ(ports->item(3)->text(), "COM4");

  ports->setCurrentRow(1);
  Click(s, res::kOkButton);
  EXPECT_NE(Open<SerialPortDialog>(), nullptr);
  EXPECT_EQ(Stored(key::kSerial, key::kPorta), "");
  EXPECT_FALSE(core->pbx().serial.IsOpen());

  ports->setCurrentRow(2);
  Click(s, res::kOkButton);
  EXPECT_EQ(Open<SerialPortDialog>(), nullptr);
  EXPECT_EQ(Stored(key::kSerial, key::kPorta), "COM3");
  EXPECT_TRUE(core->pbx().serial.IsOpen());
  EXPECT_EQ(dev->openName, "COM3");
  EXPECT_EQ(field, "COM3");
}

// --- The keyboard -------------------------------------------------------------

// Each dialog driven by keys as the operator does, on an active window: the
// focus starts in the first field, Tab goes through the controls in the
// order they are laid out, Enter is OK where the dialog has one that closes
// it, and never a button that acts on the PBX or on the applications;
// Escape closes without storing anything more.
class KeyboardTest : public AttendantsTest {
 protected:
  // Qt gives keys and focus to the active window only, so each dialog has to pass through here
  // before its first key. If the widget does not count as active after the wait, it is made so
  // directly.
  static void Activate(QWidget* w) {
    ASSERT_NE(w, nullptr);
    w->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(w));
    if (!w->isActiveWindow()) QApplication::setActiveWindow(w);
  }
  // The key goes where the focus is, and up to the dialog from there.
  static void Key(QWidget* w, Qt::Key key) {
    // A window with no focused control still gets the key itself. The key may close the dialog,
    // and the deferred deletes below then destroy it, so the caller must not use `w` after such a
    // key.
    QWidget* focus = w->focusWidget();
    QTest::keyClick(focus ? focus : w, key);
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  }
  // The names of the controls Tab visits, from the one with the focus on
  // opening round to it again.
  static QStringList TabOrder(QWidget* w) {
    QStringList names;
    QWidget* first = w->focusWidget();
    if (!first) return names;
    names << first->objectName();
    // Thirty is more than the controls of any dialog here, so a focus that does not come round
    // ends the loop. The extra entry added below then makes the comparison fail instead of hanging
    // the test. On a full round the focus is back where it started.
    for (int i = 0; i < 30; ++i) {
      QTest::keyClick(w->focusWidget(), Qt::Key_Tab);
      if (w->focusWidget() == first) return names;
      names << w->focusWidget()->objectName();
    }
    names << "(no way back)";
    return names;
  }
  // The default buttons, and the buttons Enter presses while they have the
  // focus.
  static QStringList Defaults(QWidget* w) {
    QStringList names;
    for (QPushButton* b : w->findChildren<QPushButton*>())
      if (b->isDefault()) names << b->objectName();
    return names;
  }
  // A QPushButton in a dialog has autoDefault on unless told otherwise, and Enter then presses it
  // while it has the focus. With it off, Enter goes to the dialog's default button.
  static void ExpectEnterNeverPresses(QWidget* w, std::initializer_list<int> ids) {
    for (int id : ids) EXPECT_FALSE(Control<QPushButton>(w, 'b', id)->autoDefault()) << id;
  }
  // Works only if the password field has the focus as the dialog opens, since the letter is typed
  // wherever the focus is. That makes each test that uses it check this as well.
  ConfigDialog* OpenConfigByKeys() {
    core->pbx().interpreter.accessDigest = Digest("x");
    dialogs->Command(res::kSettingsButton);
    PasswordDialog* p = Open<PasswordDialog>();
    Activate(p);
    QTest::keyClicks(p->focusWidget(), "x");
    Key(p, Qt::Key_Return);
    return Open<ConfigDialog>();
  }
};

TEST_F(KeyboardTest, EveryDialogStartsInItsFirstFieldTabsInLayoutOrderAndHasOkAsItsDefault) {
  settings.WriteText(key::kPabx, key::kAtendedores, "11,");
  Start();
  NumberTheExtensions();
  core->pbx().interpreter.accessDigest = Digest("x");
  // The buttons are looked at before Tab moves the focus, because an autoDefault button becomes
  // the default one while it is focused.
  const auto check = [](QWidget* d, const QStringList& order, const char* defaultButton) {
    Activate(d);
    EXPECT_EQ(Defaults(d), QStringList{defaultButton}) << d->windowTitle().toStdString();
    EXPECT_EQ(TabOrder(d), order) << d->windowTitle().toStdString();
  };

  dialogs->Command(res::kSettingsButton);
  PasswordDialog* p = Open<PasswordDialog>();
  check(p, {"e1021", "b1", "b2"}, "b1");
  Type(p, res::kPasswordEdit, "x");
  Click(p, res::kOkButton);
  ConfigDialog* c = Open<ConfigDialog>();
  // The password's own "Alterar" is disabled until both fields agree.
  check(c, {"e1002", "b1005", "e1022", "e1023", "e1026", "e1027", "e1031", "e1032", "c1039", "c1040", "b1036", "b1"},
        "b1");
  ExpectEnterNeverPresses(c, {res::kTcpPortButton});
  Click(c, res::kAttendantsButton);
  AttendantsDialog* a = Open<AttendantsDialog>();
  check(a, {"l1037", "b1033", "b1034", "b1"}, "b1");
  Click(a, res::kNewAttendantButton);
  check(Open<AttendantNumberDialog>(), {"e1035", "b1", "b2"}, "b1");
  // Closed from the innermost outwards, as each of the three was opened from the one before.
  Open<AttendantNumberDialog>()->reject();
  a->reject();
  c->reject();

  dialogs->Command(res::kConnectionsButton);
  ConnectionsDialog* d = Open<ConnectionsDialog>();
  check(d, {"l1018", "b1019", "l1016", "b1017", "b1"}, "b1");
  ExpectEnterNeverPresses(d, {res::kInitializeButton, res::kDisconnectButton});
  d->reject();

  dialogs->Command(res::kChangePortButton);
  SerialPortDialog* s = Open<SerialPortDialog>();
  // The id 1005 occurs here as a list and in the configuration as a button; the letter in front
  // keeps the names apart.
  check(s, {"l1005", "b1", "b2"}, "b1");
  s->reject();

  TermsDialog terms(QString::fromUtf8("Termos\n\nUm."), trace);
  terms.show();
  check(&terms, {"e1029", "b2", "b1"}, "b1");

  // The factory makes a real window for the alarm. Its close callback is empty because this test
  // only looks at the window, and the local object takes it down at the end.
  ErrorAlarms alarms(loop, screen, [this]() -> std::unique_ptr<AlarmView> {
    return std::make_unique<AlarmWindow>(trace, [] {});
  });
  alarms.ShowErrorAlarm("Porta indisponível", "COM2");
  auto* alarm = dynamic_cast<AlarmWindow*>(alarms.alarm()->view.get());
  ASSERT_NE(alarm, nullptr);
  check(alarm, {"e1030", "b1"}, "b1");
}

TEST_F(KeyboardTest, EnterInConexoesClosesItAndSendsNothingToThePbx) {
  Start();
  // Both places for the focus are tried because Enter could act on either: on the focused button,
  // if it were autoDefault, or on the default button from the list.
  for (bool onInitialize : {false, true}) {
    SCOPED_TRACE(onInitialize ? "focus on Inicializar" : "focus on the mode list");
    dialogs->Command(res::kConnectionsButton);
    ConnectionsDialog* d = Open<ConnectionsDialog>();
    Activate(d);
    if (onInitialize) Control<QPushButton>(d, 'b', res::kInitializeButton)->setFocus();
    Key(d, Qt::Key_Return);
    EXPECT_EQ(Open<ConnectionsDialog>(), nullptr);
    EXPECT_TRUE(core->pbx().tx.IsEmpty());
  }
  // Space on the focused button is how the keyboard presses it.
  dialogs->Command(res::kConnectionsButton);
  ConnectionsDialog* d = Open<ConnectionsDialog>();
  Activate(d);
  Control<QPushButton>(d, 'b', res::kInitializeButton)->setFocus();
  Key(d, Qt::Key_Space);
  EXPECT_FALSE(core->pbx().tx.IsEmpty());
  EXPECT_NE(Open<ConnectionsDialog>(), nullptr);
}

TEST_F(KeyboardTest, EnterInTheAttendantsIsOkAndNeverNovo) {
  settings.WriteText(key::kPabx, key::kAtendedores, "11,");
  Start();
  NumberTheExtensions();
  ConfigDialog* c = OpenConfigByKeys();
  Activate(c);
  Control<QPushButton>(c, 'b', res::kAttendantsButton)->setFocus();
  // This button keeps autoDefault, in contrast to those that act on the PBX or on the
  // applications, so Enter presses it and not OK.
  Key(c, Qt::Key_Return);  // the focused button, which opens a dialog only
  AttendantsDialog* a = Open<AttendantsDialog>();
  Activate(a);
  Key(a, Qt::Key_Return);
  EXPECT_EQ(Open<AttendantNumberDialog>(), nullptr);
  EXPECT_EQ(Open<AttendantsDialog>(), nullptr);
  EXPECT_EQ(Stored(key::kPabx, key::kAtendedores), "11,");
}

TEST_F(KeyboardTest, EnterIsOkAndEscapeCancelsInEveryDialog) {
  Start();
  NumberTheExtensions();

  // The password: Enter is OK, the configuration follows.
  ConfigDialog* c = OpenConfigByKeys();
  ASSERT_NE(c, nullptr);
  Activate(c);
  // Enter in a field stores the limits; a typed port waits for its own button.
  Control<QLineEdit>(c, 'e', res::kConnectionLimitEdit)->setFocus();
  // Selects the old number so that the typed one replaces it; otherwise the digits would be added
  // to what the field shows.
  Control<QLineEdit>(c, 'e', res::kConnectionLimitEdit)->selectAll();
  QTest::keyClicks(c->focusWidget(), "12");
  Key(c, Qt::Key_Return);
  EXPECT_EQ(Open<ConfigDialog>(), nullptr);
  EXPECT_EQ(core->app().connectionLimit(), 12);
  EXPECT_EQ(Stored(key::kTcpIp, key::kLimiteConexoes), "12");

  // Escape stores nothing.
  c = OpenConfigByKeys();
  Activate(c);
  Control<QLineEdit>(c, 'e', res::kConnectionLimitEdit)->setFocus();
  QTest::keyClicks(c->focusWidget(), "5");
  Key(c, Qt::Key_Escape);
  EXPECT_EQ(Open<ConfigDialog>(), nullptr);
  EXPECT_EQ(core->app().connectionLimit(), 12);

  // A wrong password and Escape both close the password dialog alone.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    dialogs->Command(res::kSettingsButton);
    PasswordDialog* p = Open<PasswordDialog>();
    Activate(p);
    QTest::keyClicks(p->focusWidget(), "errada");
    Key(p, key);
    EXPECT_EQ(Open<PasswordDialog>(), nullptr);
    EXPECT_EQ(Open<ConfigDialog>(), nullptr);
  }

  // The attendant number: Enter adds it, Escape does not.
  c = OpenConfigByKeys();
  Click(c, res::kAttendantsButton);
  AttendantsDialog* a = Open<AttendantsDialog>();
  // Escape comes first, with the same number typed. Had it added the attendant, the file would
  // hold more than the single "41," checked after the loop.
  for (Qt::Key key : {Qt::Key_Escape, Qt::Key_Return}) {
    Click(a, res::kNewAttendantButton);
    AttendantNumberDialog* n = Open<AttendantNumberDialog>();
    Activate(n);
    QTest::keyClicks(n->focusWidget(), "2040");
    Key(n, key);
    EXPECT_EQ(Open<AttendantNumberDialog>(), nullptr);
  }
  EXPECT_EQ(Stored(key::kPabx, key::kAtendedores), "41,");
  Activate(a);
  Key(a, Qt::Key_Escape);
  EXPECT_EQ(Open<AttendantsDialog>(), nullptr);
  c->reject();

  // The serial port: Escape keeps the port, Enter opens the selected one.
  dialogs->Command(res::kChangePortButton);
  SerialPortDialog* s = Open<SerialPortDialog>();
  Activate(s);
  // Moves the selection from COM1, where it starts when nothing is stored, to COM2.
  Key(s, Qt::Key_Down);
  Key(s, Qt::Key_Escape);
  EXPECT_EQ(Open<SerialPortDialog>(), nullptr);
  EXPECT_EQ(Stored(key::kSerial, key::kPorta), "<none>");
  dialogs->Command(res::kChangePortButton);
  s = Open<SerialPortDialog>();
  Activate(s);
  Key(s, Qt::Key_Down);
  Key(s, Qt::Key_Return);
  EXPECT_EQ(Open<SerialPortDialog>(), nullptr);
  EXPECT_EQ(Stored(key::kSerial, key::kPorta), "COM2");
  EXPECT_EQ(field, "COM2");

  // The connections: Escape closes as OK does.
  dialogs->Command(res::kConnectionsButton);
  ConnectionsDialog* d = Open<ConnectionsDialog>();
  Activate(d);
  Key(d, Qt::Key_Escape);
  EXPECT_EQ(Open<ConnectionsDialog>(), nullptr);

  // The alarm: Enter and Escape both close it.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    // The factory refers to the very object being constructed. That works because it is called
    // only when an alarm is shown, after the construction is complete.
    ErrorAlarms alarms(loop, screen, [&alarms, this]() -> std::unique_ptr<AlarmView> {
      return std::make_unique<AlarmWindow>(trace, [&alarms] { alarms.CloseAlarm(); });
    });
    alarms.ShowErrorAlarm("Porta indisponível", "COM2");
    auto* alarm = dynamic_cast<AlarmWindow*>(alarms.alarm()->view.get());
    Activate(alarm);
    Key(alarm, key);
    EXPECT_FALSE(alarms.open());
  }

  // The terms: Enter accepts, Escape declines.
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) {
    TermsDialog terms(QString::fromUtf8("Termos\n\nUm."), trace);
    // Neither Accepted (1) nor Rejected (0), so a dialog that did not finish fails for both keys.
    int result = -1;
    QObject::connect(&terms, &QDialog::finished, [&result](int r) { result = r; });
    terms.open();
    Activate(&terms);
    Key(&terms, key);
    EXPECT_EQ(result, key == Qt::Key_Return ? QDialog::Accepted : QDialog::Rejected);
  }
}

TEST_F(KeyboardTest, EveryCaptionFitsItsTitleBarAndEverySingleFieldHasItsPrompt) {
  Start();
  NumberTheExtensions();
  // A title bar writes the caption in bold and puts the window's icon and
  // its buttons beside it.
  const auto fits = [](QWidget* d) {
    // The width of a dialog is compared with its caption in the dialog's own font made bold, plus
    // 100 pixels for the icon and the buttons. The offscreen platform draws no title bar, so there
    // is no real one to measure.
    QFont bold = d->font();
    bold.setBold(true);
    EXPECT_GE(d->width(), QFontMetrics(bold).horizontalAdvance(d->windowTitle()) + 100)
        << d->windowTitle().toStdString();
  };
  // A prompt is a visible label with the field as its buddy. Exactly one is required, so both a
  // missing label and two labels tied to the same field fail.
  const auto prompted = [](QWidget* d, char kind, int id) {
    QWidget* field = Control<QWidget>(d, kind, id);
    QStringList prompts;
    for (QLabel* l : d->findChildren<QLabel*>())
      if (l->buddy() == field && l->isVisible()) prompts << l->text();
    EXPECT_EQ(prompts.size(), 1) << d->windowTitle().toStdString();
  };
  ConfigDialog* c = OpenConfigByKeys();
  fits(c);
  for (int id : {res::kNewPasswordEdit, res::kConfirmPasswordEdit, res::kConnectionLimitEdit, res::kRefreshLimitEdit,
                 res::kHoldLimitEdit, res::kParkLimitEdit})
    prompted(c, 'e', id);
  Click(c, res::kAttendantsButton);
  AttendantsDialog* a = Open<AttendantsDialog>();
  fits(a);
  Click(a, res::kNewAttendantButton);
  fits(Open<AttendantNumberDialog>());
  prompted(Open<AttendantNumberDialog>(), 'e', res::kAttendantNumberEdit);
  Open<AttendantNumberDialog>()->reject();
  a->reject();
  c->reject();
  dialogs->Command(res::kSettingsButton);
  fits(Open<PasswordDialog>());
  prompted(Open<PasswordDialog>(), 'e', res::kPasswordEdit);
  Open<PasswordDialog>()->reject();
  dialogs->Command(res::kConnectionsButton);
  fits(Open<ConnectionsDialog>());
  Open<ConnectionsDialog>()->reject();
  dialogs->Command(res::kChangePortButton);
  fits(Open<SerialPortDialog>());
  prompted(Open<SerialPortDialog>(), 'l', res::kSerialPortList);
  Open<SerialPortDialog>()->reject();
  ErrorAlarms alarms(loop, screen, [this]() -> std::unique_ptr<AlarmView> {
    return std::make_unique<AlarmWindow>(trace, [] {});
  });
  // The window puts "Falha no Vorn - " in front of the caption detail, so the title that has to
  // fit is longer than the text given here.
  alarms.ShowErrorAlarm("Vorn Server Accept", "The virtual circuit was reset by the remote side.");
  fits(dynamic_cast<AlarmWindow*>(alarms.alarm()->view.get()));
}

TEST_F(KeyboardTest, TheMainWindowIgnoresEnterAndEscapeAndItsF1HelpDescribesItAsItIs) {
  MainWindow window(kVorn53, trace);
  std::vector<int> commands;
  // No core stands behind this window: its commands are only recorded, so any key that sets one
  // off shows up in the list.
  window.SetCommandHandler([&commands](int id) { commands.push_back(id); });
  window.show();
  Activate(&window);
  EXPECT_EQ(TabOrder(&window), (QStringList{"b1020", "b1015", "e1003", "b1004"}));
  for (Qt::Key key : {Qt::Key_Return, Qt::Key_Escape}) Key(&window, key);
  EXPECT_TRUE(window.isVisible());
  EXPECT_TRUE(commands.empty());
  // TabOrder() ended where it began, on the first button, so Space presses that one.
  Key(&window, Qt::Key_Space);  // the focused button
  EXPECT_EQ(commands, std::vector<int>{res::kSettingsButton});

  const QList<QPushButton*> buttons = window.findChildren<QPushButton*>();
  ASSERT_EQ(buttons.size(), 3);
  Key(&window, Qt::Key_F1);
  QDialog* help = nullptr;
  for (QDialog* d : window.findChildren<QDialog*>())
    if (d->isVisible()) help = d;
  ASSERT_NE(help, nullptr);
  const QString text = help->findChild<QTextBrowser*>()->toPlainText();
  // Every button and lamp of the window is described, as it works now.
  for (QPushButton* b : buttons) {
    EXPECT_TRUE(b->isEnabled()) << b->text().toStdString();
    // The help has to have a line that starts with two spaces, the button's caption and a space.
    // The caption is escaped because it may hold characters with a meaning in a pattern.
    EXPECT_TRUE(text.contains(QRegularExpression("\\n  " + QRegularExpression::escape(b->text()) + " ")))
        << b->text().toStdString();
  }
  for (const char* lamp : {"Ok", "Rx", "Tx", "Erro"})
    EXPECT_TRUE(text.contains(QString("\n  %1 ").arg(lamp))) << lamp;
  // Cut before the last letter, so it matches "disponível" and "disponíveis", also inside
  // "indisponível".
  EXPECT_FALSE(text.contains(QString::fromUtf8("disponíve"))) << "the help says something is not there";
  Activate(help);
  // Key() delivers the deferred deletes, so the help may be gone when it returns. The QPointer
  // turns null in that case, where `help` would point to freed memory.
  const QPointer<QDialog> open(help);
  Key(help, Qt::Key_Return);
  EXPECT_TRUE(open.isNull() || !open->isVisible());  // closed, and gone once closed
}

TEST_F(DialogsTest, APortThatOpensTakesBackTheAlarmThatNamedTheOldOne) {
  settings.WriteText(key::kSerial, key::kPorta, "COM2");
  Start();
  ErrorAlarms alarms(loop, screen, [this, &alarms]() -> std::unique_ptr<AlarmView> {
    return std::make_unique<AlarmWindow>(trace, [&alarms] { alarms.CloseAlarm(); });
  });
  screen.alarms = &alarms;
  // Lists the alarm windows on the screen as "caption|text". Closed windows are deleted and the
  // loop's pending work is run first, so the list shows how things stand once the last step has
  // settled.
  const auto alarmWindows = [this] {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    loop.RunPending();
    QStringList shown;
    for (QWidget* w : QApplication::topLevelWidgets())
      if (qobject_cast<AlarmWindow*>(w) && w->isVisible())
        shown << w->windowTitle() + "|" + w->findChild<QTextEdit*>("e1030")->toPlainText();
    return shown;
  };
  dev->openErrors["COM2"] = 2;
  core->pbx().OpenSerialPort();  // as the start-up does
  EXPECT_EQ(alarmWindows(), QStringList{QString::fromUtf8("Falha no Vorn - Porta indisponível|COM2")});

  // The operator picks a port that opens; the alarm about COM2 is no longer so.
  dialogs->Command(res::kChangePortButton);
  SerialPortDialog* s = Open<SerialPortDialog>();
  Control<QListWidget>(s, 'l', res::kSerialPortList)->setCurrentRow(2);
  Click(s, res::kOkButton);
  EXPECT_EQ(field, "COM3");
  EXPECT_TRUE(alarmWindows().isEmpty());
  EXPECT_FALSE(alarms.open());

  // Lost and tried again, the port's alarm names the port in use.
  dev->openErrors["COM3"] = 2;
  // COM3 now fails as well. This alarm has another caption and a sentence as its text, so it is
  // not mistaken for the one about COM2 that was taken back.
  core->pbx().serial.ReopenSerialPort();
  EXPECT_EQ(alarmWindows(), QStringList{QString::fromUtf8("Falha no Vorn - Porta Serial|Porta serial COM3 está bloqueada")});
  // `alarms` ends with this function, but the screen and the core live until the fixture is
  // destroyed and could still report through it.
  screen.alarms = nullptr;
}

// --- Every window, one after the other -------------------------------------

// Opens each window of the server with something in it, as the operator
// sees it, and hands it to `look` with its name, then closes it.
class WindowTourTest : public AttendantsTest {
 protected:
  // The window handed to `look` may be null if it did not open, so `look` has to check it. A fatal
  // failure inside `look` ends only that call; the tour goes on to the next window.
  void Tour(const std::function<void(QWidget*, const char*)>& look) {
    settings.WriteText(key::kPabx, key::kAtendedores, "11,12,13,");
    settings.WriteText(key::kSerial, key::kPorta, "COM1");
    Start();
    // Changed after Start(), so the listener keeps the free port it has while the dialog shows the
    // same number on each run. With the real port the pictures would differ from run to run.
    settings.WriteText(key::kTcpIp, key::kPorta, "2000");  // the port the dialog shows; the test listens on any
    NumberTheExtensions();
    core->pbx().interpreter.accessDigest = Digest("234");

    // The main window as it runs: the lamps dark, the buttons there to use.
    MainWindow window(kVorn53, trace);
    window.SetCommandHandler([](int) {});
    window.SetSerialPortField("COM1");
    window.SetVersionLabel(kVorn53.versionText);
    for (Lamp lamp : {Lamp::kOk, Lamp::kRx, Lamp::kTx, Lamp::kErro}) window.SetLamp(lamp, false);
    window.show();
    look(&window, "main-window");
    window.ShowHelp();
    QDialog* help = nullptr;
    for (QDialog* d : window.findChildren<QDialog*>())
      if (d->isVisible()) help = d;
    look(help, "help");
    if (help) help->reject();

    dialogs->Command(res::kSettingsButton);
    PasswordDialog* p = Open<PasswordDialog>();
    ASSERT_NE(p, nullptr);
    Type(p, res::kPasswordEdit, "234");
    look(p, "dialog-password");
    Click(p, res::kOkButton);
    ConfigDialog* c = Open<ConfigDialog>();
    ASSERT_NE(c, nullptr);
    look(c, "dialog-configuration");
    Click(c, res::kAttendantsButton);
    AttendantsDialog* a = Open<AttendantsDialog>();
    ASSERT_NE(a, nullptr);
    Control<QListWidget>(a, 'l', res::kAttendantList)->setCurrentRow(0);
    look(a, "dialog-attendants");
    Click(a, res::kNewAttendantButton);
    AttendantNumberDialog* n = Open<AttendantNumberDialog>();
    ASSERT_NE(n, nullptr);
    Type(n, res::kAttendantNumberEdit, "2040");
    look(n, "dialog-attendant-number");
    n->reject();
    a->reject();
    c->reject();

    // Two connected applications put something in the list of the connections dialog. As the same
    // address is shown for both, the picture does not depend on their ports.
    for (int i = 0; i < 2; ++i) {
      ASSERT_TRUE(clients.emplace_back().Connect(core->app().listeningPort()));
      for (int k = 0; k < 3; ++k) loop.RunPending();
    }
    dialogs->Command(res::kConnectionsButton);
    ConnectionsDialog* d = Open<ConnectionsDialog>();
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(Control<QListWidget>(d, 'l', res::kConnectionList)->count(), 2);
    look(d, "dialog-connections");
    d->reject();
    dialogs->Command(res::kChangePortButton);
    look(Open<SerialPortDialog>(), "dialog-serial-port");
    Open<SerialPortDialog>()->reject();

    ErrorAlarms alarms(loop, screen, [this]() -> std::unique_ptr<AlarmView> {
      return std::make_unique<AlarmWindow>(trace, [] {});
    });
    alarms.ShowErrorAlarm("Porta indisponível", "COM2");
    look(dynamic_cast<AlarmWindow*>(alarms.alarm()->view.get()), "alarm");

    QFile text(":/vorn/terms_vorn53.txt");
    ASSERT_TRUE(text.open(QIODevice::ReadOnly));
    TermsDialog terms(QString::fromUtf8(text.readAll()), trace);
    // open() returns at once with the dialog visible, where exec() would wait for an operator.
    terms.open();
    look(&terms, "terms");
  }
  std::deque<test::TestClient> clients;
};

// --- Pictures ---------------------------------------------------------------

// Each window as the operator sees it, with something in it: the README's
// pictures. Made into $VORN_DIALOG_PICTURES when set (scripts/pictures.sh
// makes them so); otherwise each is drawn again and compared with the one
// in docs/images, so a change to a window that leaves its picture behind
// fails here. A picture records what it was drawn with (Qt, style, font):
// drawn with anything else it cannot be the same to the pixel, and the
// comparison is skipped, saying so. A picture with no text drawn in it (one
// or two colours only) means the window did not render.
class PicturesTest : public WindowTourTest {
 protected:
  // The marks of everything that can change a pixel without any change to the window: Qt's
  // version, the style, and the font's family and size as Qt resolved them.
  static QString DrawnWith() {
    const QFontInfo font(QApplication::font());
    return QString("Qt %1, %2, %3 %4pt")
        .arg(qVersion(), QApplication::style()->name(), font.family())
        .arg(font.pointSizeF());
  }
  void Picture(QWidget* window, const char* name) {
    ASSERT_NE(window, nullptr) << name;
    // Delivers the layout and style events still waiting, so that the window is grabbed in its
    // final shape.
    QCoreApplication::sendPostedEvents();
    const QImage image = window->grab().toImage();
    ASSERT_FALSE(image.isNull()) << name;
    EXPECT_GT(image.width(), 100) << name;
    EXPECT_GT(image.height(), 50) << name;
    std::set<QRgb> colours;
    // Every second pixel in each direction is enough to count colours. Smoothed text alone brings
    // many shades, while a window that was not drawn has one or two.
    for (int y = 0; y < image.height(); y += 2)
      for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << name << ": nothing drawn";
    // Offscreen windows have no frame: the picture gets a plain title bar
    // with the window's own title, which names it.
    constexpr int kTitleHeight = 24;
    QImage framed(image.width(), image.height() + kTitleHeight, QImage::Format_RGB32);
    framed.fill(QColor(0x40, 0x4A, 0x58));
    QPainter painter(&framed);
    painter.setPen(Qt::white);
    painter.drawText(QRect(8, 0, image.width() - 16, kTitleHeight), Qt::AlignVCenter | Qt::AlignLeft,
                     window->windowTitle());
    painter.drawImage(0, kTitleHeight, image);
    // The painter must be finished before the image is saved or compared. The line below then
    // writes into the image what it was drawn with, and the PNG keeps that text for later
    // comparisons.
    painter.end();
    framed.setText("Drawn with", DrawnWith());

    const char* folder = std::getenv("VORN_DIALOG_PICTURES");
    // A variable that is set but empty counts as not set, so the pictures are then compared and
    // not written.
    if (folder && *folder) {
      const QString file = QDir(QString::fromUtf8(folder)).filePath(name);
      EXPECT_TRUE(framed.save(file, "PNG")) << file.toStdString();
      return;
    }
    const QString file = QDir(QString::fromUtf8(VORN_SOURCE_DIR "/docs/images")).filePath(name);
    const QImage committed(file);
    ASSERT_FALSE(committed.isNull()) << file.toStdString() << " is missing: make it with scripts/pictures.sh";
    // Not a failure at once: the name is noted and the tour goes on, so the pictures that can be
    // compared still are.
    if (committed.text("Drawn with") != DrawnWith()) {
      notCompared << QString("%1 (drawn with %2, here %3)").arg(name, committed.text("Drawn with"), DrawnWith());
      return;
    }
    // A PNG may be loaded in another pixel format than it was drawn in, so it is brought to the
    // format of the new picture first.
    EXPECT_TRUE(committed.convertToFormat(QImage::Format_RGB32) == framed)
        << file.toStdString() << " is not what the window draws now: make the pictures again with scripts/pictures.sh";
  }
  // Skipping only here, after the body, lets the whole tour run. A picture that did differ still
  // fails the test, since in GoogleTest a failure outweighs a skip.
  void TearDown() override {
    if (!notCompared.isEmpty())
      GTEST_SKIP() << "not compared, drawn otherwise than here: " << notCompared.join("; ").toStdString();
  }
  QStringList notCompared;
};

TEST_F(PicturesTest, EveryWindowIsPictured) {
  // The README's pictures.
  const std::set<std::string> pictured = {"main-window",          "dialog-password",    "dialog-configuration",
                                          "dialog-attendants",    "dialog-attendant-number",
                                          "dialog-connections",   "dialog-serial-port"};
  // The tour also shows the help, the alarm and the terms; they are not in the set, so no picture
  // of them is made or expected.
  Tour([&](QWidget* w, const char* name) {
    if (pictured.count(name)) Picture(w, (std::string(name) + ".png").c_str());
  });
}

// --- On a real X server ------------------------------------------------------

// Each window opened on a real X server under a window manager
// (tests/shell/run_on_real_display.py starts Xvfb and openbox for it): the
// manager frames it, and the server's own picture of it, taken from the
// screen, is what the window draws. The pictures, frame and title bar
// included, go to $VORN_SCREENSHOTS for a person to look at.
class RealDisplayTest : public WindowTourTest {
 protected:
  // Skipping in SetUp() keeps the body from running, so on the offscreen platform no time is spent
  // waiting for a window manager.
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb")
      GTEST_SKIP() << "needs an X server with a window manager: tests/shell/run_on_real_display.py runs it so";
  }
  void Check(QWidget* w, const char* name) {
    ASSERT_NE(w, nullptr) << name;
    ASSERT_TRUE(QTest::qWaitForWindowExposed(w)) << name;
    // The first window also waits for the manager to have started.
    EXPECT_TRUE(QTest::qWaitFor([w] { return w->windowHandle()->frameMargins().top() > 0; }, 10000))
        << name << ": the window manager put no frame round it";
    // Taken once from the widget itself. The lambda below grabs the same area of the screen again
    // on each try, because the X server may show the window later than it was drawn.
    const QImage drawn = w->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QImage onScreen;
    const auto same = [&] {
      const QPoint origin = w->mapToGlobal(QPoint(0, 0));
      onScreen = QGuiApplication::primaryScreen()
                     ->grabWindow(0, origin.x(), origin.y(), w->width(), w->height())
                     .toImage()
                     .convertToFormat(QImage::Format_RGB32);
      // Pixels can be compared only in pictures of one size, so a grab of another size counts as
      // not yet equal and is tried again.
      if (onScreen.size() != drawn.size()) return false;
      std::size_t equal = 0;
      for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) equal += onScreen.pixel(x, y) == drawn.pixel(x, y);
      // A blinking cursor or a focus frame may differ; a window not drawn
      // differs everywhere.
      return equal >= static_cast<std::size_t>(drawn.width()) * drawn.height() * 9 / 10;
    };
    EXPECT_TRUE(QTest::qWaitFor(same, 5000)) << name << ": the screen does not show what the window draws";
    std::set<QRgb> colours;
    for (int y = 0; y < onScreen.height(); y += 2)
      for (int x = 0; x < onScreen.width(); x += 2) colours.insert(onScreen.pixel(x, y));
    EXPECT_GT(colours.size(), 8u) << name << ": nothing drawn";
    if (const char* folder = std::getenv("VORN_SCREENSHOTS"); folder && *folder) {
      // The frame's rectangle, not the widget's, so that the manager's title bar is in the picture
      // kept for a person.
      const QRect frame = w->frameGeometry();
      QGuiApplication::primaryScreen()
          ->grabWindow(0, frame.x(), frame.y(), frame.width(), frame.height())
          .save(QDir(QString::fromUtf8(folder)).filePath(QString(name) + ".png"), "PNG");
    }
  }
};

TEST_F(RealDisplayTest, EveryWindowIsFramedAndDrawn) {
  Tour([this](QWidget* w, const char* name) { Check(w, name); });
}

}  // namespace
}  // namespace vorn

// The widgets need the application object for the whole run, and it must
// go before the program's static objects do.
int main(int argc, char** argv) {
  // A local of main, so it is destroyed when main returns and before the static objects are.
  QApplication app(argc, argv);
  // Resources linked in from a static library are not registered by themselves; without this call
  // the ":/vorn/..." files would not be found. The macro has to be used outside any namespace, as
  // it is here.
  Q_INIT_RESOURCE(resources);  // the help and the terms, the lamps and icons
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
