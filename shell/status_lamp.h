#pragma once
#include <QPixmap>
#include <QWidget>

namespace vorn {

// One status lamp: a dark and a lit bitmap on the same spot, one of them
// shown. Painting the one in view (instead of hiding and showing two
// widgets) keeps the lamps off the layout, since Rx and Tx follow every
// frame of the PBX.
class StatusLamp : public QWidget {
 public:
  StatusLamp(const QString& darkImage, const QString& litImage, QWidget* parent);
  void SetLit(bool lit);
  bool lit() const { return lit_; }
  QSize sizeHint() const override { return dark_.size(); }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  QPixmap dark_;
  QPixmap lit_image_;
  bool lit_ = false;
};

}  // namespace vorn
