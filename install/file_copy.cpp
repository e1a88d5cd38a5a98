/*
 * Turns the chosen server and the medium's libraries into a list of copies, then works through it
 * from the event loop. Start arms a repeating timer, each tick runs Step for one file, and the
 * tick after the last file kills the timer and calls done. A failure that needs a message box goes
 * through Tell, which takes the timer away until the box is answered.
 */
#include "install/file_copy.h"

#include <array>

#include "install/file_names.h"
#include "install/install_paths.h"
#include "install/szdd_expander.h"

namespace vorn::install {

namespace {
// The runtime libraries the medium carries beside the server, compressed.
constexpr std::array<const char*, 4> kRuntimeLibraries = {
    "libQt6Core.dl_", "libQt6Gui.dl_", "libQt6Widgets.dl_", "libQt6Network.dl_"};
}  // namespace

std::vector<CopyItem> BuildFileList(const std::string& sourceFolder, const std::string& serverExecutable,
                                    const std::string& installFolder, const std::string& systemFolder) {
  std::vector<CopyItem> items;
  const std::string install = WithSlash(installFolder);
  const auto add = [&](const std::string& name, bool isServer) {
    CopyItem item;
    item.name = name;
    item.source = WithSlash(sourceFolder) + name;
    // "vorn53.ex_" is restored to "vorn53.exe" and installed as "vorn53". The library test below
    // looks at the medium's name, such as "libQt6Core.dl_".
    const std::string installed = LinuxInstalledName(RestoreCompressedName(name));
    if (IsLibraryName(name)) {
      item.firstTarget = WithSlash(systemFolder) + installed;
      item.secondTarget = install + installed;
    } else {
      item.firstTarget = install + installed;
    }
    item.mode = isServer ? 0755 : 0644;
    item.isServer = isServer;
    items.push_back(item);
  };
  add(CompressedName(serverExecutable), true);
  for (const char* lib : kRuntimeLibraries) add(lib, false);
  return items;
}

FileCopy::~FileCopy() {
  if (timer_) loop_.KillTimer(timer_);
}

void FileCopy::Start(const std::string& installFolder, std::vector<CopyItem> items, const bool& stopFlag,
                     Events events) {
  if (timer_) loop_.KillTimer(timer_);
  timer_ = 0;
  waiting_ = false;
  MakeFolders(WithSlash(installFolder));  // a failure shows as targets that cannot be created
  items_ = std::move(items);
  next_ = 0;
  serverInstalled_ = false;
  // Only the address is kept: the flag must outlive the run, and a change to it counts from the
  // next file on.
  stop_ = &stopFlag;
  events_ = std::move(events);
  timer_ = loop_.SetTimer(0, [this] { Step(); });
}

void FileCopy::Tell(const std::string& text, const std::string& caption) {
  if (!events_.message) return;
  // No file is copied while the box is up; the next one once it is answered.
  loop_.KillTimer(timer_);
  timer_ = 0;
  // Set before the handler runs, since the handler may call goOn at once. goOn clears it, so a
  // second call arms no second timer.
  waiting_ = true;
  events_.message(text, caption, [this] {
    if (!waiting_) return;
    waiting_ = false;
    timer_ = loop_.SetTimer(0, [this] { Step(); });
  });
}

void FileCopy::Step() {
  if (next_ >= items_.size()) {
    loop_.KillTimer(timer_);
    timer_ = 0;
    if (events_.done) events_.done(serverInstalled_);
    return;
  }
  // next_ moves on before the copy, so a failed file is not tried again and the tick after a box
  // takes the following one.
  const CopyItem item = items_[next_++];
  // The timer ticks on, so a stopped run still reaches done.
  if (*stop_) return;  // skipped, counted as done
  if (events_.fileStarted) events_.fileStarted(item.name);
  ExpandResult r = ExpandFile(item.source, item.firstTarget, item.mode);
  std::string target = item.firstTarget;
  if (r.status == ExpandResult::kTargetNotCreatable && !item.secondTarget.empty()) {
    r = ExpandFile(item.source, item.secondTarget, item.mode);
    target = item.secondTarget;
  }
  switch (r.status) {
    case ExpandResult::kSourceMissing:
      Tell(item.source, "Não foi possível encontar o arquivo");
      break;
    case ExpandResult::kTargetNotCreatable:
      if (events_.cannotInstall) events_.cannotInstall(item);
      break;
    case ExpandResult::kFailed:
      Tell(target, "Não foi possível copiar o arquivo");
      break;
    case ExpandResult::kExpanded:
      // An expansion to zero bytes counts as a failure and leaves serverInstalled_ as it was.
      if (r.bytes == 0) {
        Tell(target, "Não foi possível copiar o arquivo");
        break;
      }
      if (item.isServer) serverInstalled_ = true;
      break;
  }
}

}  // namespace vorn::install
