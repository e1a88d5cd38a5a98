/*
 * Lets the user walk the folders below the platform's drive root, with the current one held in
 * path_. That path ends in a slash, which lets Refresh append an entry name directly and Choose
 * cut off the last part. An activated entry goes through Choose, which changes path_ and has
 * Refresh rebuild the list. OK and Cancel only close the dialog and leave path_ for the caller to
 * read.
 */
#include "install/pages/folder_browser_dialog.h"

#include <dirent.h>
#include <sys/stat.h>

#include <QDialogButtonBox>
#include <QLabel>
#include <QListWidget>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "install/install_paths.h"
#include "platform/locations.h"

namespace vorn::install {

namespace {
const char* kParentEntry = "[..]";
}

FolderBrowserDialog::FolderBrowserDialog(const std::string& start, QWidget* parent)
    : QDialog(parent), root_(WithSlash(platform::DriveRoot())) {
  setWindowTitle("Buscar Pasta");
  setModal(true);
  auto* layout = new QVBoxLayout(this);
  label_ = new QLabel(this);
  label_->setObjectName("path");
  list_ = new QListWidget(this);
  list_->setObjectName("entries");
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
  layout->addWidget(label_);
  layout->addWidget(list_, 1);
  layout->addWidget(buttons);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  connect(list_, &QListWidget::itemActivated, this, [this](QListWidgetItem* item) { Choose(item->text()); });
  // Start at the deepest folder of `start` that exists, never above the drive root.
  std::string p = WithSlash(start);
  while (p.size() > root_.size() && !IsFolder(p)) p = WithSlash(p.substr(0, p.rfind('/', p.size() - 2) + 1));
  // With root "/" and start "/opt/Vorn/", if only /opt exists, the search from size - 2 = 8 finds
  // the slash at 4 and leaves "/opt/". The loop compares lengths only, so this prefix test is what
  // sends a start outside the root back to the root.
  path_ = p.compare(0, root_.size(), root_) == 0 ? p : root_;
  Refresh();
}

void FolderBrowserDialog::Refresh() {
  label_->setText(QString::fromStdString(path_));
  list_->clear();
  list_->addItem(QString::fromStdString(root_));
  list_->addItem(kParentEntry);
  std::vector<std::string> names;
  if (DIR* dir = ::opendir(path_.c_str())) {
    while (const dirent* e = ::readdir(dir)) {
      const std::string name = e->d_name;
      if (name == "." || name == "..") continue;
      struct stat st {};
      // stat follows symbolic links, so a link to a folder is listed too; an entry that cannot be
      // examined is left out. If the folder cannot be opened, just the two fixed entries remain.
      if (::stat((path_ + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode)) names.push_back(name);
    }
    ::closedir(dir);
  }
  std::sort(names.begin(), names.end());
  for (const std::string& n : names) list_->addItem(QString::fromStdString(n));
}

void FolderBrowserDialog::Choose(const QString& entry) {
  const std::string e = entry.toStdString();
  if (e == root_) {
    path_ = root_;
  } else if (e == kParentEntry) {
    // At the root the lengths are equal and the path stays. Searching from size - 2 skips the
    // trailing slash: "/a/b/" becomes "/a/".
    if (path_.size() > root_.size()) path_ = path_.substr(0, path_.rfind('/', path_.size() - 2) + 1);
  } else {
    path_ = WithSlash(path_ + e);
  }
  Refresh();
}

}  // namespace vorn::install
