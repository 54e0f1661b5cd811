// The window program: takes no arguments.
#include <QApplication>
#include <csignal>

#include "os.h"
#include "profile_file.h"
#include "uMain.h"

namespace {

// Ending the program by a signal leaves no temporary file behind.
extern "C" void OnEndSignal(int signal) {
  korvane::RemoveUnfinishedOutput();
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered as the handler returns
}

}  // namespace

int main(int argc, char** argv) {
  for (int s : {SIGINT, SIGTERM, SIGHUP}) std::signal(s, OnEndSignal);
  // A file-size limit makes a write fail like a full disk instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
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
