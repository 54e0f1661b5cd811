// The window program: takes no arguments.
#include <QApplication>

#include "profile_file.h"
#include "uMain.h"

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  QApplication::setApplicationName(QString::fromLocal8Bit(
      korvane::ui::ApplicationTitle(
          QCoreApplication::applicationFilePath().toLocal8Bit().toStdString())
          .c_str()));
  TfmMain window;
  fmMain = &window;
  window.show();
  const int status = QApplication::exec();
  fmMain = nullptr;
  return status;
}
