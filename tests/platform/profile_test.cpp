/*
 * Checks reading and writing ini settings on real files, and the Windows-1252 conversion behind
 * their text. VORN_WINDIR points at a temporary folder, so the bare name t.ini given to the
 * profile functions and the full Path() reach the same file. Tests plant exact bytes or file
 * system obstacles at that path, call GetProfileString, GetProfileInt or WriteProfileString, then
 * compare the result, the raw bytes or the file's mode and owner. The later tests cover
 * replacement of the file: failed writes, other programs changing it meanwhile, and a link planted
 * at the temporary name.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <csignal>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

#include "platform/cp1252.h"
#include "platform/profile.h"
#include "tests/support/temp_dir.h"

namespace vorn::platform {
namespace {

// GoogleTest builds a new fixture for each test, so no settings file or lock file carries over
// from one test to the next.
class ProfileTest : public ::testing::Test {
 protected:
  // Must stay declared before windir, whose initializer reads dir.path(); members are built in
  // this order and destroyed in reverse, so the folder also outlives the variable naming it.
  test::TempDir dir;
  test::ScopedEnv windir{"VORN_WINDIR", dir.path()};
  std::string Path() const { return dir.path() + "/t.ini"; }
};

TEST_F(ProfileTest, MissingFileAndKeysGiveDefaults) {
  EXPECT_EQ(GetProfileString("t.ini", "S", "K", "dflt", 10), "dflt");
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", -1), -1);
  // Reading never creates the file or the Windows directory.
  EXPECT_EQ(test::ReadFile(Path()), "");
}

TEST_F(ProfileTest, WriteCreatesFolderFileSectionAndKeyInWindows1252) {
  ASSERT_TRUE(WriteProfileString("t.ini", "Ramal", "Modo Inicialização", "2"));
  EXPECT_EQ(test::ReadFile(Path()), "[Ramal]\r\nModo Inicializa\xE7\xE3o=2\r\n");
  // Lookup ignores case for section and key, accented letters included: Ç and Ã in the next lookup
  // must match the stored bytes E7 and E3.
  EXPECT_EQ(GetProfileString("t.ini", "RAMAL", "modo inicialização", "", 3), "2");
  EXPECT_EQ(GetProfileString("t.ini", "ramal", "MODO INICIALIZAÇÃO", "", 3), "2");
}

TEST_F(ProfileTest, ReadsAFileWrittenOnWindows) {
  // The literal is split after \xF5 because a hex escape takes every hex digit that follows, and
  // the e of "es" is one. \xE3o needs no split, since o is not a hex digit.
  test::WriteFile(Path(),
                  "[TCP/IP]\r\nPorta=2005\r\nLimite Conex\xF5""es=12\r\n\r\n[Tempos]\r\n"
                  "Limite Reten\xE7\xE3o= 30 \r\n[Termos]\r\nAceito=OK\r\n");
  EXPECT_EQ(GetProfileInt("t.ini", "TCP/IP", "Porta", 2000), 2005);
  EXPECT_EQ(GetProfileInt("t.ini", "tcp/ip", "Limite Conexões", 96), 12);
  EXPECT_EQ(GetProfileInt("t.ini", "Tempos", "Limite Retenção", 15), 30);
  EXPECT_EQ(GetProfileString("t.ini", "Termos", "Aceito", "", 20), "OK");
}

TEST_F(ProfileTest, WritesKeepEverythingElseByteForByte) {
  const std::string original = "; comment\r\n[A]\r\nx=1\r\ny=2\r\n\r\n[B]\r\nz=3\r\n";
  test::WriteFile(Path(), original);
  // The section header keeps its own spelling, but the entry's line is rewritten with the
  // caller's: y=2 under [A] becomes Y=20.
  ASSERT_TRUE(WriteProfileString("t.ini", "a", "Y", "20"));
  EXPECT_EQ(test::ReadFile(Path()), "; comment\r\n[A]\r\nx=1\r\nY=20\r\n\r\n[B]\r\nz=3\r\n");
  // A new key goes after the section's last entry and before the blank line that ends it; a new
  // section goes to the end of the file, set off by a blank line.
  ASSERT_TRUE(WriteProfileString("t.ini", "A", "new", "n"));
  ASSERT_TRUE(WriteProfileString("t.ini", "C", "k", "v"));
  EXPECT_EQ(test::ReadFile(Path()),
            "; comment\r\n[A]\r\nx=1\r\nY=20\r\nnew=n\r\n\r\n[B]\r\nz=3\r\n\r\n[C]\r\nk=v\r\n");
}

TEST_F(ProfileTest, LineBreaksInAValueCannotAddEntries) {
  ASSERT_TRUE(WriteProfileString("t.ini", "S", "K", "a\r\n[X]\r\nb=1"));
  EXPECT_EQ(GetProfileString("t.ini", "X", "b", "none", 10), "none");
}

TEST_F(ProfileTest, RoomLimitsTheCharactersRead) {
  WriteProfileString("t.ini", "S", "K", "Não aceito");
  // Room counts characters, not UTF-8 bytes: "Não" is three characters but four bytes, and still
  // fits with its terminator in a room of 4. The default is cut by the same rule, as the "def"
  // case shows.
  EXPECT_EQ(GetProfileString("t.ini", "S", "K", "", 4), "Não");  // 3 characters + terminator
  EXPECT_EQ(GetProfileString("t.ini", "S", "K", "", 0), "");
  EXPECT_EQ(GetProfileString("t.ini", "S", "missing", "default", 4), "def");
}

TEST_F(ProfileTest, IntegersReadAsAtoiDoes) {
  // Text that is present but not numeric gives 0, not the default 99, and reading stops at the
  // first character that is no digit, so "0x10" is 0. 4294967297 is 2^32 + 1, which would come out
  // as 1 if it wrapped.
  const struct {
    const char* text;
    int value;
  } cases[] = {
      {"2000", 2000}, {" 12abc", 12}, {"-1", -1}, {"+7", 7}, {"abc", 0}, {"0x10", 0}, {"-", 0},
      // Beyond int the value stays at the end it passed, never wraps round.
      {"2147483647", INT_MAX}, {"2147483648", INT_MAX}, {"4294967297", INT_MAX}, {"99999999999999999999", INT_MAX},
      {"-2147483648", INT_MIN}, {"-2147483649", INT_MIN}, {"-99999999999999999999", INT_MIN}};
  for (const auto& c : cases) {
    WriteProfileString("t.ini", "S", "K", c.text);
    EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 99), c.value) << c.text;
  }
  WriteProfileString("t.ini", "S", "K", "");
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 99), 99);  // an empty value counts as missing
}

TEST_F(ProfileTest, NothingIsCached) {
  WriteProfileString("t.ini", "S", "K", "1");
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 0), 1);
  test::WriteFile(Path(), "[S]\nK=2\n");  // changed behind our back, LF line ends
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 0), 2);
}

// A failed stat gives 07777, which no test here expects, so a missing file fails the comparison
// instead of passing unnoticed.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 07777;
}

TEST_F(ProfileTest, WhatCannotBeReadSaysWhy) {
  // An errorNumber of 0 marks files refused for their type, where no system error is reported. The
  // link loop works because its target t.ini is relative, so the link points at itself.
  const struct {
    const char* name;
    std::function<void(const std::string&)> make;
    int errorNumber;
    const char* reason;
  } cases[] = {
      {"folder", [](const std::string& p) { ::mkdir(p.c_str(), 0700); }, EISDIR, "Is a directory"},
      {"FIFO", [](const std::string& p) { ::mkfifo(p.c_str(), 0600); }, 0, "not a regular file but a FIFO"},
      {"a link to /dev/null", [](const std::string& p) { ::symlink("/dev/null", p.c_str()); }, 0,
       "not a regular file but a character device"},
      {"a link loop", [](const std::string& p) { ::symlink("t.ini", p.c_str()); }, ELOOP,
       "Too many levels of symbolic links"},
      {"one byte over the bound", [](const std::string& p) { test::WriteFile(p, std::string(kMaxProfileBytes + 1, ';')); },
       EFBIG, "larger than 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clears whatever the previous case made, a folder included. For a link it removes the link
    // itself and leaves its target, here /dev/null, alone.
    std::filesystem::remove_all(Path());
    c.make(Path());
    ProfileReadError error;
    EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 7, &error), 7);
    EXPECT_EQ(error.path, Path());
    EXPECT_EQ(error.errorNumber, c.errorNumber);
    EXPECT_EQ(error.reason, c.reason);
    ProfileReadError writeError;
    // The write must refuse for the same reason as the read, rather than replace something it
    // could not read.
    EXPECT_FALSE(WriteProfileString("t.ini", "S", "K", "1", &writeError));
    EXPECT_EQ(writeError.reason, c.reason);
  }
  // A file the size of the bound is still a settings file.
  std::filesystem::remove_all(Path());
  // The two lines before the padding take 10 bytes, so the file is exactly kMaxProfileBytes long.
  test::WriteFile(Path(), "[S]\r\nK=5\r\n" + std::string(kMaxProfileBytes - 10, ';'));
  ProfileReadError error;
  EXPECT_EQ(GetProfileInt("t.ini", "S", "K", 7, &error), 5);
  EXPECT_TRUE(error.reason.empty());
}

TEST_F(ProfileTest, ASettingsFolderThatIsAFileHidesTheFile) {
  const test::TempDir other;
  test::WriteFile(other.File("plain"), "");
  // Overrides the fixture's folder until the test ends. The path becomes a name below a plain
  // file, hence ENOTDIR.
  test::ScopedEnv windir2{"VORN_WINDIR", other.File("plain")};
  ProfileReadError error;
  EXPECT_EQ(GetProfileString("t.ini", "S", "K", "d", 5, &error), "d");
  EXPECT_EQ(error.errorNumber, ENOTDIR);
  EXPECT_FALSE(WriteProfileString("t.ini", "S", "K", "1"));
  EXPECT_EQ(test::DescribePath(other.File("plain")), "file ");
}

TEST_F(ProfileTest, AWriteKeepsTheFilesMode) {
  for (const mode_t mode : {0600, 0640, 0664, 0604}) {
    test::WriteFile(Path(), "[S]\r\nK=1\r\n");
    // chmod sets the mode exactly, whatever the umask. Under a umask of 022 a newly created file
    // would get 0644, which is none of these modes, so a replacement that did not copy the mode
    // would show.
    ASSERT_EQ(::chmod(Path().c_str(), mode), 0);
    ASSERT_TRUE(WriteProfileString("t.ini", "S", "K", "2"));
    EXPECT_EQ(ModeOf(Path()), mode);
    EXPECT_EQ(test::ReadFile(Path()), "[S]\r\nK=2\r\n");
  }
}

TEST_F(ProfileTest, AWriteByRootKeepsTheFilesOwnerAndGroup) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another owner";
  test::WriteFile(Path(), "[S]\r\nK=1\r\n");
  // Numeric ids need no matching accounts, so these work on any machine where the test runs as
  // root.
  ASSERT_EQ(::chown(Path().c_str(), 12345, 23456), 0);
  ASSERT_EQ(::chmod(Path().c_str(), 0600), 0);
  ASSERT_TRUE(WriteProfileString("t.ini", "S", "K", "2"));
  struct stat st {};
  ASSERT_EQ(::stat(Path().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 12345u);
  EXPECT_EQ(st.st_gid, 23456u);
  EXPECT_EQ(st.st_mode & 07777, 0600u);
}

// Sets the umask for a scope. The umask belongs to the whole process, so the destructor must put
// it back even when an ASSERT leaves the test early.
class ScopedUmask {
 public:
  explicit ScopedUmask(mode_t mask) : old_(::umask(mask)) {}
  ~ScopedUmask() { ::umask(old_); }

 private:
  mode_t old_;
};

TEST_F(ProfileTest, ANewFileGetsWhatTheUmaskAllows) {
  const struct {
    mode_t umask;
    mode_t mode;
  } cases[] = {{022, 0644}, {027, 0640}, {077, 0600}, {002, 0664}};
  for (const auto& c : cases) {
    // The file has to be gone, or the write would keep its existing mode. A new one gets 0666
    // without the mask's bits: 027 leaves 0640.
    std::filesystem::remove(Path());
    const ScopedUmask mask(c.umask);
    ASSERT_TRUE(WriteProfileString("t.ini", "S", "K", "1"));
    EXPECT_EQ(ModeOf(Path()), c.mode) << std::oct << c.umask;
  }
}

TEST_F(ProfileTest, AReadOnlyFileIsNotWritten) {
  if (::geteuid() == 0) GTEST_SKIP() << "root writes a read-only file all the same";
  test::WriteFile(Path(), "[S]\r\nK=1\r\n");
  ASSERT_EQ(::chmod(Path().c_str(), 0444), 0);
  // Renaming a new file over this one needs write permission on the folder alone, so the refusal
  // has to come from the file's own mode.
  EXPECT_FALSE(WriteProfileString("t.ini", "S", "K", "2"));
  EXPECT_EQ(test::ReadFile(Path()), "[S]\r\nK=1\r\n");
  EXPECT_EQ(ModeOf(Path()), 0444u);
}

// A full disk, here a file size limit that the replacement runs into.
TEST_F(ProfileTest, AWriteThatCannotCompleteLeavesTheOldFileWhole) {
  // 212 bytes in all, so a full replacement cannot fit under the 100 byte limit set below.
  const std::string original = "[S]\r\nK=1\r\n" + std::string(200, ';') + "\r\n";
  test::WriteFile(Path(), original);
  struct rlimit old {};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &old), 0);
  // By default SIGXFSZ ends the process; with it ignored, the write past the limit fails with an
  // error the caller can handle.
  void (*oldHandler)(int) = std::signal(SIGXFSZ, SIG_IGN);
  struct rlimit small = old;
  // Lowers the soft limit alone, because an unprivileged process could not raise the hard one
  // again.
  small.rlim_cur = 100;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The result is kept and checked after the limit and the handler are restored, so neither
  // affects the checks or later tests.
  const bool written = WriteProfileString("t.ini", "S", "K", "2");
  ::setrlimit(RLIMIT_FSIZE, &old);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(written);
  EXPECT_EQ(test::ReadFile(Path()), original);
  // Nothing beside it but its lock file.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_TRUE(e.path() == Path() || e.path() == Path() + ".lock") << e.path();
}

// Another program appends a line at a time, under the lock beside the file,
// while the server sets a key again and again.
TEST_F(ProfileTest, LinesAnotherProgramAppendsUnderTheLockAreNeverLost) {
  test::WriteFile(Path(), "[Ramal]\r\nModo=2\r\n");
  constexpr int kAppends = 300;
  std::atomic<bool> done{false};
  std::thread other([&] {
    for (int i = 0; i < kAppends; ++i) {
      const int lock = ::open((Path() + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666);
      ::flock(lock, LOCK_EX);
      // Opened after the lock is taken: a write may have put a new file at this path, and a
      // descriptor from before would append to the old one.
      const int fd = ::open(Path().c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
      const std::string line = "[Outro" + std::to_string(i) + "]\r\n";
      EXPECT_EQ(::write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
      ::close(fd);
      ::close(lock);
      // Sleeps with the lock released, which gives the other thread a chance to take it.
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    done = true;
  });
  // Writing goes on until the appender is done and at least 20 writes were made, so the two
  // overlap. The values cycle from 0 to 4.
  int writes = 0;
  while (!done || writes < 20) ASSERT_TRUE(WriteProfileString("t.ini", "Ramal", "Modo", std::to_string(writes++ % 5)));
  other.join();
  const std::string after = test::ReadFile(Path());
  // The closing bracket is part of the search, so [Outro1] is not found inside [Outro10].
  for (int i = 0; i < kAppends; ++i)
    EXPECT_NE(after.find("[Outro" + std::to_string(i) + "]\r\n"), std::string::npos) << i;
  EXPECT_EQ(GetProfileString("t.ini", "Ramal", "Modo", "", 10), std::to_string((writes - 1) % 5));
}

// An editor that takes no lock: its change between the server's read and
// the replacement is noticed, and the server's edit is made on what it wrote.
TEST_F(ProfileTest, AChangeBetweenTheReadAndTheReplacementIsReadAgainAndKept) {
  // These files end their lines with a lone CR, and the edited or added line must do the same.
  struct Case {
    const char* name;
    std::function<void(const std::string&)> change;
    const char* after;
  } cases[] = {
      {"a line appended", [](const std::string& p) { test::WriteFile(p, test::ReadFile(p) + "L=2\r"); },
       "[S]\rK=5\rL=2\r"},
      {"replaced by a file of the same size",
       [](const std::string& p) {
         // Both contents are 8 bytes, so size alone cannot reveal the change. K is gone from the
         // new file and is therefore added after X.
         test::WriteFile(p + ".new", "[S]\rX=9\r");
         std::filesystem::rename(p + ".new", p);
       },
       "[S]\rX=9\rK=5\r"},
  };
  for (const Case& c : cases) {
    test::WriteFile(Path(), "[S]\rK=1\r");
    int calls = 0;
    SetProfileWriteHookForTests([&] {
      // Changes the file on the first call alone, so the second attempt finds it undisturbed.
      if (calls++ == 0) c.change(Path());
    });
    EXPECT_TRUE(WriteProfileString("t.ini", "S", "K", "5")) << c.name;
    // The hook refers to this iteration's locals and must be cleared before they go.
    SetProfileWriteHookForTests(nullptr);
    // One call for the attempt that was overtaken and one for the attempt that went through.
    EXPECT_EQ(calls, 2) << c.name;
    EXPECT_EQ(test::ReadFile(Path()), c.after) << c.name;
  }
}

TEST_F(ProfileTest, ANamePlantedWhereTheReplacementGoesIsNotFollowed) {
  test::WriteFile(dir.File("victim"), "keep");
  // Has to match the temporary name the writer uses, process id included. If the two differed, the
  // link would still be there and the "nothing" check below would fail.
  const std::string planted = Path() + ".tmp" + std::to_string(::getpid());
  ASSERT_EQ(::symlink(dir.File("victim").c_str(), planted.c_str()), 0);
  ASSERT_TRUE(WriteProfileString("t.ini", "S", "K", "1"));
  EXPECT_EQ(test::ReadFile(dir.File("victim")), "keep");
  EXPECT_EQ(test::DescribePath(planted), "nothing");
  EXPECT_EQ(test::ReadFile(Path()), "[S]\r\nK=1\r\n");
}

TEST(Cp1252, RoundTripsPortugueseTextAndMarksWhatItCannotHold) {
  const std::string utf8 = "Invasão de memória – “ok” €";
  const std::string cp = Utf8ToCp1252(utf8);
  // The dash, quotes and euro sign fall in 0x80 to 0x9F, where Windows-1252 differs from Latin-1.
  EXPECT_EQ(cp, "Invas\xE3o de mem\xF3ria \x96 \x93ok\x94 \x80");
  EXPECT_EQ(Cp1252ToUtf8(cp), utf8);
  // One question mark per character, not per byte: these two characters take six bytes in UTF-8.
  EXPECT_EQ(Utf8ToCp1252("日本"), "??");
  EXPECT_TRUE(Cp1252EqualNoCase("Conex\xF5""es", "CONEX\xD5""ES"));
}

}  // namespace
}  // namespace vorn::platform
