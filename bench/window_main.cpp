// SPDX-License-Identifier: MIT
// One run through the window, offscreen: fills the fields, presses Start,
// accepts the outcome message and ends. Prints the outcome and the seconds
// from the click to the message (the program's own start-up is not counted).
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <cstdio>

#include "uMain.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: korvane-window-run INPUT OUTPUT_DIR\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  QTemporaryDir settings;
  TfmMain window(nullptr, settings.filePath("korvane.ini"));
  window.show();
  window.edInput->setText(QString::fromLocal8Bit(argv[1]));
  window.edOut->setText(QString::fromLocal8Bit(argv[2]));
  QString text;
  QElapsedTimer clock;
  double seconds = 0;
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      seconds = static_cast<double>(clock.nsecsElapsed()) / 1e9;
      text = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  answer.start(1);
  // As a person would: the window is up and painted before Start is pressed.
  QTimer::singleShot(300, [&] {
    clock.start();
    window.btnStart->click();
    QApplication::quit();
  });
  QApplication::exec();
  std::printf("%s\n%.4f\n", text.toLocal8Bit().constData(), seconds);
  return text.startsWith("Found") ? 0 : 1;
}
