/*
 * Checks how the settings file becomes the values the server starts with, and what a write leaves
 * in that file. The first tests cover single values: attendant lists, bounds, defaults and the
 * password digest. After them a table drives whole files through one routine, which makes the
 * file, reads it, writes to it and compares the bytes left behind. The fixtures point the settings
 * folder at a temporary one through an environment variable, so it must be set before a Settings
 * is constructed. The last tests hold that a file once found unreadable stays so for that Settings
 * object, even when the file is readable again.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <functional>

#include "pbx/crc16.h"
#include "pbx/settings.h"
#include "shell/startup_settings.h"
#include "tests/support/temp_dir.h"

namespace vorn {
namespace {

// A stored code is the number in the text less one, in a single byte. "201,202" gives only 200,
// because 202 has no comma after it. In "256,257," the results fit the low eight bits: 256 becomes
// 0 and is skipped, 257 becomes 1 and is stored as code 0. An item that is no number, such as "x",
// is dropped without ending the list.
TEST(AttendantList, ItemsEndWithACommaAndZeroIsSkipped) {
  const struct {
    const char* text;
    std::vector<int> codes;
  } cases[] = {
      {"3,4,17,", {2, 3, 16}}, {"201,202", {200}}, {"201,202,", {200, 201}}, {"0,5,", {4}},
      {"", {}},                {"256,257,", {0}},  {" 7 ,x,8,", {6, 7}},
  };
  for (const auto& c : cases) {
    std::uint8_t list[96];
    const int n = ParseAttendantList(c.text, list, 96);
    EXPECT_EQ(std::vector<int>(list, list + n), c.codes) << c.text;
  }
  // One hundred items against room for 96: the count stops at the room given, so nothing is
  // written past the end of the array.
  std::string many;
  for (int i = 0; i < 100; ++i) many += "5,";
  std::uint8_t list[96];
  EXPECT_EQ(ParseAttendantList(many, list, 96), 96);

  // Formatting is the way back: it adds the one again and ends every item with a comma, so its
  // text can be parsed without losing the last entry.
  const std::uint8_t entries[] = {2, 3, 16};
  EXPECT_EQ(FormatAttendantList(entries, 3), "3,4,17,");
  EXPECT_EQ(FormatAttendantList(entries, 0), "");
}

// Members are constructed in the order declared: the folder exists before the variable names it,
// and the variable is set before Settings is built. Reordering them could let a test reach
// settings outside the temporary folder.
class StartupSettingsTest : public ::testing::Test {
 protected:
  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  Settings settings{"vorn53.ini"};
};

TEST_F(StartupSettingsTest, DefaultsWithoutAFile) {
  const StartupSettings v = ReadStartupSettings(settings);
  // -1 stands for no digest stored. It can't be 0, which is the digest of the empty password.
  EXPECT_EQ(v.accessDigest, -1);
  EXPECT_EQ(v.tcpPort, 2000);
  EXPECT_EQ(v.connectionLimit, 96);
  EXPECT_FALSE(v.indicarErros);
  EXPECT_FALSE(v.indicarFalhaRefresh);
  EXPECT_EQ(v.attendantCount, 0);
  EXPECT_EQ(v.refreshLimit, 10);
  EXPECT_EQ(v.holdLimitMs, 15000u);
  EXPECT_EQ(v.parkLimitMs, 180000u);
}

TEST_F(StartupSettingsTest, BoundsApplied) {
  const struct {
    const char* section;
    const char* key;
    const char* stored;
    // A pointer to member lets one table check different int fields; each row names the field its
    // key ends up in.
    int StartupSettings::*intField;
    int want;
  } intCases[] = {
      // Below 1 the limit would lock every application out: the default.
      {key::kTcpIp, key::kLimiteConexoes, "0", &StartupSettings::connectionLimit, 96},
      {key::kTcpIp, key::kLimiteConexoes, "1", &StartupSettings::connectionLimit, 1},
      {key::kTcpIp, key::kLimiteConexoes, "200", &StartupSettings::connectionLimit, 96},
      {key::kTcpIp, key::kLimiteConexoes, "-3", &StartupSettings::connectionLimit, 96},
      {key::kRamal, key::kChave, "8585", &StartupSettings::accessDigest, 8585},
      {key::kTcpIp, key::kPorta, "2005x", &StartupSettings::tcpPort, 2005},
  };
  // The rows share one file and earlier values stay in it, so each row compares only the field of
  // its own key.
  for (const auto& c : intCases) {
    settings.WriteText(c.section, c.key, c.stored);
    EXPECT_EQ(ReadStartupSettings(settings).*c.intField, c.want) << c.key << "=" << c.stored;
  }
  const struct {
    const char* stored;
    // The low eight bits are taken first and the minimum of 4 applied after: 260 - 256 = 4, 300 -
    // 256 = 44, while 1 and 2 are raised to 4.
    int want;
  } refresh[] = {{"2", 4}, {"260", 4}, {"300", 44}, {"4", 4}, {"200", 200}, {"1", 4}};
  for (const auto& c : refresh) {
    settings.WriteText(key::kTcpIp, key::kLimiteRefresh, c.stored);
    EXPECT_EQ(ReadStartupSettings(settings).refreshLimit, c.want) << c.stored;
  }
  // The file holds seconds and the fields milliseconds, so 30 is read as 30000 and 600 as 600000.
  settings.WriteText(key::kTempos, key::kLimiteRetencao, "30");
  settings.WriteText(key::kTempos, key::kLimiteEstacionamento, "600");
  settings.WriteText(key::kTcpIp, key::kIndicarErros, "1");
  settings.WriteText(key::kPabx, key::kAtendedores, "11,12,");
  const StartupSettings v = ReadStartupSettings(settings);
  EXPECT_EQ(v.holdLimitMs, 30000u);
  EXPECT_EQ(v.parkLimitMs, 600000u);
  EXPECT_TRUE(v.indicarErros);
  // Fatal on a wrong count, since the entries compared next may not have been filled.
  ASSERT_EQ(v.attendantCount, 2);
  EXPECT_EQ(v.attendants[0], 10);
  EXPECT_EQ(v.attendants[1], 11);
}

TEST_F(StartupSettingsTest, TheAccessDigestIsStoredAsDecimalText) {
  const char* check = "123456789";
  const std::uint16_t digest = Crc16Kermit(reinterpret_cast<const std::uint8_t*>(check), 9);
  // 0x2189 is the published check value of CRC-16/KERMIT for these nine digits; in decimal it is
  // 8585, the text expected from the file below.
  EXPECT_EQ(digest, 0x2189);
  settings.WriteText(key::kRamal, key::kChave, std::to_string(digest));
  EXPECT_EQ(settings.ReadText(key::kRamal, key::kChave, "", 10), "8585");
  EXPECT_EQ(ReadStartupSettings(settings).accessDigest, 0x2189);
  // The empty password's digest is 0, a value like any other.
  EXPECT_EQ(Crc16Kermit(nullptr, 0), 0);
}

// 10 + i % 80 stays between 10 and 89, so each entry takes three characters with its comma, 96 * 3
// = 288 in all. The last 16 entries repeat 10 to 25 and still count. A read with less room would
// cut the tail and lower the count.
TEST_F(StartupSettingsTest, AttendantListOfNinetySixTwoDigitEntriesFitsItsRoom) {
  std::string text;
  for (int i = 0; i < 96; ++i) text += std::to_string(10 + i % 80) + ",";
  ASSERT_EQ(text.size(), 288u);
  settings.WriteText(key::kPabx, key::kAtendedores, text);
  EXPECT_EQ(ReadStartupSettings(settings).attendantCount, 96);
}

// What start-up takes from the file, in one line, to compare whole.
std::string Summary(const StartupSettings& v) {
  char text[200];
  // The bool fields are promoted to int when passed here, so %d prints them as 0 or 1.
  std::snprintf(text, sizeof text,
                "digest=%d port=%d conn=%d errors=%d refreshAlarm=%d attendants=%d refresh=%d hold=%u park=%u",
                v.accessDigest, v.tcpPort, v.connectionLimit, v.indicarErros, v.indicarFalhaRefresh,
                v.attendantCount, v.refreshLimit, v.holdLimitMs, v.parkLimitMs);
  return text;
}

// Expected both for a file that sets none of these keys and for one that cannot be read.
const std::string kDefaults =
    "digest=-1 port=2000 conn=96 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000";

struct Write {
  const char* section;
  const char* key;
  const char* value;
};

// One settings file as a user might leave it, what the server reads from it
// and what the file holds after the server has tried to write it.
struct FileCase {
  const char* name;
  // Makes the file at the path given, and may put others beside it, such as the target of a link.
  // Making nothing is a case too.
  std::function<void(const std::string& path)> make;
  const char* reason;  // why it cannot be read; "" when it can
  std::string aceito;  // [Termos] "Aceito" as read, "<none>" when missing
  // The Summary line expected, compared as a whole, so a field that changes by accident shows as
  // well.
  std::string startup;
  // Tried in order after the reads. When empty, the case shows that reading alone leaves the file
  // as it was.
  std::vector<Write> writes;
  std::string after;  // DescribePath afterwards; "" for as it was made
};

void MakeFile(const std::string& path, const std::string& bytes) { test::WriteFile(path, bytes); }

class SettingsFileTest : public StartupSettingsTest {
 protected:
  // The same file the fixture's own settings object uses, so tests may go through that object or
  // through a new one.
  std::string Path() const { return dir.File("vorn53.ini"); }

  // Every read and write of the case goes through one Settings, as in one run.
  void Check(const FileCase& c) {
    SCOPED_TRACE(c.name);
    // Removes what an earlier case left. A link is removed itself, not followed; its target, if in
    // this folder, goes with the loop below.
    std::filesystem::remove_all(Path());
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) std::filesystem::remove_all(e.path());
    c.make(Path());
    const std::string before = test::DescribePath(Path());
    // A new object for each case, because the unreadable state lasts as long as the object and
    // would spill over into the next case.
    Settings run("vorn53.ini");
    int reports = 0;
    run.SetUnreadableHandler([&](const platform::ProfileReadError& e) {
      ++reports;
      // The path reported is the one the server asked for, also when it is a link and the trouble
      // lies with its target.
      EXPECT_EQ(e.path, Path());
      EXPECT_EQ(e.reason, c.reason);
    });

    EXPECT_EQ(run.ReadText(key::kTermos, key::kAceito, "<none>", 20), c.aceito);
    EXPECT_EQ(Summary(ReadStartupSettings(run)), c.startup);
    const bool readable = std::string(c.reason).empty();
    // One flag decides what every write must return: true for a readable file, false for all
    // writes to an unreadable one.
    for (const Write& w : c.writes) EXPECT_EQ(run.WriteText(w.section, w.key, w.value), readable) << w.key;
    EXPECT_EQ(run.unreadable(), !readable);
    // The text read, the start-up reads and the writes all meet the same unreadable file, yet the
    // handler runs once.
    EXPECT_EQ(reports, readable ? 0 : 1);
    EXPECT_EQ(test::DescribePath(Path()), c.after.empty() ? before : c.after);
    // Nothing half-written is left beside it.
    for (const auto& e : std::filesystem::directory_iterator(dir.path()))
      EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
  }
};

const Write kAccept{key::kTermos, key::kAceito, "OK"};

TEST_F(SettingsFileTest, WhatIsReadAndWhatTheFileHoldsAfterAWrite) {
  const std::string big = "[Termos]\r\nAceito=OK\r\n" + std::string(platform::kMaxProfileBytes, ';');
  // An added line takes the file's own line end; in the mixed file that is CRLF, as on its first
  // line, and the last line gets its missing end first. A section that is added comes after a
  // blank line.
  const FileCase cases[] = {
      {"no file", [](const std::string&) {}, "", "<none>", kDefaults, {kAccept}, "file [Termos]\r\nAceito=OK\r\n"},
      {"empty file", [](const std::string& p) { MakeFile(p, ""); }, "", "<none>", kDefaults, {kAccept},
       "file [Termos]\r\nAceito=OK\r\n"},
      // The files the server cannot read: defaults, and they stay as they were.
      {"a folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, "Is a directory", "<none>", kDefaults,
       {kAccept, {key::kPastas, key::kVorn, "/opt"}}, "folder of 0 entries"},
      {"a FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, "not a regular file but a FIFO", "<none>",
       kDefaults, {kAccept}, "FIFO"},
      {"a link to /dev/zero", [](const std::string& p) { ASSERT_EQ(::symlink("/dev/zero", p.c_str()), 0); },
       "not a regular file but a character device", "<none>", kDefaults, {kAccept},
       "link to /dev/zero: character device"},
      {"larger than any settings file", [&](const std::string& p) { MakeFile(p, big); },
       "larger than 1048576 bytes", "<none>", kDefaults, {kAccept}, ""},
      // Files saved by other editors.
      {"UTF-8 with a byte-order mark",
       [](const std::string& p) {
         // The literal is split after \xB5 because a hex escape takes every hex digit that
         // follows, and the "e" of "es" is one. Here the names are matched and the new section
         // written in UTF-8; in the next case, with the same mark, the single-byte text is matched
         // and kept.
         MakeFile(p, "\xEF\xBB\xBF[Termos]\r\nAceito=OK\r\n[TCP/IP]\r\nLimite Conex\xC3\xB5""es=5\r\n");
       },
       "", "OK", "digest=-1 port=2000 conn=5 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000",
       {{key::kTcpIp, key::kLimiteConexoes, "6"}, {key::kRamal, key::kModoInicializacao, "2"}},
       "file \xEF\xBB\xBF[Termos]\r\nAceito=OK\r\n[TCP/IP]\r\nLimite Conex\xC3\xB5""es=6\r\n\r\n"
       "[Ramal]\r\nModo Inicializa\xC3\xA7\xC3\xA3o=2\r\n"},
      {"a byte-order mark before Windows-1252 text",
       [](const std::string& p) { MakeFile(p, "\xEF\xBB\xBF[Termos]\r\nAceito=OK\r\n[TCP/IP]\r\nLimite Conex\xF5""es=5\r\n"); },
       "", "OK", "digest=-1 port=2000 conn=5 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000",
       {{key::kTcpIp, key::kLimiteConexoes, "6"}},
       "file \xEF\xBB\xBF[Termos]\r\nAceito=OK\r\n[TCP/IP]\r\nLimite Conex\xF5""es=6\r\n"},
      {"CR line ends",
       [](const std::string& p) { MakeFile(p, "[Termos]\rAceito=OK\r[TCP/IP]\rPorta=2005\rLimite Conex\xF5""es=7\r"); },
       "", "OK", "digest=-1 port=2005 conn=7 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000",
       {{key::kTcpIp, key::kPorta, "2006"}, {key::kTcpIp, key::kIndicarErros, "1"}},
       "file [Termos]\rAceito=OK\r[TCP/IP]\rPorta=2006\rLimite Conex\xF5""es=7\rIndicar Erros=1\r"},
      {"LF line ends", [](const std::string& p) { MakeFile(p, "[Termos]\nAceito=OK\n[TCP/IP]\nPorta=2005\n"); }, "",
       "OK", "digest=-1 port=2005 conn=96 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000",
       {{key::kTcpIp, key::kPorta, "2006"}, {key::kRamal, key::kChave, "5"}},
       "file [Termos]\nAceito=OK\n[TCP/IP]\nPorta=2006\n\n[Ramal]\nChave=5\n"},
      {"mixed line ends and none at the end",
       [](const std::string& p) { MakeFile(p, "[Termos]\r\nAceito=OK\n[TCP/IP]\rPorta=2005"); }, "", "OK",
       "digest=-1 port=2005 conn=96 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000",
       {{key::kTcpIp, key::kDebug, "14"}}, "file [Termos]\r\nAceito=OK\n[TCP/IP]\rPorta=2005\r\nDebug=14\r\n"},
      // Numbers outside their keys' ranges: held at the end they passed or
      // replaced by the default, never wrapped into another value.
      {"huge numbers",
       [](const std::string& p) {
         // Wrapping to 32 bits would turn 4294967296 into 0 and switch the error flag off; held at
         // the end of the range it still counts as on, and its low byte gives refresh 255. The
         // times stop at 4294967 s, the most whole seconds whose milliseconds fit 32 bits, so
         // 4294968 is the first value too large. Port 99999 and digest 65536 do not fit 16 bits
         // and give the defaults.
         MakeFile(p,
                  "[TCP/IP]\r\nLimite Conex\xF5""es=2147483648\r\nIndicar Erros=4294967296\r\nPorta=99999\r\n"
                  "Limite Refresh=4294967296\r\n[Tempos]\r\nLimite Reten\xE7\xE3o=99999999999\r\n"
                  "Limite Estacionamento=4294968\r\n[Ramal]\r\nChave=65536\r\n");
       },
       "", "<none>",
       "digest=-1 port=2000 conn=96 errors=1 refreshAlarm=0 attendants=0 refresh=255 hold=4294967000 park=4294967000",
       {}, ""},
      {"negative numbers",
       [](const std::string& p) {
         // A flag is on for any value but zero, so -1 switches the refresh alarm on. The refresh
         // limit takes the low byte of -1, which is 255. The other negative values give their
         // defaults.
         MakeFile(p,
                  "[TCP/IP]\r\nLimite Conex\xF5""es=-5\r\nIndicar falha refresh=-1\r\nPorta=-1\r\n"
                  "Limite Refresh=-1\r\n[Tempos]\r\nLimite Reten\xE7\xE3o=-1\r\n"
                  "Limite Estacionamento=-2147483649\r\n[Ramal]\r\nChave=-2\r\n");
       },
       "", "<none>",
       "digest=-1 port=2000 conn=96 errors=0 refreshAlarm=1 attendants=0 refresh=255 hold=15000 park=180000", {}, ""},
      // When a key or a section comes twice, the first one counts, for the
      // reads and the writes alike.
      {"a key twice", [](const std::string& p) { MakeFile(p, "[TCP/IP]\r\nPorta=2005\r\nPorta=2006\r\n"); }, "",
       "<none>", "digest=-1 port=2005 conn=96 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000",
       {{key::kTcpIp, key::kPorta, "2007"}}, "file [TCP/IP]\r\nPorta=2007\r\nPorta=2006\r\n"},
      {"a section twice",
       [](const std::string& p) {
         // Section names match without regard to case, so [tcp/ip] is the second [TCP/IP] and its
         // limit of 5 is not read. The write adds the key to the first section, before the blank
         // line that ends it.
         MakeFile(p, "[TCP/IP]\r\nPorta=2005\r\n\r\n[Termos]\r\nAceito=OK\r\n[tcp/ip]\r\nLimite Conex\xF5""es=5\r\n");
       },
       "", "OK", "digest=-1 port=2005 conn=96 errors=0 refreshAlarm=0 attendants=0 refresh=10 hold=15000 park=180000",
       {{key::kTcpIp, key::kLimiteConexoes, "6"}},
       "file [TCP/IP]\r\nPorta=2005\r\nLimite Conex\xF5""es=6\r\n\r\n[Termos]\r\nAceito=OK\r\n[tcp/ip]\r\n"
       "Limite Conex\xF5""es=5\r\n"},
      // A link to the real file is followed, and stays a link.
      {"a link to a regular file",
       [](const std::string& p) {
         MakeFile(std::filesystem::path(p).parent_path() / "real.ini", "[Termos]\r\nAceito=OK\r\n");
         // The target is relative, so it is looked up in the link's own folder. A failed ASSERT
         // here leaves only the lambda, and Check goes on with what is there.
         ASSERT_EQ(::symlink("real.ini", p.c_str()), 0);
       },
       "", "OK", kDefaults, {{key::kTcpIp, key::kPorta, "2006"}},
       "link to real.ini: file [Termos]\r\nAceito=OK\r\n\r\n[TCP/IP]\r\nPorta=2006\r\n"},
      {"a link to nothing yet", [](const std::string& p) { ASSERT_EQ(::symlink("later.ini", p.c_str()), 0); }, "",
       "<none>", kDefaults, {kAccept}, "link to later.ini: file [Termos]\r\nAceito=OK\r\n"},
  };
  for (const FileCase& c : cases) Check(c);
}

// Tests often run as root, who reads a file of mode 000 all the same; the
// folder, the FIFO and the device above fail for root too.
TEST_F(SettingsFileTest, AFileWithoutReadPermission) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads a file of mode 000";
  Check({"mode 000",
         [](const std::string& p) {
           // Written before the mode is taken away, as afterwards this user could no longer open
           // it.
           MakeFile(p, "[Termos]\r\nAceito=OK\r\n");
           ::chmod(p.c_str(), 0);
         },
         "Permission denied", "<none>", kDefaults, {kAccept}, ""});
  struct stat st {};
  // stat needs no read permission on the file itself, so it works on mode 000.
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  // The mask drops the file type and keeps the permission bits. A write that had replaced the file
  // with a new one would show here as another mode.
  EXPECT_EQ(st.st_mode & 07777, 0u);
}

TEST_F(SettingsFileTest, AFileFoundUnreadableStaysSoForTheRun) {
  test::WriteFile(Path(), "[Termos]\r\nAceito=OK\r\n");
  int reports = 0;
  settings.SetUnreadableHandler([&](const platform::ProfileReadError&) { ++reports; });
  EXPECT_EQ(settings.ReadText(key::kTermos, key::kAceito, "", 20), "OK");
  EXPECT_TRUE(settings.WriteText(key::kTcpIp, key::kPorta, "2005"));
  // Taken after a write that succeeded, so the comparison at the end covers the port 2005 just
  // stored.
  const std::string kept = test::ReadFile(Path());

  // Moved aside and a folder in its place, then back: nothing of this run
  // reads it or writes it again.
  std::filesystem::rename(Path(), dir.File("aside"));
  std::filesystem::create_directory(Path());
  // This read finds the folder and makes the one report; from here on the object answers with
  // defaults.
  EXPECT_EQ(settings.ReadInt(key::kTcpIp, key::kPorta, 2000), 2000);
  std::filesystem::remove(Path());
  std::filesystem::rename(dir.File("aside"), Path());
  // The file is back and holds 2005, but the default still comes, so one run never mixes stored
  // values with defaults after a failure.
  EXPECT_EQ(settings.ReadInt(key::kTcpIp, key::kPorta, 2000), 2000);
  // The default is cut to the room like a stored value: 8 leaves seven characters and the
  // terminator.
  EXPECT_EQ(settings.ReadText(key::kTermos, key::kAceito, "default text", 8), "default");
  EXPECT_FALSE(settings.WriteText(key::kTcpIp, key::kPorta, "2006"));
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(settings.readError().reason, "Is a directory");
  EXPECT_EQ(test::ReadFile(Path()), kept);

  // The next run reads it again.
  EXPECT_EQ(ReadStartupSettings(Settings("vorn53.ini")).tcpPort, 2005);
}

// Here no read comes before the write, so the write itself must notice the FIFO, report it and
// refuse. An ordinary blocking open of a FIFO for reading would wait for a writer.
TEST_F(SettingsFileTest, AWriteIsWhereAnUnreadableFileIsFoundFirst) {
  ::mkfifo(Path().c_str(), 0600);
  int reports = 0;
  settings.SetUnreadableHandler([&](const platform::ProfileReadError&) { ++reports; });
  EXPECT_FALSE(settings.WriteText(key::kTermos, key::kAceito, "OK"));
  EXPECT_TRUE(settings.unreadable());
  EXPECT_EQ(reports, 1);
  EXPECT_EQ(test::DescribePath(Path()), "FIFO");
  // Whoever listens only later still hears of it.
  std::string heard;
  // The handler is called during this very call, since the failure is already known; whatever it
  // captures must be ready before it is set.
  settings.SetUnreadableHandler([&](const platform::ProfileReadError& e) { heard = e.reason; });
  EXPECT_EQ(heard, "not a regular file but a FIFO");
}

}  // namespace
}  // namespace vorn
