#pragma once
#include <functional>

class QDialog;
class QWidget;

namespace vorn::install {

// The small About box of the terms page's menu. It opens without a loop of
// its own (open, not exec), deletes itself when closed and then runs
// `closed`, if given.
QDialog* OpenAboutInstallBox(QWidget* parent, std::function<void()> closed = {});

}  // namespace vorn::install
