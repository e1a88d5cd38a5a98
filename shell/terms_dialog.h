#pragma once
#include <QDialog>

#include "platform/ui_trace.h"

namespace vorn {

// The terms of responsibility: shown at the first start, they must be
// accepted before the server starts.
class TermsDialog : public QDialog {
  Q_OBJECT

 public:
  // `text`: a header line, a blank line, then paragraphs separated by blank lines.
  TermsDialog(const QString& text, platform::UiTrace& trace, QWidget* parent = nullptr);
  ~TermsDialog() override;

 private:
  platform::UiTrace& trace_;
};

}  // namespace vorn
