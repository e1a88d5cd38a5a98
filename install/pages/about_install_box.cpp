/*
 * Builds the About box in code, with an icon on the left and the version and OK button on the
 * right, and opens it without blocking. OK accepts the dialog, and its finished signal then runs
 * the caller's callback.
 */
#include "install/pages/about_install_box.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QPixmap>
#include <QPushButton>
#include <QVBoxLayout>

// The pictures are compiled into a static library: named here, they come
// along into the program.
static void InitResources() { Q_INIT_RESOURCE(resources); }

namespace vorn::install {

QDialog* OpenAboutInstallBox(QWidget* parent, std::function<void()> closed) {
  // The pictures must be registered before the pixmap is loaded. Q_INIT_RESOURCE cannot be used
  // inside a namespace, hence the helper outside it.
  InitResources();
  auto* box = new QDialog(parent);
  box->setObjectName("aboutInstall");
  // The returned pointer is no longer valid once the box has closed.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowTitle(QString::fromUtf8("About Install"));
  auto* layout = new QHBoxLayout(box);
  auto* icon = new QLabel(box);
  icon->setObjectName("icon");
  icon->setPixmap(QPixmap(":/vorn/vorn_32.png"));
  layout->addWidget(icon, 0, Qt::AlignTop);
  auto* right = new QVBoxLayout;
  auto* text = new QLabel(QString::fromUtf8("Install Version 1.0"), box);
  text->setObjectName("version");
  right->addWidget(text);
  auto* ok = new QPushButton(QString::fromUtf8("OK"), box);
  ok->setObjectName("ok");
  ok->setDefault(true);
  right->addWidget(ok, 0, Qt::AlignRight);
  layout->addLayout(right);
  QObject::connect(ok, &QPushButton::clicked, box, &QDialog::accept);
  // finished is emitted for Escape as well as for OK, so the callback runs either way.
  if (closed) QObject::connect(box, &QDialog::finished, box, [closed = std::move(closed)](int) { closed(); });
  box->open();
  return box;
}

}  // namespace vorn::install
