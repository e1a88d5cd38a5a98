#pragma once
#include <functional>
#include <string>

#include "platform/ui.h"
#include "platform/ui_trace.h"

class QWidget;

namespace vorn::install {

// The message boxes of the wizard. Each is a child of the page (or the
// terms window) that raises it and modal for that window: the page takes
// no click until the box is answered, and the box goes with its page.
// `closed` runs once the box is answered, only while its page lives.
class PageBoxes {
 public:
  virtual ~PageBoxes() = default;
  virtual void Show(QWidget& page, const std::string& text, const std::string& caption, platform::MessageIcon icon,
                    std::function<void()> closed) = 0;
};

// The boxes on the screen, told on the UI trace. Under VORN_AUTO_OK (for
// unattended runs) each closes at once, as the server's boxes do.
class QtPageBoxes final : public PageBoxes {
 public:
  explicit QtPageBoxes(platform::UiTrace& trace) : trace_(trace) {}
  void Show(QWidget& page, const std::string& text, const std::string& caption, platform::MessageIcon icon,
            std::function<void()> closed) override;

 private:
  platform::UiTrace& trace_;
};

// A page going away takes its open boxes with it without running their
// `closed`: the page calls this first thing in its destructor.
void DropBoxesOf(QWidget& page);

}  // namespace vorn::install
