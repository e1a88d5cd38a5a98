#pragma once
#include <QDialog>
#include <string>

class QLabel;
class QListWidget;

namespace vorn::install {

// "Buscar Pasta": the drive, the parent entry and the sub-folders of the
// current path; a choice moves the path, OK takes it.
class FolderBrowserDialog : public QDialog {
 public:
  FolderBrowserDialog(const std::string& start, QWidget* parent = nullptr);
  const std::string& path() const { return path_; }

 private:
  void Refresh();
  void Choose(const QString& entry);

  std::string root_;
  std::string path_;
  QLabel* label_;
  QListWidget* list_;
};

}  // namespace vorn::install
