// SPDX-License-Identifier: MIT
// The window program: takes one optional argument, the input file, so that a
// desktop entry can open a file with it.
#include <QApplication>
#include <csignal>
#include <cstdio>
#include <cstring>

#include "ending_signals.h"
#include "os.h"
#include "program_names.h"
#include "uMain.h"
#include "version.h"

namespace {

// Ending the program by a signal leaves no temporary file behind.
extern "C" void OnEndSignal(int signal) {
  korvane::RemoveUnfinishedOutput();
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered as the handler returns
}

const char* const kUsage =
    "Usage: korvane [FILE]  opens the window, with FILE as the input file\n"
    "       korvane --help | --version";

}  // namespace

int main(int argc, char** argv) {
  for (int s : korvane::EndingSignals()) std::signal(s, OnEndSignal);
  // A file-size limit makes a write fail like a full disk instead of ending the program.
  std::signal(SIGXFSZ, SIG_IGN);
  // Answered before the application starts, so that it works without a display.
  for (int k = 1; k < argc; ++k) {
    if (std::strcmp(argv[k], "--help") == 0 || std::strcmp(argv[k], "-h") == 0) {
      std::printf("%s\n", kUsage);
      return 0;
    }
    if (std::strcmp(argv[k], "--version") == 0) {
      std::printf("korvane %s\n", korvane::kVersion);
      return 0;
    }
  }
  QApplication app(argc, argv);  // takes its own options (-platform, -style, ...) out of argv
  QString startFile;
  for (int k = 1; k < argc; ++k) {
    const bool option = argv[k][0] == '-' && argv[k][1] != '\0';
    if (option || !startFile.isNull()) {
      if (option) {
        std::fprintf(stderr, "unknown option %s\n", argv[k]);
      } else {
        std::fprintf(stderr, "unexpected argument %s\n", argv[k]);
      }
      std::fprintf(stderr, "%s\n", kUsage);
      return 2;
    }
    startFile = QString::fromLocal8Bit(argv[k]);
  }
  QApplication::setApplicationName(QString::fromLocal8Bit(
      korvane::ui::ApplicationTitle(
          QCoreApplication::applicationFilePath().toLocal8Bit().toStdString())
          .c_str()));
  TfmMain window(nullptr, {}, startFile);
  window.show();
  const int status = QApplication::exec();
  return status;
}
