/*
 * Builds the whole dialog in its constructor: the text becomes HTML in a read-only scrolling box,
 * with a decline and an accept button below. The buttons end the dialog through QDialog's own
 * accept and reject, so the caller learns the choice from the dialog's result. The trace gets its
 * open event when construction ends and its close event from the destructor.
 */
#include "shell/terms_dialog.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

#include "resources/resource_ids.h"
#include "shell/dialog_support.h"

namespace vorn {

TermsDialog::TermsDialog(const QString& text, platform::UiTrace& trace, QWidget* parent)
    : QDialog(parent), trace_(trace) {
  setWindowTitle(QString::fromUtf8("Termo de responsabilidade"));
  auto* layout = new QVBoxLayout(this);
  auto* body = new QTextEdit(this);
  body->setObjectName("e1029");
  body->setReadOnly(true);
  body->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  body->setTabChangesFocus(true);  // read only: Tab goes on to the buttons
  const QStringList paragraphs = text.split(QStringLiteral("\n\n"), Qt::SkipEmptyParts);
  QString html;
  for (int i = 0; i < paragraphs.size(); ++i) {
    // Escaped before it goes into the markup, so that "<" or "&" in the terms shows as itself.
    const QString p = paragraphs[i].trimmed().toHtmlEscaped();
    // Paragraph 0 is the header line, centred and bold; the others are justified.
    html += i == 0 ? QStringLiteral("<p align=\"center\"><b>%1</b></p>").arg(p)
                   : QStringLiteral("<p align=\"justify\">%1</p>").arg(p);
  }
  body->setHtml(html);
  body->setMinimumSize(560, 340);
  layout->addWidget(body);
  auto* row = new QHBoxLayout;
  QPushButton* decline = Button(this, res::kCancelButton, "Não aceito os termos");
  QPushButton* accept = Button(this, res::kOkButton, "Aceito os termos");
  accept->setDefault(true);
  row->addStretch();
  row->addWidget(decline);
  row->addWidget(accept);
  layout->addLayout(row);
  FitCaption(*this);
  connect(accept, &QPushButton::clicked, this, &QDialog::accept);
  connect(decline, &QPushButton::clicked, this, &QDialog::reject);
  trace_.Event("dialog", {{"id", res::kTermsDialog}, {"open", true}});
}

// Tied to the object's lifetime, not to the buttons: a hidden dialog counts as open until it is
// destroyed.
TermsDialog::~TermsDialog() { trace_.Event("dialog", {{"id", res::kTermsDialog}, {"open", false}}); }

}  // namespace vorn
