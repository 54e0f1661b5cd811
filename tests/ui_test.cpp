// SPDX-License-Identifier: MIT
// The window, driven offscreen as a user would: typing, clicking, dialogs.
#include <QAccessible>
#include <QApplication>
#include <QDialogButtonBox>
#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <filesystem>
#include <fstream>
#include <functional>

#include "generator.h"
#include "run.h"
#include "sparse_file.h"
#include "uMain.h"

namespace {

struct Box {
  QString title, text;
  QMessageBox::Icon icon = QMessageBox::NoIcon;
  QString details;
  QStringList buttons;
  QString defaultButton;  // the one Enter presses
  QString description;    // what a screen reader reads besides the title
  QWidget* parent = nullptr;
  Qt::WindowModality modality = Qt::NonModal;
  QPoint centre;
  QString informative;
  bool selectable = false;  // its texts can be selected, to be copied
  QRect frame;
};

// Answers modal widgets as they appear: message boxes are recorded and
// accepted; other dialogs are handed to onDialog.
class Answerer : public QObject {
 public:
  QList<Box> boxes;
  std::function<void(QDialog*)> onDialog;
  // The message box button to press: the first of these the box has.
  QStringList press = {"OK"};
  Answerer() {
    connect(&timer_, &QTimer::timeout, this, [this] {
      QWidget* w = QApplication::activeModalWidget();
      if (w == nullptr) {
        // Offscreen, a dialog that has not been activated yet is not reported as
        // the active modal widget; find it among the visible windows instead.
        for (QWidget* top : QApplication::topLevelWidgets()) {
          if (top->isVisible() && qobject_cast<QDialog*>(top) != nullptr) w = top;
        }
      }
      if (auto* box = qobject_cast<QMessageBox*>(w)) {
        Box seen;
        seen.title = box->windowTitle();
        seen.text = box->text();
        seen.icon = box->icon();
        seen.details = box->detailedText();
        QAbstractButton* pressed = nullptr;
        QMap<QString, QAbstractButton*> byText;
        for (QAbstractButton* b : box->buttons()) {
          // The button that shows the details is the box's own, not an answer.
          if (b->text().startsWith("Show Details")) continue;
          seen.buttons.append(b->text().remove('&'));
          byText[seen.buttons.back()] = b;
        }
        for (const QString& p : press) {
          if (pressed == nullptr) pressed = byText.value(p);
        }
        if (box->defaultButton() != nullptr) {
          seen.defaultButton = box->defaultButton()->text().remove('&');
        }
        seen.description = box->accessibleDescription();
        seen.parent = box->parentWidget();
        seen.modality = box->windowModality();
        seen.centre = box->frameGeometry().center();
        seen.frame = box->frameGeometry();
        seen.informative = box->informativeText();
        seen.selectable = (box->textInteractionFlags() & Qt::TextSelectableByMouse) != 0;
        boxes.append(seen);
        // A press through the event loop, as a click would come.
        if (pressed != nullptr) QTest::mouseClick(pressed, Qt::LeftButton);
      } else if (auto* dialog = qobject_cast<QDialog*>(w); dialog && onDialog) {
        // Let the dialog settle (its folder listing loads in the background) as
        // a person would see it before typing.
        if (++dialogTicks_ >= 5) {
          dialogTicks_ = 0;
          onDialog(dialog);
        }
      }
    });
    timer_.start(10);
  }

 private:
  QTimer timer_;
  int dialogTicks_ = 0;
};

// Types a path into a file dialog's name field and presses its accept button.
void TypeAndAccept(QDialog* d, const QString& path) {
  auto* name = d->findChild<QLineEdit*>("fileNameEdit");
  QVERIFY(name != nullptr);
  name->setText(path);
  QMetaObject::invokeMethod(d, "accept");
}

void WriteBytes(const QString& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::byte> Fixture(std::initializer_list<const char*> names) {
  std::vector<std::byte> bytes;
  korvane::gen::ContainerWriter w(bytes);
  w.Bytes(std::string_view("lead"));
  for (const char* name : names) w.Entry(name, std::vector<std::byte>(100, std::byte{'s'}));
  w.Bytes(std::string_view("tail"));
  return bytes;
}

// A drag from a file manager, as the window system delivers it: to the
// window, which passes it to the control under the pointer. Posted, so it
// comes through the event loop; returns whether the window took the drag.
bool PostDrop(QWidget* window, QWidget* over, const QList<QUrl>& urls) {
  QMimeData data;
  data.setUrls(urls);
  data.setText(urls.isEmpty() ? QString() : urls.front().toString());  // as file managers do
  const QPoint at = over->mapTo(window, over->rect().center());
  const auto actions = Qt::CopyAction | Qt::MoveAction | Qt::LinkAction;
  QWindow* target = window->windowHandle();
  QDragEnterEvent probe(at, actions, &data, Qt::LeftButton, Qt::NoModifier);
  QCoreApplication::sendEvent(target, &probe);
  QDragLeaveEvent leave;
  QCoreApplication::sendEvent(target, &leave);
  QCoreApplication::postEvent(
      target, new QDragEnterEvent(at, actions, &data, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(
      target, new QDragMoveEvent(at, actions, &data, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::postEvent(target,
                              new QDropEvent(at, actions, &data, Qt::LeftButton, Qt::NoModifier));
  QCoreApplication::processEvents();
  return probe.isAccepted();
}

QString ReadText(const QString& path) {
  QFile f(path);
  f.open(QIODevice::ReadOnly);
  return QString::fromUtf8(f.readAll());
}

}  // namespace

class WindowTest : public QObject {
  Q_OBJECT

 private:
  QTemporaryDir dir_;
  QString Path(const QString& name) const { return dir_.filePath(name); }

  // A shown window with its settings in this test's folder.
  std::unique_ptr<TfmMain> Open(const QString& ini = "korvane.ini") {
    auto w = std::make_unique<TfmMain>(nullptr, Path(ini));
    w->show();
    return w;
  }

 private slots:
  // Qt's own dialogs, which the tests can drive, whatever the desktop offers.
  void initTestCase() { QCoreApplication::setAttribute(Qt::AA_DontUseNativeDialogs); }

  void layout() {
    auto w = Open();
    QCOMPARE(w->windowTitle(), QString("Korvane v1.0"));
    QCOMPARE(w->size(), QSize(298, 183));
    QCOMPARE(w->findChild<QLineEdit*>("edInput")->geometry(), QRect(15, 32, 201, 21));
    QCOMPARE(w->findChild<QPushButton*>("btnBrowseOut")->geometry(), QRect(223, 80, 60, 21));
    QCOMPARE(w->findChild<QPushButton*>("btnStart")->geometry(), QRect(12, 136, 75, 25));
    QCOMPARE(w->findChild<QPushButton*>("btnStop")->geometry(), QRect(116, 136, 75, 25));
    QCOMPARE(w->findChild<QProgressBar*>("ProgressBar")->geometry(), QRect(0, 167, 298, 16));
    QCOMPARE(w->Label2->text(), QString("&Output dir:"));  // shown as "Output dir:", O underlined
    QVERIFY(w->btnStart->isDefault());
    QWidget* order[] = {w->edInput,      w->btnBrowseInput, w->edOut,
                        w->btnBrowseOut, w->btnStart,       w->btnStop};
    for (int k = 0; k + 1 < 6; ++k) {
      QWidget* next = order[k]->nextInFocusChain();
      while (!(next->focusPolicy() & Qt::TabFocus)) next = next->nextInFocusChain();
      QCOMPARE(next, order[k + 1]);
    }
  }

  void enabling_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("start");
    QTest::newRow("both empty") << ""
                                << "" << false;
    QTest::newRow("input empty") << ""
                                 << "out" << false;
    QTest::newRow("output empty") << "c.bin"
                                  << "" << false;
    QTest::newRow("both set") << "c.bin"
                              << "out" << true;
    QTest::newRow("spaces count") << " "
                                  << " " << true;
  }
  void enabling() {
    QFETCH(QString, input);
    QFETCH(QString, out);
    QFETCH(bool, start);
    auto w = Open();
    w->edInput->setText(input);
    w->edOut->setText(out);
    QCOMPARE(w->btnStart->isEnabled(), start);
    QVERIFY(!w->btnStop->isEnabled());
    QVERIFY(w->edInput->isEnabled() && w->btnBrowseInput->isEnabled());
  }

  void runOnAFixture() {
    WriteBytes(Path("c.bin"), Fixture({"maps\\mp\\a.gsc", "b.gsc"}));
    auto w = Open();
    w->edInput->setText(Path("c.bin"));
    w->edOut->setText(Path("out") + "\\/");
    Answerer answer;
    QTest::keyClick(w->edOut, Qt::Key_Return);  // Enter presses Start
    QCOMPARE(answer.boxes.size(), 1);
    QCOMPARE(answer.boxes[0].text, "Found 2 script(s)\nWritten to " + Path("out"));
    QCOMPARE(answer.boxes[0].title, QString("Done"));
    QCOMPARE(answer.boxes[0].icon, QMessageBox::Information);
    QVERIFY(QFile::exists(Path("out/maps/mp/a.gsc")));
    QCOMPARE(QFileInfo(Path("out/b.gsc")).size(), 100);
    QCOMPARE(w->edOut->text(), Path("out"));
    QVERIFY(w->btnStart->isEnabled() && !w->btnStop->isEnabled());
    QVERIFY(w->edInput->isEnabled() && w->edOut->isEnabled());
    QVERIFY(w->btnBrowseInput->isEnabled() && w->btnBrowseOut->isEnabled());
    QCOMPARE(w->ProgressBar->value(), w->ProgressBar->maximum());
  }

  void outcomeMessages_data() {
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("out");
    QTest::addColumn<QString>("outAfter");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("title");
    QTest::addColumn<int>("icon");
    // Only separators: the field becomes empty and Start is enabled again after the run.
    // The input is missing, so nothing is written at the file system's root.
    QTest::newRow("missing input") << "no such file"
                                   << "\\\\"
                                   << ""
                                   << "Can't open file: no such file\nNo such file or directory"
                                   << "Error" << int(QMessageBox::Critical);
    QTest::newRow("an entry not written") << "bad.bin"
                                          << "out3/"
                                          << "out3"
                                          << "Found 1 script(s)\n1 script(s) could not be written\n"
                                             "Written to DIR/out3"
                                          << "Warning" << int(QMessageBox::Warning);
    QTest::newRow("an entry cut short")
        << "short.bin"
        << "out4"
        << "out4"
        << "Found 1 script(s)\n1 script(s) cut short by the end of the input\n"
           "Written to DIR/out4"
        << "Warning" << int(QMessageBox::Warning);
    // Said before scanning, as korvane-cli does.
    QTest::newRow("an output folder that cannot be made")
        << "bad.bin"
        << "short.bin/out"
        << "short.bin/out"
        << "Cannot write to DIR/short.bin/out: Not a directory"
        << "Error" << int(QMessageBox::Critical);
    QTest::newRow("an output folder the system refuses")
        << "bad.bin"
        << "/proc/korvane-out"
        << "/proc/korvane-out"
        << "Cannot write to /proc/korvane-out: No such file or directory"
        << "Error" << int(QMessageBox::Critical);
  }
  void outcomeMessages() {
    QFETCH(QString, input);
    QFETCH(QString, out);
    QFETCH(QString, outAfter);
    QFETCH(QString, text);
    QFETCH(QString, title);
    QFETCH(int, icon);
    WriteBytes(Path("bad.bin"), Fixture({"ok.gsc", "x/../../up.gsc"}));
    auto cut = Fixture({"ok.gsc"});
    cut.resize(cut.size() - 4 - 50);  // the input ends inside the payload
    WriteBytes(Path("short.bin"), cut);
    QDir::setCurrent(dir_.path());
    auto w = Open();
    w->edInput->setText(input);
    w->edOut->setText(out);
    Answerer answer;
    w->btnStart->click();
    QCOMPARE(answer.boxes.size(), 1);
    QCOMPARE(answer.boxes[0].text, QString(text).replace("DIR", dir_.path()));
    QCOMPARE(answer.boxes[0].title, title);
    QCOMPARE(int(answer.boxes[0].icon), icon);
    QCOMPARE(w->edOut->text(), outAfter);
    QVERIFY(w->btnStart->isEnabled());  // enabled after a run, even with an empty field
  }

  // The details name each entry with its reason; the box sits over the
  // window, blocks the program, and opens the folder written to.
  void messageDetailsAndOpenFolder() {
    QDir().mkpath(Path("det/out/taken.gsc"));
    WriteBytes(Path("det/c.bin"), Fixture({"taken.gsc", "a/b.gsc", "a//b.gsc"}));
    auto w = Open();
    w->move(400, 300);
    QStringList opened;
    w->OpenFolder = [&](const QString& folder) {
      opened << folder;
      return true;
    };
    w->edInput->setText(Path("det/c.bin"));
    w->edOut->setText("out");
    {
      Answerer answer;
      answer.press = {"Open Folder"};
      QTest::mouseClick(w->btnStart, Qt::LeftButton);
      QCOMPARE(answer.boxes.size(), 1);
      const Box& box = answer.boxes[0];
      QCOMPARE(box.title, QString("Warning"));
      QCOMPARE(box.text,
               "Found 2 script(s)\n1 script(s) could not be written\n"
               "1 script(s) replaced one written earlier in this run\nWritten to " +
                   Path("det/out"));
      QCOMPARE(box.details, QString("could not write taken.gsc: Is a directory\n"
                                    "replaced a//b.gsc"));
      QStringList buttons = box.buttons;
      buttons.sort();
      QCOMPARE(buttons, (QStringList{"OK", "Open Folder"}));
      QCOMPARE(box.parent, w.get());
      QCOMPARE(box.modality, Qt::ApplicationModal);
      QVERIFY2((box.centre - w->frameGeometry().center()).manhattanLength() <= 2,
               qPrintable(QString("box centred at %1,%2, window at %3,%4")
                              .arg(box.centre.x())
                              .arg(box.centre.y())
                              .arg(w->frameGeometry().center().x())
                              .arg(w->frameGeometry().center().y())));
      QCOMPARE(opened, QStringList{Path("det/out")});
    }
    // OK opens nothing; a run that wrote nothing offers no folder.
    {
      Answerer answer;
      QTest::mouseClick(w->btnStart, Qt::LeftButton);
      w->edInput->setText(Path("det/missing.bin"));
      QTest::mouseClick(w->btnStart, Qt::LeftButton);
      QCOMPARE(answer.boxes.size(), 2);
      QCOMPARE(answer.boxes[1].title, QString("Error"));
      QCOMPARE(answer.boxes[1].buttons, QStringList{"OK"});
      QCOMPARE(answer.boxes[1].details, QString());
      QCOMPARE(opened.size(), 1);
    }
  }

  // A path of 3,000 characters: the box keeps within the screen, the path cut
  // in its middle, and whole in the details.
  void longTextsFitTheScreen() {
    const QString missing = Path(QString(3000, 'p') + "/x.bin");
    auto w = Open();
    w->move(0, 0);  // at the screen's corner, where a box centred on it is pushed in
    w->edInput->setText(missing);
    w->edOut->setText("out");
    Answerer answer;
    QTest::mouseClick(w->btnStart, Qt::LeftButton);
    QCOMPARE(answer.boxes.size(), 1);
    const Box& box = answer.boxes[0];
    const QRect area = w->screen()->availableGeometry();
    QVERIFY2(area.contains(box.frame), qPrintable(QString("box at %1,%2 %3x%4 on a screen of %5x%6")
                                                      .arg(box.frame.x())
                                                      .arg(box.frame.y())
                                                      .arg(box.frame.width())
                                                      .arg(box.frame.height())
                                                      .arg(area.width())
                                                      .arg(area.height())));
    const QString first = box.text.section('\n', 0, 0);
    QVERIFY(first.startsWith("Can't open file: " + Path("pp")));
    QVERIFY(first.endsWith("pp/x.bin"));
    QVERIFY(first.contains(QChar(0x2026)));
    QVERIFY(first.size() <= 120);
    QCOMPARE(box.details.section('\n', 0, 0), "Can't open file: " + missing);
  }

  // Without a file manager, Open Folder says so and gives the folder's path to copy.
  void openFolderTellsWhenItCannot() {
    QDir().mkpath(Path("nofm/empty"));
    WriteBytes(Path("nofm/c.bin"), Fixture({"a.gsc"}));
    const QByteArray path = qgetenv("PATH");
    qputenv("PATH", Path("nofm/empty").toLocal8Bit());  // no xdg-open to be found
    auto w = Open();
    w->edInput->setText(Path("nofm/c.bin"));
    w->edOut->setText("out");
    Answerer answer;
    answer.press = {"Open Folder", "OK"};
    QTest::mouseClick(w->btnStart, Qt::LeftButton);
    qputenv("PATH", path);
    QCOMPARE(answer.boxes.size(), 2);
    const Box& told = answer.boxes[1];
    QCOMPARE(told.title, QString("Open Folder"));
    QCOMPARE(told.icon, QMessageBox::Warning);
    QCOMPARE(told.text, QString("The folder could not be opened: no file manager is installed "
                                "(xdg-open was not found)"));
    QCOMPARE(told.informative, Path("nofm/out"));
    QVERIFY(told.selectable);
    QCOMPARE(told.parent, w.get());
    QVERIFY(w->btnStart->isEnabled());
  }

  // The same fields write to the same folder after a restart from another
  // folder and after a Browse, which moves the current folder.
  void aRelativeOutputLiesBesideTheInput() {
    QDir().mkpath(Path("rel/elsewhere"));
    WriteBytes(Path("rel/c.bin"), Fixture({"x.gsc"}));
    {
      QFile f(Path("rel.ini"));
      f.open(QIODevice::WriteOnly);
      f.write(("[MAIN]\nInputFile=" + Path("rel/c.bin") + "\nOutDir=out\n").toLocal8Bit());
    }
    QStringList written;
    auto run = [&](TfmMain* w, Answerer& answer) {
      answer.boxes.clear();
      QTest::mouseClick(w->btnStart, Qt::LeftButton);
      written << (answer.boxes.isEmpty() ? QString() : answer.boxes[0].text.section('\n', -1));
    };
    QDir::setCurrent(Path("rel/elsewhere"));  // started from somewhere else
    {
      auto w = Open("rel.ini");
      Answerer answer;
      run(w.get(), answer);
      answer.onDialog = [&](QDialog* d) { TypeAndAccept(d, Path("rel/c.bin")); };
      w->btnBrowseInput->click();
      QCOMPARE(QDir::currentPath(), Path("rel"));
      run(w.get(), answer);
      QVERIFY(w->close());
    }
    QDir::setCurrent(QDir::rootPath());
    {
      auto w = Open("rel.ini");
      Answerer answer;
      run(w.get(), answer);
    }
    QCOMPARE(written, QStringList(3, "Written to " + Path("rel/out")));
    QVERIFY(QFile::exists(Path("rel/out/x.gsc")));
    QVERIFY(!QFileInfo::exists(Path("rel/elsewhere/out")));
  }

  // What a screen reader finds: each field named by its label, the Browse
  // buttons by what they browse, the bar named, and every access key.
  void accessibilityTree() {
    auto w = Open();
    w->edInput->setText("c.bin");
    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(w.get());
    QVERIFY(window != nullptr);
    struct Seen {
      QAccessible::Role role;
      QString name, keys, label;
    };
    QMap<QString, Seen> seen;
    for (int k = 0; k < window->childCount(); ++k) {
      QAccessibleInterface* child = window->child(k);
      Seen s{child->role(), child->text(QAccessible::Name), {}, {}};
      if (QAccessibleActionInterface* act = child->actionInterface()) {
        s.keys = act->keyBindingsForAction(QAccessibleActionInterface::pressAction()).join(",");
      }
      for (const auto& [other, relation] : child->relations(QAccessible::Label)) {
        s.label = other->object()->objectName();
      }
      seen[child->object()->objectName()] = s;
    }
    const struct {
      const char* object;
      QAccessible::Role role;
      QString name, keys, label;
    } expected[] = {
        {"edInput", QAccessible::EditableText, "Input file:", "", "Label1"},
        {"btnBrowseInput", QAccessible::Button, "Browse for the input file", "Alt+B", ""},
        {"edOut", QAccessible::EditableText, "Output dir:", "", "Label2"},
        {"btnBrowseOut", QAccessible::Button, "Browse for the output folder", "Alt+W", ""},
        {"btnStart", QAccessible::Button, "Start", "Alt+S", ""},
        {"btnStop", QAccessible::Button, "Stop", "Alt+T", ""},
        {"ProgressBar", QAccessible::ProgressBar, "Progress", "", ""},
    };
    for (const auto& e : expected) {
      QVERIFY2(seen.contains(e.object), e.object);
      const Seen& s = seen[e.object];
      QCOMPARE(s.role, e.role);
      QCOMPARE(s.name, e.name);
      QCOMPARE(s.keys, e.keys);
      QCOMPARE(s.label, e.label);
    }

    // The labels' keys move the focus to their fields, as a user presses them.
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    QTest::keyClick(w->windowHandle(), Qt::Key_O, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), w->edOut);
    QTest::keyClick(w->windowHandle(), Qt::Key_I, Qt::AltModifier);
    QCOMPARE(QApplication::focusWidget(), w->edInput);
  }

  // Escape, pressed during a run, stops it as Stop does.
  void escapeStopsARun() {
    WriteBytes(Path("esc.bin"), Fixture({"first.gsc"}));
    if (auto why = korvane::testing::MakeSparse(Path("esc.bin").toStdString(),
                                                korvane::testing::kLongRunSize)) {
      QSKIP(why->c_str());
    }
    auto w = Open();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    w->edInput->setText(Path("esc.bin"));
    w->edOut->setText(Path("esc-out"));
    Answerer answer;
    bool runningAtEscape = false;
    QWidget* focusAtEscape = nullptr;
    QTimer::singleShot(100, w.get(), [&] {
      runningAtEscape = w->Running();
      focusAtEscape = QApplication::focusWidget();
      QTest::keyClick(w->windowHandle(), Qt::Key_Escape);
    });
    w->edOut->setFocus();
    QTest::mouseClick(w->btnStart, Qt::LeftButton);
    QVERIFY(runningAtEscape);
    QCOMPARE(focusAtEscape, w->btnStop);      // the run's keys reach Stop
    QCOMPARE(w->focusWidget(), w->btnStart);  // where the keys go once the window is active
    QCOMPARE(w->btnStop->text(), QString("S&top"));
    QCOMPARE(answer.boxes.size(), 1);
    QCOMPARE(answer.boxes[0].text.section('\n', 0, 1),
             QString("Interrupted by User\nFound 1 script(s)"));
  }

  // Stop during a run of a huge (sparse) container; checks the run-time states too.
  void stopDuringARun() {
    WriteBytes(Path("big.bin"), Fixture({"first.gsc"}));
    if (auto why = korvane::testing::MakeSparse(Path("big.bin").toStdString(),
                                                korvane::testing::kLongRunSize)) {
      QSKIP(why->c_str());
    }
    auto w = Open();
    w->edInput->setText(Path("big.bin"));
    w->edOut->setText(Path("out"));
    QList<bool> running, stopping;
    Answerer answer;
    QTimer::singleShot(100, w.get(), [&] {
      running = {w->btnStart->isEnabled(), w->btnStop->isEnabled(), w->edInput->isEnabled(),
                 w->btnBrowseOut->isEnabled(), w->Running()};
      w->btnStop->click();
      stopping = {w->btnStart->isEnabled(), w->btnStop->isEnabled(), w->edOut->isEnabled(),
                  w->Running()};
    });
    w->btnStart->click();
    QCOMPARE(running, (QList<bool>{false, true, false, false, true}));
    QCOMPARE(stopping, (QList<bool>{false, false, false, false}));
    QCOMPARE(answer.boxes.size(), 1);
    QCOMPARE(answer.boxes[0].text,
             "Interrupted by User\nFound 1 script(s)\nWritten to " + Path("out"));
    QCOMPARE(answer.boxes[0].title, QString("Warning"));
    QVERIFY(w->ProgressBar->value() > 0 && w->ProgressBar->value() < w->ProgressBar->maximum());
    QVERIFY(QFile::exists(Path("out/first.gsc")));
  }

  // Entries back to back: the run stays live, and a Stop click that arrives
  // through the event loop ends it part-way with every counted file on disk.
  void stopDuringAPackedRun() {
    constexpr int kEntries = 40000;
    std::vector<std::byte> bytes;
    korvane::gen::ContainerWriter writer(bytes);
    for (int k = 0; k < kEntries; ++k) {
      writer.Entry("p/" + std::to_string(k) + ".gsc", std::vector<std::byte>(200, std::byte{'s'}));
    }
    WriteBytes(Path("packed.bin"), bytes);
    auto w = Open();
    w->edInput->setText(Path("packed.bin"));
    w->edOut->setText(Path("packed-out"));
    Answerer answer;
    QList<int> seen;
    QTimer sampler;
    connect(&sampler, &QTimer::timeout, [&] { seen.append(w->ProgressBar->Shown()); });
    sampler.start(5);
    QTimer::singleShot(150, w.get(), [&] { w->btnStop->click(); });
    w->btnStart->click();
    sampler.stop();

    const auto onDisk =
        std::distance(std::filesystem::directory_iterator(Path("packed-out/p").toStdString()),
                      std::filesystem::directory_iterator());
    QVERIFY(onDisk > 0 && onDisk < kEntries);
    QCOMPARE(answer.boxes.size(), 1);
    QCOMPARE(answer.boxes[0].text, QString("Interrupted by User\nFound %1 script(s)\nWritten to %2")
                                       .arg(onDisk)
                                       .arg(Path("packed-out")));
    const int maximum = w->ProgressBar->maximum();
    QVERIFY(std::any_of(seen.begin(), seen.end(), [&](int v) { return v > 0 && v < maximum; }));
  }

  void settingsAreLoaded_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("out");
    QTest::addColumn<bool>("start");
    QTest::newRow("first start") << QString() << ""
                                 << "out" << false;
    QTest::newRow("OutDir missing") << "[MAIN]\nInputFile=c.bin\n"
                                    << "c.bin"
                                    << "out" << true;
    QTest::newRow("empty OutDir kept") << "[MAIN]\nInputFile=c.bin\nOutDir=\n"
                                       << "c.bin"
                                       << "" << false;
    QTest::newRow("profile rules")
        << "; comment\n[other]\nOutDir=no\n[ main ]\n  inputfile =  \"q v.bin\"  \nOUTDIR= x \n"
        << "q v.bin"
        << "x" << true;
    QTest::newRow("duplicate keys: the first counts")
        << "[MAIN]\nInputFile=a\nInputFile=b\n[MAIN]\nOutDir=z\n"
        << "a"
        << "out" << true;
    QTest::newRow("section missing") << "[OTHER]\nInputFile=a\n"
                                     << ""
                                     << "out" << false;
    // Longer than any path the system takes (4096 bytes), not cut at 2047.
    QTest::newRow("a long value read back whole")
        << "[MAIN]\nInputFile=" + QString(5000, 'x') + "\n"
        << QString(5000, 'x') << "out" << true;
    QTest::newRow("binary garbage") << QString::fromLatin1("\x01\xFF[MAIN\n=\n\x00\x00zz", 12) << ""
                                    << "out" << false;
  }
  void settingsAreLoaded() {
    QFETCH(QString, file);
    QFETCH(QString, input);
    QFETCH(QString, out);
    QFETCH(bool, start);
    QFile::remove(Path("load.ini"));
    if (!file.isNull()) {
      QFile f(Path("load.ini"));
      f.open(QIODevice::WriteOnly);
      f.write(file.toLatin1());
    }
    auto w = Open("load.ini");
    QCOMPARE(w->edInput->text(), input);
    QCOMPARE(w->edOut->text(), out);
    QCOMPARE(w->btnStart->isEnabled(), start);
  }

  void settingsRoundTripKeepsOtherLines() {
    {
      QFile f(Path("rt.ini"));
      f.open(QIODevice::WriteOnly);
      f.write("; mine\n[Other]\nk=v\n[main]\noutdir=old\n\n[Last]\nz=1\n");
    }
    auto w = Open("rt.ini");
    w->edInput->setText("in.bin");
    w->edOut->setText("");
    QVERIFY(w->close());
    QCOMPARE(ReadText(Path("rt.ini")),
             QString("; mine\n[Other]\nk=v\n[main]\nOutDir=\nInputFile=in.bin\n\n[Last]\nz=1\n"));
    auto again = Open("rt.ini");
    QCOMPARE(again->edOut->text(), QString(""));
    QVERIFY(!again->btnStart->isEnabled());
  }

  // The box says so and lets the user leave; Cancel keeps the window, and
  // the next close tries again. Closed as the window system asks it to.
  void unwritableSettingsNeverTrapTheWindow() {
    QFile blocker(Path("blocker"));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    auto w = Open("blocker/korvane.ini");  // a folder that is a file: never writable
    const auto askToClose = [&] {
      QCloseEvent close;
      QCoreApplication::sendEvent(w->windowHandle(), &close);
      return close.isAccepted();
    };
    Answerer answer;
    answer.press = {"Cancel"};
    QVERIFY(!askToClose());
    QVERIFY(w->isVisible());
    answer.press = {"Close without saving"};
    QVERIFY(askToClose());
    QVERIFY(!w->isVisible());
    QCOMPARE(answer.boxes.size(), 2);  // the second close tried again
    for (const Box& box : answer.boxes) {
      QCOMPARE(box.text, "Unable to write to " + Path("blocker/korvane.ini") + ".");
      QCOMPARE(box.icon, QMessageBox::Critical);
      QCOMPARE(box.title, QString("ui_test"));
      QStringList buttons = box.buttons;
      buttons.sort();
      QCOMPARE(buttons, (QStringList{"Cancel", "Close without saving"}));
      QCOMPARE(box.defaultButton, QString("Close without saving"));
      QCOMPARE(box.description, box.text);
    }
  }

  void pickers() {
    QDir::setCurrent(QDir::rootPath());
    QDir().mkpath(Path("picked"));
    WriteBytes(Path("picked/container"), {});
    auto w = Open();
    w->edInput->setText("");
    w->edOut->setText("out");
    Answerer answer;

    answer.onDialog = [](QDialog* d) { d->reject(); };
    w->btnBrowseInput->click();
    w->btnBrowseOut->click();
    QCOMPARE(w->edInput->text(), QString(""));
    QCOMPARE(w->edOut->text(), QString("out"));
    QVERIFY(!w->btnStart->isEnabled());

    answer.onDialog = [&](QDialog* d) { TypeAndAccept(d, Path("picked/container")); };
    w->btnBrowseInput->click();
    QCOMPARE(w->edInput->text(), Path("picked/container"));
    QVERIFY(w->btnStart->isEnabled());
    QCOMPARE(QDir::currentPath(), Path("picked"));

    answer.onDialog = [&](QDialog* d) {
      auto* fd = qobject_cast<QFileDialog*>(d);
      QCOMPARE(fd->windowTitle(), QString("Choose output folder:"));
      QCOMPARE(fd->parentWidget(), w.get());
      TypeAndAccept(fd, Path("picked"));
    };
    w->btnBrowseOut->click();
    QCOMPARE(w->edOut->text(), Path("picked"));
  }

  // Each picker opens where the user is: the input's at the input file, the
  // output's at the folder the run would write to (beside the input for a
  // relative one), or above it while it is not there, its name typed in; a
  // typed name of a folder not made yet is taken.
  void pickersStartWhereTheUserIs() {
    QDir::setCurrent(QDir::rootPath());
    QDir().mkpath(Path("where/data/made"));
    WriteBytes(Path("where/data/c.bin"), {});
    auto w = Open();
    w->edInput->setText(Path("where/data/c.bin"));
    Answerer answer;
    QString dir, name;
    auto look = [&](QDialog* d, const QString& typed) {
      auto* fd = qobject_cast<QFileDialog*>(d);
      dir = fd->directory().absolutePath();
      name = fd->findChild<QLineEdit*>("fileNameEdit")->text();
      if (typed.isEmpty()) {
        d->reject();
      } else {
        TypeAndAccept(d, typed);
      }
    };
    answer.onDialog = [&](QDialog* d) { look(d, {}); };
    w->btnBrowseInput->click();
    QCOMPARE(dir, Path("where/data"));
    QCOMPARE(name, QString("c.bin"));

    const struct {
      QString field, dir, name;
    } cases[] = {
        {"made", Path("where/data/made"), ""},  // beside the input, and there
        {"out", Path("where/data"), "out"},     // not made yet
        {"out/deeper/still", Path("where/data"), "out"},
        {Path("where") + "/", Path("where"), ""},  // absolute, trimmed
    };
    for (const auto& c : cases) {
      w->edOut->setText(c.field);
      w->btnBrowseOut->click();
      QCOMPARE(dir, c.dir);
      QCOMPARE(name, c.name);
      QCOMPARE(w->edOut->text(), c.field);  // cancelled
    }
    answer.onDialog = [&](QDialog* d) { look(d, Path("where/data/new folder")); };
    w->btnBrowseOut->click();
    QCOMPARE(w->edOut->text(), Path("where/data/new folder"));
    QVERIFY(!QFileInfo::exists(Path("where/data/new folder")));  // the run makes it

    // With the mouse too: the name typed in for a folder still to be made
    // leaves Choose pressable, and a click on it takes the name.
    w->edOut->setText("out");
    bool clickable = false;
    answer.onDialog = [&](QDialog* d) {
      auto* buttons = d->findChild<QDialogButtonBox*>("buttonBox");
      QPushButton* choose = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
      clickable = choose != nullptr && choose->isEnabled();
      if (clickable) {
        QTest::mouseClick(choose, Qt::LeftButton);
      } else {
        d->reject();
      }
    };
    w->btnBrowseOut->click();
    QVERIFY(clickable);
    QCOMPARE(w->edOut->text(), Path("where/data/out"));
  }

  // A name typed into the file dialog and Enter pressed at once, before the
  // dialog has listed the folder: no completion list pops up after the dialog
  // has gone, and the next click reaches the window.
  void fileDialogLeavesNoPopupBehind() {
    QDir().mkpath(Path("cmp/deep"));
    WriteBytes(Path("cmp/deep/container.bin"), {});
    WriteBytes(Path("cmp/deep/container-2.bin"), {});
    auto w = Open();
    w->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(w.get()));
    Answerer answer;
    bool typed = false;
    answer.onDialog = [&](QDialog* d) {
      if (typed) return;
      typed = true;
      auto* name = d->findChild<QLineEdit*>("fileNameEdit");
      QVERIFY(name != nullptr);
      name->setFocus();
      // Key by key through the dialog's window, as fast as a user who knows the path.
      for (const QChar c : Path("cmp/deep/container.bin")) {
        QTest::keyClick(d->windowHandle(), c.toLatin1());
      }
      QTest::keyClick(d->windowHandle(), Qt::Key_Return);
    };
    w->btnBrowseInput->click();
    QVERIFY(typed);
    QCOMPARE(w->edInput->text(), Path("cmp/deep/container.bin"));
    QTest::qWait(500);  // the folder listing finishes meanwhile
    QCOMPARE(QApplication::activePopupWidget(), nullptr);
    w->edInput->setFocus();
    QTest::mouseClick(w->windowHandle(), Qt::LeftButton, Qt::NoModifier,
                      w->edOut->geometry().center());
    QCOMPARE(w->focusWidget(), w->edOut);  // the click reached the field
  }

  // The window manager is told the window cannot be resized, so it offers no
  // maximise; the title bar shows the packaged icon.
  void windowHintsAndIcon() {
    auto w = Open();
    QWindow* window = w->windowHandle();
    QVERIFY(window != nullptr);
    QCOMPARE(window->minimumSize(), QSize(298, 183));
    QCOMPARE(window->maximumSize(), QSize(298, 183));
    QVERIFY(!(window->flags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(window->flags() & Qt::WindowMinimizeButtonHint);
    const QImage icon = w->windowIcon().pixmap(QSize(64, 64), 1.0).toImage();
    QCOMPARE(icon.size(), QSize(64, 64));
    QCOMPARE(icon.pixelColor(1, 1).alpha(), 0);
    QCOMPARE(icon.pixelColor(8, 30).name(), QString("#5b6b7a"));   // the box
    QCOMPARE(icon.pixelColor(14, 20).name(), QString("#f2f2f2"));  // the page
    QVERIFY(w->windowIcon().availableSizes().contains(QSize(16, 16)));
  }

  void drops_data() {
    QTest::addColumn<QStringList>("dropped");  // names under this test's folder, or URLs
    QTest::addColumn<QString>("over");         // the control under the pointer
    QTest::addColumn<bool>("taken");
    QTest::addColumn<QString>("input");
    QTest::addColumn<QString>("out");
    const QString file = "drop/c.bin", folder = "drop/dest";
    QTest::newRow("file on the input field")
        << QStringList{file} << "edInput" << true << file << "out";
    QTest::newRow("file on the output field")
        << QStringList{file} << "edOut" << true << file << "out";
    QTest::newRow("folder on the input field")
        << QStringList{folder} << "edInput" << true << "" << folder;
    QTest::newRow("file and folder on a button")
        << QStringList{folder, file, "drop/dest"} << "btnStart" << true << file << folder;
    QTest::newRow("not a local file")
        << QStringList{"https://example.invalid/c.bin"} << "edInput" << false << ""
        << "out";
  }
  void drops() {
    QFETCH(QStringList, dropped);
    QFETCH(QString, over);
    QFETCH(bool, taken);
    QFETCH(QString, input);
    QFETCH(QString, out);
    QDir().mkpath(Path("drop/dest"));
    WriteBytes(Path("drop/c.bin"), {});
    WriteBytes(Path("drop/other.bin"), {});
    auto w = Open();
    w->edInput->setText("");
    w->edOut->setText("out");
    QList<QUrl> urls;
    for (const QString& d : dropped) {
      urls << (d.contains("://") ? QUrl(d) : QUrl::fromLocalFile(Path(d)));
    }
    QCOMPARE(PostDrop(w.get(), w->findChild<QWidget*>(over), urls), taken);
    QCOMPARE(w->edInput->text(), input.isEmpty() ? QString() : Path(input));
    QCOMPARE(w->edOut->text(), out == "out" ? out : Path(out));
    QCOMPARE(w->btnStart->isEnabled(), !input.isEmpty());
  }

  // Several files dropped run one after another into the output folder, with
  // one message; the input field shows the first during the run and after it.
  void severalFilesDropped() {
    QDir().mkpath(Path("several"));
    WriteBytes(Path("several/a.bin"), Fixture({"a.gsc", "same.gsc"}));
    WriteBytes(Path("several/b.bin"), Fixture({"same.gsc"}));
    auto w = Open();
    w->edInput->setText("");
    w->edOut->setText(Path("several-out"));
    Answerer answer;
    QVERIFY(PostDrop(w.get(), w->edInput,
                     {QUrl::fromLocalFile(Path("several/a.bin")),
                      QUrl::fromLocalFile(Path("several/b.bin"))}));
    QTRY_COMPARE(answer.boxes.size(), 1);
    QCOMPARE(answer.boxes[0].title, QString("Done"));
    QCOMPARE(answer.boxes[0].text,
             QString("Found 3 script(s)\n1 script(s) replaced one written earlier in this run\n"
                     "Written to ") +
                 Path("several-out"));
    QCOMPARE(answer.boxes[0].details,
             QString("a.bin: Found 2 script(s)\nb.bin: Found 1 script(s)\n"
                     "b.bin: 1 script(s) replaced one written earlier in this run\n"
                     "replaced same.gsc"));
    QCOMPARE(w->edInput->text(), Path("several/a.bin"));
    QVERIFY(QFileInfo::exists(Path("several-out/a.gsc")));
    QVERIFY(w->btnStart->isEnabled());
  }

  // While a run goes on, the fields keep its paths: drops are refused.
  void dropsDuringARun() {
    WriteBytes(Path("busy.bin"), Fixture({"first.gsc"}));
    if (auto why = korvane::testing::MakeSparse(Path("busy.bin").toStdString(),
                                                korvane::testing::kLongRunSize)) {
      QSKIP(why->c_str());
    }
    WriteBytes(Path("late.bin"), {});
    auto w = Open();
    w->edInput->setText(Path("busy.bin"));
    w->edOut->setText(Path("busy-out"));
    bool taken = true;
    Answerer answer;
    QTimer::singleShot(100, w.get(), [&] {
      taken = PostDrop(w.get(), w->edInput, {QUrl::fromLocalFile(Path("late.bin"))}) ||
              PostDrop(w.get(), w->edOut, {QUrl::fromLocalFile(dir_.path())});
      w->btnStop->click();
    });
    w->btnStart->click();
    QCOMPARE(answer.boxes.size(), 1);
    QVERIFY(!taken);
    QCOMPARE(w->edInput->text(), Path("busy.bin"));
    QCOMPARE(w->edOut->text(), Path("busy-out"));
  }

  // `korvane FILE`: the file replaces the loaded input path and is saved on close.
  void startFile() {
    {
      QFile f(Path("start.ini"));
      f.open(QIODevice::WriteOnly);
      f.write("[MAIN]\nInputFile=loaded.bin\nOutDir=loaded-out\n");
    }
    auto w = std::make_unique<TfmMain>(nullptr, Path("start.ini"), "given file.bin");
    w->show();
    QCOMPARE(w->edInput->text(), QString("given file.bin"));
    QCOMPARE(w->edOut->text(), QString("loaded-out"));
    QVERIFY(w->btnStart->isEnabled());
    QVERIFY(w->close());
    QCOMPARE(ReadText(Path("start.ini")),
             QString("[MAIN]\nInputFile=given file.bin\nOutDir=loaded-out\n"));
  }

  // A close request as the window system delivers it: to the window, through the event loop.
  static void RequestClose(TfmMain* w) {
    QCoreApplication::postEvent(w->windowHandle(), new QCloseEvent);
  }

  // Closing during a run asks first. "Keep running" saves at once, keeps the
  // window and ends the program after the message; "Stop and close" stops
  // after the script being written and ends the program without one, saved.
  // Last of all: once the application has been told to end, no dialog can run in this process.
  void closeDuringARun() {
    WriteBytes(Path("mid.bin"), Fixture({"one.gsc"}));
    if (auto why =
            korvane::testing::MakeSparse(Path("mid.bin").toStdString(), std::uintmax_t{2} << 30)) {
      QSKIP(why->c_str());
    }
    // One script of 256 MiB first: the stop waits for it to be written whole.
    std::vector<std::byte> large;
    korvane::gen::ContainerWriter(large).Entry("large.gsc", std::int32_t{1} << 28, {});
    WriteBytes(Path("large.bin"), large);
    if (auto why = korvane::testing::MakeSparse(Path("large.bin").toStdString(),
                                                std::uintmax_t{2} << 30)) {
      QSKIP(why->c_str());
    }
    QTimer guard;  // never hang the suite; gone with this test
    guard.setSingleShot(true);
    connect(&guard, &QTimer::timeout, [] { QCoreApplication::exit(1); });
    guard.start(60000);
    {
      auto w = Open("close.ini");
      w->edInput->setText(Path("mid.bin"));
      w->edOut->setText(Path("out2"));
      Answerer answer;
      answer.press = {"Keep running", "OK"};
      QString savedDuringRun;
      bool visibleAfterClose = false;
      QTimer::singleShot(0, w.get(), [&] { w->btnStart->click(); });
      QTimer::singleShot(50, w.get(), [&] { RequestClose(w.get()); });
      QTimer::singleShot(300, w.get(), [&] {
        savedDuringRun = ReadText(Path("close.ini"));
        visibleAfterClose = w->isVisible() && w->Running();
      });
      QCOMPARE(QCoreApplication::exec(), 0);
      QVERIFY(visibleAfterClose);
      QVERIFY(savedDuringRun.contains("InputFile=" + Path("mid.bin")));
      QCOMPARE(answer.boxes.size(), 2);
      QCOMPARE(answer.boxes[0].text, QString("Stop the run and close?"));
      QCOMPARE(answer.boxes[0].title, QString("Korvane v1.0"));
      QCOMPARE(answer.boxes[0].buttons, (QStringList{"Stop and close", "Keep running"}));
      QCOMPARE(answer.boxes[0].modality, Qt::ApplicationModal);
      QCOMPARE(answer.boxes[1].text, "Found 1 script(s)\nWritten to " + Path("out2"));
    }
    {
      auto w = Open("stop-close.ini");
      w->edInput->setText(Path("large.bin"));
      w->edOut->setText(Path("out3"));
      Answerer answer;
      answer.press = {"Stop and close"};
      QStringList stopTexts;
      QTimer sampler;
      connect(&sampler, &QTimer::timeout, [&] {
        if (!w->btnStop->isEnabled()) stopTexts.append(w->btnStop->text());
      });
      QTimer::singleShot(0, w.get(), [&] { w->btnStart->click(); });
      QTimer::singleShot(50, w.get(), [&] {
        sampler.start(5);
        RequestClose(w.get());
      });
      QCOMPARE(QCoreApplication::exec(), 0);
      sampler.stop();
      QCOMPARE(answer.boxes.size(), 1);  // the question only: no outcome message
      QCOMPARE(answer.boxes[0].text, QString("Stop the run and close?"));
      QVERIFY(stopTexts.contains("Stopping..."));
      QCOMPARE(QFileInfo(Path("out3/large.gsc")).size(), qint64{1} << 28);
      QVERIFY(ReadText(Path("stop-close.ini")).contains("InputFile=" + Path("large.bin")));
      QVERIFY(!w->Running());
    }
    // Settings that cannot be saved: the user chose to leave without them
    // once, and is not asked again when the run ends, whatever it chose.
    QFile blocker(Path("blocker"));
    blocker.open(QIODevice::WriteOnly);
    blocker.close();
    for (const QString& choice : {QString("Keep running"), QString("Stop and close")}) {
      auto w = Open("blocker/korvane.ini");
      w->edInput->setText(Path("mid.bin"));
      w->edOut->setText(Path("out4"));
      Answerer answer;
      answer.press = {choice, "Close without saving", "OK"};
      QTimer::singleShot(0, w.get(), [&] { w->btnStart->click(); });
      QTimer::singleShot(50, w.get(), [&] { RequestClose(w.get()); });
      QCOMPARE(QCoreApplication::exec(), 0);
      QStringList seen;
      for (const Box& box : answer.boxes) seen.append(box.text.section('\n', 0, 0));
      QStringList expected = {"Stop the run and close?",
                              "Unable to write to " + Path("blocker/korvane.ini") + "."};
      if (choice == "Keep running") expected.append("Found 1 script(s)");
      QCOMPARE(seen, expected);
    }
  }
};

QTEST_MAIN(WindowTest)
#include "ui_test.moc"
