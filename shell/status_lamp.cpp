/*
 * Loads a lamp's two bitmaps once, at twice their size, and paints the one that matches the state;
 * SetLit asks for a repaint only on a change.
 */
#include "shell/status_lamp.h"

#include <QPainter>

namespace vorn {

namespace {
// 8 x 8 pixels are too small to see on today's screens.
constexpr int kScale = 2;

QPixmap Scaled(const QString& image) {
  const QPixmap pm(image);
  return pm.scaled(pm.size() * kScale, Qt::KeepAspectRatio, Qt::FastTransformation);
}
}  // namespace

StatusLamp::StatusLamp(const QString& darkImage, const QString& litImage, QWidget* parent)
    : QWidget(parent), dark_(Scaled(darkImage)), lit_image_(Scaled(litImage)) {
  // The dark bitmap alone sets the size; a larger lit one would be clipped.
  setFixedSize(dark_.size());
}

void StatusLamp::SetLit(bool lit) {
  if (lit == lit_) return;
  lit_ = lit;
  update();
}

void StatusLamp::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.drawPixmap(0, 0, lit_ ? lit_image_ : dark_);
}

}  // namespace vorn
