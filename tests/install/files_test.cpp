/*
 * Runs the installer's file work against real temporary folders: expanding SZDD files, copying the
 * server with its libraries, searching for an installed program, and writing settings and desktop
 * entries. Expansion, settings and shortcuts are plain calls whose results are read back from
 * disk. The copy and the search report through callbacks, so their fixtures hold a simulated event
 * loop that a test must run until a callback sets its flag. Both fixtures share a `stop` flag that
 * a test may raise while work is under way. The programs mscompress and desktop-file-validate must
 * be on the PATH.
 */
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <random>

#include "install/file_copy.h"
#include "install/folder_search.h"
#include "install/install_paths.h"
#include "install/installer_settings.h"
#include "install/shortcuts.h"
#include "install/szdd_expander.h"
#include "pbx/crc16.h"
#include "platform/profile.h"
#include "platform/sim_event_loop.h"
#include "tests/support/temp_dir.h"

namespace vorn::test {
namespace {

// Compresses `name` in `dir` with mscompress, a tool we did not write, and
// names the result as the medium does (last letter replaced by '_').
std::string Compress(const TempDir& dir, const std::string& name) {
  // The single quotes keep the shell from splitting the path or expanding it; a path that itself
  // held a single quote would break the command.
  const std::string cmd = "mscompress '" + dir.File(name) + "'";
  EXPECT_EQ(std::system(cmd.c_str()), 0);
  std::string out = name;
  out.back() = '_';
  // For "vorn53.exe" the tool's output is "vorn53.exe_", renamed here to "vorn53.ex_". `name` may
  // include a subfolder, since both paths go through dir.File().
  EXPECT_EQ(::rename(dir.File(name + "_").c_str(), dir.File(out).c_str()), 0);
  return out;
}

// The standard fixes the mt19937 sequence, so a seed gives the same bytes on every run and a
// failure can be repeated. Each byte is the low eight bits of one draw.
std::string RandomBytes(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(rng());
  return s;
}

// A missing file gives 0, so comparing with a real mode such as 0755 also fails when the file is
// absent. The mask keeps the set-id and sticky bits along with the permissions.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0;
}

TEST(Expander, RestoresMscompressOutputByteForByte) {
  TempDir dir;
  std::string text;
  // The text repeats every 17 lines, which is 347 bytes (ten lines of 20 and seven of 21), well
  // inside SZDD's 4096-byte window, so this case is rich in back references where the random ones
  // are nearly all literals.
  for (int i = 0; i < 3000; ++i) text += "linha " + std::to_string(i % 17) + " do servidor\n";
  const std::pair<const char*, std::string> cases[] = {
      // Debian's mscompress writes a wrong literal for inputs of 1 to 15
      // bytes, so those sizes test the compressor, not us; an empty input
      // gets a stray byte after its header, which the header's length drops.
      {"empty", ""},
      {"sixteen", RandomBytes(16, 5)},
      {"block", RandomBytes(4096, 6)},
      {"incompressible", RandomBytes(70000, 7)},
      {"text", text},
      {"window", std::string(4096, 'a') + RandomBytes(5000, 9)},
  };
  for (const auto& [name, bytes] : cases) {
    const std::string file = std::string(name) + ".exe";
    WriteFile(dir.File(file), bytes);
    const std::string compressed = Compress(dir, file);
    const std::string target = dir.File(std::string(name) + ".out");
    const install::ExpandResult r = install::ExpandFile(dir.File(compressed), target, 0755);
    EXPECT_EQ(r.status, install::ExpandResult::kExpanded) << name;
    // `bytes` counts what was written to the target, not the size of the compressed source.
    EXPECT_EQ(r.bytes, bytes.size()) << name;
    EXPECT_EQ(ReadFile(target), bytes) << name;
    EXPECT_EQ(ModeOf(target), 0755u) << name;
  }
}

TEST(Expander, CopiesAPlainSourceAndLeavesNoHalfFileOnFailure) {
  TempDir dir;
  WriteFile(dir.File("plain"), "not compressed");
  // A source without the SZDD header is copied as it is and reports the same status as an expanded
  // one.
  EXPECT_EQ(install::ExpandFile(dir.File("plain"), dir.File("copy"), 0644).status, install::ExpandResult::kExpanded);
  EXPECT_EQ(ReadFile(dir.File("copy")), "not compressed");

  EXPECT_EQ(install::ExpandFile(dir.File("missing"), dir.File("t"), 0644).status,
            install::ExpandResult::kSourceMissing);
  // The source is good here, so the status can only come from the target: ExpandFile does not
  // create parent folders.
  EXPECT_EQ(install::ExpandFile(dir.File("plain"), dir.File("no/such/folder/t"), 0644).status,
            install::ExpandResult::kTargetNotCreatable);

  // A damaged SZDD file: the header, then too little data. The old target stays whole.
  WriteFile(dir.File("big.exe"), RandomBytes(50000, 3));
  const std::string compressed = Compress(dir, "big.exe");
  const std::string whole = ReadFile(dir.File(compressed));
  // The SZDD header takes 14 bytes, so a cut at 20 leaves a valid header that promises 50000 bytes
  // and only 6 bytes of data.
  WriteFile(dir.File("cut.ex_"), whole.substr(0, 20));
  WriteFile(dir.File("old"), "the old server");
  const install::ExpandResult r = install::ExpandFile(dir.File("cut.ex_"), dir.File("old"), 0755);
  EXPECT_NE(r.status, install::ExpandResult::kExpanded);
  EXPECT_EQ(ReadFile(dir.File("old")), "the old server");
  // DescribePath gives kind and content in one string, so this also shows that the target is still
  // a file.
  EXPECT_EQ(DescribePath(dir.File("old")), "file the old server");
  // No half-written file is left beside it.
  for (const auto& e : std::filesystem::directory_iterator(dir.path()))
    EXPECT_EQ(e.path().filename().string().find("old."), std::string::npos) << e.path();
}

// The installer killed half way through a copy: the file size limit stops
// the copying process in the middle of its writes, as a SIGKILL would.
// Nothing half-written is left beside the old server; where the file
// system has no unnamed files, the next copy removes what was left.
TEST(Expander, ACopyStoppedHalfWayLeavesNoStrayFile) {
  for (bool unnamed : {true, false}) {
    SCOPED_TRACE(unnamed ? "unnamed temporary file" : "named temporary file");
    TempDir dir;
    // These bytes carry no SZDD header, so despite the name "vorn53.ex_" the source is copied
    // plainly and all of its 1 MiB has to be written.
    const std::string big = RandomBytes(1 << 20, 11);
    WriteFile(dir.File("vorn53.ex_"), big);
    WriteFile(dir.File("vorn53"), "the old server");
    const install::ExpandOptions options{unnamed};
    // The limits must be set in a child: set in the test process they would stop every later test
    // that writes a large file.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // A write past 64 KiB raises SIGXFSZ, whose default action ends the process with no cleanup.
      // The core limit of zero keeps that from leaving a core file.
      const rlimit size{64 * 1024, 64 * 1024}, noCore{0, 0};
      ::setrlimit(RLIMIT_FSIZE, &size);
      ::setrlimit(RLIMIT_CORE, &noCore);
      // If the copy did return, _exit(0) would end the child normally and the WIFSIGNALED check
      // below would fail. _exit also keeps the child from running the parent's exit handlers or
      // going on with the tests.
      install::ExpandFile(dir.File("vorn53.ex_"), dir.File("vorn53"), 0755, options);
      ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "the copy was not stopped half way";
    EXPECT_EQ(ReadFile(dir.File("vorn53")), "the old server");
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    // directory_iterator promises no order, so the names are sorted before they are compared.
    std::sort(left.begin(), left.end());
    if (unnamed) {
      EXPECT_EQ(left, (std::vector<std::string>{"vorn53", "vorn53.ex_"}));
      continue;
    }
    // The three are the source, the old server and the named temporary file.
    EXPECT_EQ(left.size(), 3u) << "the named file is left";
    // Beside it, what earlier versions left, and a user's own files.
    WriteFile(dir.File("vorn53.Ab3xYz"), "stray of an earlier version");
    ::chmod(dir.File("vorn53.Ab3xYz").c_str(), 0600);
    // "backup" has six letters, just like the stray's "Ab3xYz", so the length of the suffix alone
    // cannot decide what is removed. Both of the user's files must survive the next copy.
    WriteFile(dir.File("vorn53.backup"), "the user's");
    WriteFile(dir.File("vorn53.bak"), "the user's too");
    EXPECT_EQ(install::ExpandFile(dir.File("vorn53.ex_"), dir.File("vorn53"), 0755, options).status,
              install::ExpandResult::kExpanded);
    EXPECT_EQ(ReadFile(dir.File("vorn53")), big);
    left.clear();
    for (const auto& e : std::filesystem::directory_iterator(dir.path())) left.push_back(e.path().filename());
    std::sort(left.begin(), left.end());
    EXPECT_EQ(left, (std::vector<std::string>{"vorn53", "vorn53.backup", "vorn53.bak", "vorn53.ex_"}));
  }
}

// Holds a medium with the compressed server and four libraries, a system folder, and an install
// folder that does not exist yet. The callbacks record what happened in the fields, which the
// tests then check.
class CopyTest : public ::testing::Test {
 protected:
  CopyTest() {
    install::MakeFolders(medium);
    install::MakeFolders(sys);
    WriteFile(medium + "vorn53.exe", server);
    Compress(root, "medium/vorn53.exe");
    for (const char* lib : {"libQt6Core", "libQt6Gui", "libQt6Widgets", "libQt6Network"}) {
      WriteFile(medium + lib + ".dll", std::string("library ") + lib);
      Compress(root, std::string("medium/") + lib + ".dll");
    }
  }
  // `done` is reset first because a test may copy twice; left true from the first run, it would
  // end the loop before the second copy had finished.
  void Copy() {
    done = false;
    copy.Start(installFolder, install::BuildFileList(medium, "vorn53.exe", installFolder, sys), stop, events());
    // The user answers each box as it comes.
    loop.RunUntil([&] {
      // Answering inside the condition keeps the copy moving: it pauses at each box, and without
      // this the loop would run to its limit.
      Answer();
      return done;
    }, 10000);
  }
  void Answer() {
    // The list is moved out before any answer is given, because going on may bring up a new box,
    // and adding to the vector being walked would invalidate the loop. The new box waits for the
    // next call.
    auto boxes = std::move(unanswered);
    unanswered.clear();
    for (auto& goOn : boxes) goOn();
  }
  // The callbacks capture `this`, so the fixture has to outlive the copy they are given to.
  install::FileCopy::Events events() {
    install::FileCopy::Events e;
    e.fileStarted = [this](const std::string& n) { started.push_back(n); };
    e.cannotInstall = [this](const install::CopyItem& i) { cannot.push_back(i.name); };
    e.message = [this](const std::string& text, const std::string& caption, std::function<void()> goOn) {
      messages.push_back(caption + ": " + text);
      // The continuation is stored, not called, so the copy stays paused until Answer() runs.
      unanswered.push_back(std::move(goOn));
    };
    e.done = [this](bool ok) {
      done = true;
      serverInstalled = ok;
    };
    return e;
  }

  // The order of these fields matters: the paths are built from `root`, and `copy` takes a
  // reference to `loop`, so both must be constructed before and destroyed after what uses them.
  TempDir root;
  std::string medium = root.path() + "/medium/";
  std::string sys = root.path() + "/system/";
  std::string installFolder = root.path() + "/opt/deep/Vorn/";
  std::string server = RandomBytes(30000, 1);
  platform::SimEventLoop loop;
  install::FileCopy copy{loop};
  bool stop = false;
  bool done = false;
  bool serverInstalled = false;
  std::vector<std::string> started, cannot, messages;
  std::vector<std::function<void()>> unanswered;
};

TEST_F(CopyTest, InstallsTheServerAndLibrariesCreatingParentFolders) {
  Copy();
  EXPECT_TRUE(serverInstalled);
  // The names are those on the medium, in the order of the file list, with the server first.
  EXPECT_EQ(started, (std::vector<std::string>{"vorn53.ex_", "libQt6Core.dl_", "libQt6Gui.dl_", "libQt6Widgets.dl_",
                                               "libQt6Network.dl_"}));
  // Targets get Linux names: the server loses its ".exe", and each ".dll" becomes ".so".
  EXPECT_EQ(ReadFile(installFolder + "vorn53"), server);
  EXPECT_EQ(ModeOf(installFolder + "vorn53"), 0755u);
  EXPECT_EQ(ReadFile(sys + "libQt6Core.so"), "library libQt6Core");
  // A library that went into the system folder is not put in the install folder as well.
  EXPECT_EQ(DescribePath(installFolder + "libQt6Core.so"), "nothing");
  EXPECT_TRUE(messages.empty());
  // A second run over an existing folder replaces the files.
  Copy();
  EXPECT_TRUE(serverInstalled);
}

TEST_F(CopyTest, ALibraryGoesToTheInstallFolderWhenTheSystemFolderTakesNothing) {
  // Only the path changes; the folder is not created. Copy() builds its list from `sys` when
  // called, so the change has to come first.
  sys = root.path() + "/no-system/";
  Copy();
  EXPECT_EQ(ReadFile(installFolder + "libQt6Gui.so"), "library libQt6Gui");
  EXPECT_TRUE(cannot.empty());
}

TEST_F(CopyTest, AMissingServerIsReportedAndNotCountedAsInstalled) {
  ::unlink((medium + "vorn53.ex_").c_str());
  Copy();
  EXPECT_FALSE(serverInstalled);
  // ASSERT ends the test here if no box came up, since messages[0] on an empty vector is
  // undefined.
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages[0], "Não foi possível encontar o arquivo: " + medium + "vorn53.ex_");
}

TEST_F(CopyTest, TheCopyWaitsForItsBoxToBeAnswered) {
  ::unlink((medium + "vorn53.ex_").c_str());
  copy.Start(installFolder, install::BuildFileList(medium, "vorn53.exe", installFolder, sys), stop, events());
  // Nothing answers the box during this time, so the count of started files must stay at one.
  loop.RunFor(5000);
  EXPECT_EQ(started, std::vector<std::string>{"vorn53.ex_"});
  EXPECT_EQ(messages.size(), 1u);
  EXPECT_TRUE(copy.running());
  EXPECT_FALSE(done);
  Answer();
  loop.RunUntil([&] { return done; }, 10000);
  // One answer is enough, and the missing server does not end the run: the four libraries are
  // still begun.
  EXPECT_EQ(started.size(), 5u);
  EXPECT_FALSE(copy.running());
}

TEST_F(CopyTest, AnUncreatableInstallFolderIsTheCannotInstallState) {
  // With "opt" a plain file, the folders "opt/deep/Vorn" below it cannot be made.
  WriteFile(root.File("opt"), "a file where a folder should be");
  Copy();
  EXPECT_FALSE(serverInstalled);
  // Only the server is reported, because the libraries have the system folder to go to.
  EXPECT_EQ(cannot, std::vector<std::string>{"vorn53.ex_"});
}

TEST_F(CopyTest, StopSkipsTheFilesNotYetBegunAndLeavesTheirTargets) {
  install::MakeFolders(installFolder);
  // This library is fourth in the list, so stopping after the second file has started must leave
  // it untouched.
  WriteFile(sys + "libQt6Widgets.so", "old widgets");
  copy.Start(installFolder, install::BuildFileList(medium, "vorn53.exe", installFolder, sys), stop, events());
  loop.RunUntil([&] { return started.size() == 2; }, 1000);
  // The flag is raised after Start and still heeded, so it must stay alive and unmoved while the
  // copy runs.
  stop = true;
  loop.RunUntil([&] { return done; }, 1000);
  EXPECT_TRUE(done);
  EXPECT_EQ(started.size(), 2u);
  EXPECT_EQ(ReadFile(sys + "libQt6Widgets.so"), "old widgets");
}

class SearchTest : public ::testing::Test {
 protected:
  std::pair<bool, std::string> Search(const std::string& installFolder) {
    bool ended = false;
    std::pair<bool, std::string> result;
    search.Start(root.path(), installFolder, "vorn53", stop, [&](bool found, const std::string& folder) {
      ended = true;
      result = {found, folder};
    });
    // Start must not report before it returns, even when the answer is in the first folder looked
    // at. The callback refers to locals of this function, which is why the loop is run to the end
    // before returning.
    EXPECT_FALSE(ended);
    loop.RunUntil([&] { return ended; }, 100000);
    return result;
  }
  TempDir root;
  platform::SimEventLoop loop;
  install::FolderSearch search{loop};
  bool stop = false;
};

TEST_F(SearchTest, FindsTheProgramDepthFirstSkippingLinksDotsAndExtensions) {
  install::MakeFolders(root.File("a/b"));
  install::MakeFolders(root.File("hidden/.cache"));
  install::MakeFolders(root.File("old.bak"));
  install::MakeFolders(root.File("elsewhere"));
  install::MakeFolders(root.File("z/Vorn"));
  // This copy and the one in ".cache" are decoys: taking either would mean that a folder with an
  // extension or a leading dot had been entered.
  WriteFile(root.File("old.bak/vorn53"), "x");
  WriteFile(root.File("hidden/.cache/vorn53"), "x");
  WriteFile(root.File("elsewhere/vorn53"), "x");
  ASSERT_EQ(::symlink(root.File("elsewhere").c_str(), root.File("a/link").c_str()), 0);
  WriteFile(root.File("z/Vorn/vorn53"), "x");
  ::unlink(root.File("elsewhere/vorn53").c_str());
  auto [found, folder] = Search(root.File("opt/Vorn/"));
  EXPECT_TRUE(found);
  // The folder comes back with a trailing slash, ready for a file name to be appended.
  EXPECT_EQ(folder, root.File("z/Vorn/"));
}

TEST_F(SearchTest, TheInstallFolderIsLookedAtFirst) {
  install::MakeFolders(root.File("a/Vorn"));
  install::MakeFolders(root.File("opt/Vorn"));
  WriteFile(root.File("a/Vorn/vorn53"), "x");
  WriteFile(root.File("opt/Vorn/vorn53"), "x");
  auto [found, folder] = Search(root.File("opt/Vorn/"));
  EXPECT_TRUE(found);
  EXPECT_EQ(folder, root.File("opt/Vorn/"));
  // The look into the install folder is not counted, so zero shows that the walk through the tree
  // never began.
  EXPECT_EQ(search.foldersSearched(), 0u);
}

TEST_F(SearchTest, OneFolderPerTurnAndTheStopFlagEndsItAsNotFound) {
  for (int i = 0; i < 30; ++i) install::MakeFolders(root.File("d" + std::to_string(i)));
  bool ended = false, found = true;
  search.Start(root.path(), root.File("opt/Vorn/"), "vorn53", stop, [&](bool f, const std::string&) {
    ended = true;
    found = f;
  });
  loop.RunUntil([&] { return search.foldersSearched() >= 3; }, 1000);
  // The loop checks its condition between turns, so a search that took many folders in one turn
  // would already be past this bound.
  EXPECT_LT(search.foldersSearched(), 5u);
  stop = true;
  loop.RunUntil([&] { return ended; }, 1000);
  EXPECT_TRUE(ended);
  EXPECT_FALSE(found);
  // The whole tree is 31 folders, the root and its 30 children, so a lower count shows the search
  // ended early.
  EXPECT_LT(search.foldersSearched(), 31u);
}

TEST(InstallerSettings, DigestAndPortGoToBothFilesAndThePortIsReadFromTheServers) {
  TempDir dir;
  // Sends the profile files to the temporary folder, so the test does not touch real settings.
  ScopedEnv windir("VORN_WINDIR", dir.path());
  install::WritePasswordDigest("123456789", "vorn53.ini");
  for (const char* file : {"vorn.ini", "vorn53.ini"}) {
    // 0x2189 is the published check value of CRC-16/KERMIT for the digits "123456789". The default
    // of -1 cannot equal it, so a missing key fails too.
    EXPECT_EQ(platform::GetProfileInt(file, "Ramal", "Chave", -1), 0x2189) << file;
  }
  install::WritePortSettings("COM3", "vorn53.ini");
  for (const char* file : {"vorn.ini", "vorn53.ini"}) {
    EXPECT_EQ(platform::GetProfileString(file, "Serial", "Porta", "", 10), "COM3") << file;
    EXPECT_EQ(platform::GetProfileString(file, "Serial", "Velocidade", "", 10), "19200") << file;
    EXPECT_EQ(platform::GetProfileString(file, "Serial", "Paridade", "", 10), "None") << file;
    EXPECT_EQ(platform::GetProfileString(file, "Serial", "Bits de Parada", "", 10), "1") << file;
  }
  EXPECT_EQ(install::ReadInstallerTcpPort(), "2000");
  // No port has been written yet, so the second argument comes back as the fallback; once the key
  // exists, its value wins.
  EXPECT_EQ(install::ReadServerTcpPort("vorn53.ini", "2000"), "2000");
  platform::WriteProfileString("vorn53.ini", "TCP/IP", "Porta", "2345");
  EXPECT_EQ(install::ReadServerTcpPort("vorn53.ini", "2000"), "2345");
  // The digest is of the Windows-1252 bytes the log-on sends.
  install::WritePasswordDigest("çã", "vorn53.ini");
  // In UTF-8 the same two letters are four bytes, so a digest taken without converting first would
  // differ.
  const std::uint8_t bytes[] = {0xE7, 0xE3};
  EXPECT_EQ(platform::GetProfileInt("vorn53.ini", "Ramal", "Chave", -1), Crc16Kermit(bytes, 2));
}

TEST(Shortcuts, ValidDesktopEntriesInEveryFolder) {
  TempDir dir;
  // The space, quotes and dollar sign are characters that need quoting or escaping in the Exec
  // line of a desktop entry.
  const std::string folder = dir.path() + "/opt/with space \"and\" $sign/";
  install::MakeFolders(folder);
  // An empty string means success; otherwise the returned text would show in the failure message.
  EXPECT_EQ(install::CreateShortcut(folder, "vorn53", "vorn 53", dir.path() + "/apps/vorn 53/"), "");
  // This has to follow CreateShortcut, which puts the entry into `folder`; the loop below checks
  // that all four places hold the same text.
  install::PlaceAutostartCopy(folder, dir.path() + "/autostart/");
  WriteFile(dir.File("Desktop/Vorn31.desktop"), "old");
  install::PlaceDesktopCopy(folder, dir.path() + "/Desktop/");
  const std::string text = ReadFile(folder + install::kShortcutName);
  EXPECT_NE(text.find("Comment=Atalho para Vorn\n"), std::string::npos);
  for (const std::string& f : {folder, dir.path() + "/apps/vorn 53/", dir.path() + "/autostart/", dir.path() + "/Desktop/"}) {
    EXPECT_EQ(ReadFile(f + install::kShortcutName), text) << f;
    // Inside single quotes the shell leaves the path's double quotes and dollar sign alone.
    const std::string cmd = "desktop-file-validate '" + f + install::kShortcutName + "'";
    EXPECT_EQ(std::system(cmd.c_str()), 0) << f;
  }
  // What the desktop would run: the program's path back, quoted as one argument.
  EXPECT_NE(text.find("Exec=\"" + std::string(dir.path()) + "/opt/with space \\\\\"and\\\\\" \\\\$sign/vorn53\"\n"),
            std::string::npos)
      << text;
}

}  // namespace
}  // namespace vorn::test
