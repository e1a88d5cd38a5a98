/*
 * Declares the page that joins the folder search, the password entry and the copy step. Search and
 * copy both report back later through handlers, and the public accessors let a caller see whether
 * either is under way.
 */
#pragma once
#include <memory>

#include "install/folder_search.h"
#include "install/pages/wizard_context.h"
#include "install/pages/wizard_page.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace vorn::install {

class CopyFilesPage;

// Finds a previous installation or takes a new folder, takes the password,
// and runs the copy page.
class InstallFolderPage : public WizardPage {
 public:
  InstallFolderPage(WizardContext& ctx, QWidget* parent = nullptr);
  void Begin();
  bool searching() const { return search_.running(); }
  CopyFilesPage* copyPage() const { return copyPage_; }

 private:
  void SearchEnded(bool found, const std::string& folder);
  void ShowCancelSearch(bool search);
  void Browse();
  void Next();

  WizardContext& ctx_;
  FolderSearch search_;
  // Nonzero only between Begin and the first tick, which starts the search.
  platform::TimerHandle startTimer_ = 0;
  QLabel* info_;
  QLineEdit* folder_;
  QPushButton* browse_;
  QCheckBox* newVersion_;
  QLineEdit* password_;
  QLineEdit* confirm_;
  QPushButton* back_;
  QPushButton* next_;
  QPushButton* cancel_;
  QPushButton* cancelSearch_;
  // Null except while the copy page is open. The finished handler schedules its deletion and
  // clears this, so callers of copyPage() must not keep the pointer.
  CopyFilesPage* copyPage_ = nullptr;
};

}  // namespace vorn::install
