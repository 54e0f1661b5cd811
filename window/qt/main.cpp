// SPDX-License-Identifier: MIT
// The window program: takes one optional argument, the input file (or the
// output folder), so that a desktop entry can open a file with it.
#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QStringList>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "ending_signals.h"
#include "os.h"
#include "program_names.h"
#include "uMain.h"
#include "version.h"
#include "window_layout.h"

namespace {

// Ending the program by a signal leaves no temporary file behind.
extern "C" void OnEndSignal(int signal) {
  korvane::RemoveUnfinishedOutput();
  std::signal(signal, SIG_DFL);
  std::raise(signal);  // delivered as the handler returns
}

const char* const kUsage =
    "Usage: korvane [FILE]    opens the window, with FILE as the input file\n"
    "       korvane [FOLDER]  opens the window, with FOLDER as the output folder\n"
    "       korvane --help | --version";

// While the application starts, Qt's messages are held back: the fatal one
// it gives there when no platform (no display) can be opened is said in one
// line of the program's own instead of an abort. Anything else is passed on.
QStringList heldMessages;
QtMessageHandler qtHandler = nullptr;

void DuringStart(QtMsgType type, const QMessageLogContext& context, const QString& message) {
  if (type != QtFatalMsg) {
    heldMessages.append(qFormatLogMessage(type, context, message));
    return;
  }
  if (message.contains(QLatin1String("platform plugin"))) {
    std::fprintf(stderr, "%s\n", korvane::ui::kNoDisplayText);
    std::_Exit(1);
  }
  for (const QString& held : heldMessages) std::fprintf(stderr, "%s\n", qPrintable(held));
  qInstallMessageHandler(qtHandler);
  qt_message_output(type, context, message);  // Qt's own handling, which aborts
}

// A path from the command line, absolute, so that the saved path still names
// the same file when the program starts from elsewhere. "." components and
// doubled separators go; ".." stays, since a link before it leads elsewhere
// than its text says.
QString Absolute(const QString& path) {
  QStringList parts = QDir::current().absoluteFilePath(path).split('/', Qt::SkipEmptyParts);
  parts.removeAll(QStringLiteral("."));
  return '/' + parts.join('/');
}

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
  qtHandler = qInstallMessageHandler(DuringStart);
  QApplication app(argc, argv);  // takes its own options (-platform, -style, ...) out of argv
  qInstallMessageHandler(qtHandler);
  for (const QString& held : heldMessages) std::fprintf(stderr, "%s\n", qPrintable(held));
  heldMessages.clear();
  QString startPath;
  for (int k = 1; k < argc; ++k) {
    const bool option = argv[k][0] == '-' && argv[k][1] != '\0';
    if (option || !startPath.isNull()) {
      if (option) {
        std::fprintf(stderr, "unknown option %s\n", argv[k]);
      } else {
        std::fprintf(stderr, "unexpected argument %s\n", argv[k]);
      }
      std::fprintf(stderr, "%s\n", kUsage);
      return 2;
    }
    startPath = Absolute(QString::fromLocal8Bit(argv[k]));
  }
  QApplication::setApplicationName(QString::fromLocal8Bit(
      korvane::ui::ApplicationTitle(
          QCoreApplication::applicationFilePath().toLocal8Bit().toStdString())
          .c_str()));
  TfmMain window(nullptr, {}, startPath);
  window.show();
  const int status = QApplication::exec();
  return status;
}
