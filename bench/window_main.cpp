// One run through the window, offscreen: fills the fields, presses Start,
// accepts the outcome message and ends.
#include <QApplication>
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
  QTimer answer;
  QObject::connect(&answer, &QTimer::timeout, [&] {
    if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
      text = box->text();
      box->button(QMessageBox::Ok)->click();
    }
  });
  answer.start(5);
  QTimer::singleShot(0, [&] {
    window.btnStart->click();
    QApplication::quit();
  });
  QApplication::exec();
  std::printf("%s\n", text.toLocal8Bit().constData());
  return text.startsWith("Found") ? 0 : 1;
}
