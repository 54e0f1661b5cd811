// SPDX-License-Identifier: MIT
// The Qt window in another language: a whole run read back in the language
// the locale settings choose (LANGUAGE), and every language's texts measured
// against the controls they are shown in, with the window's own font.
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>
#include <fstream>
#include <map>

#include "generator.h"
#include "mo_catalogue.h"
#include "texts.h"
#include "uMain.h"
#include "window_layout.h"

namespace {

// Copied out of a message box before it is answered, so the test can still read it once the box
// has gone.
struct Box {
  QString title, text, details;
};

// Records each message box as it appears and presses its default button.
class Answerer : public QObject {
 public:
  QList<Box> boxes;
  Answerer() {
    // The timer also fires inside a message box's own event loop, so a box is answered even while
    // the call that opened it has not returned.
    connect(&timer_, &QTimer::timeout, this, [this] {
      for (QWidget* top : QApplication::topLevelWidgets()) {
        auto* box = qobject_cast<QMessageBox*>(top);
        // A box may stay visible for a few ticks after the press, and last_ keeps it from being
        // recorded twice. last_ is compared but not dereferenced, so it may outlast its box.
        if (box == nullptr || !box->isVisible() || box == last_) continue;
        last_ = box;
        // Read before the click, which may close the box.
        boxes.append({box->windowTitle(), box->text(), box->detailedText()});
        QTest::mouseClick(box->defaultButton(), Qt::LeftButton);
      }
    });
    timer_.start(10);
  }

 private:
  QTimer timer_;
  QMessageBox* last_ = nullptr;
};

// The stream is closed on return, so the file is complete before a run opens it.
void WriteBytes(const QString& path, const std::vector<std::byte>& bytes) {
  std::ofstream out(path.toStdString(), std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

// What the window must read in each language the tests run it in, written
// out here rather than taken from the catalogue under test.
struct Expected {
  // The tables below fill these fields by position, so both must keep the same order. Control
  // texts include their "&", as text() returns them.
  QString label1, browse, label2, start, stop, browseName, done, warning;
  QString found[3];  // with 1, 2 and 5 scripts
  // detail is the first line of the box's details; writtenTo is the start of the last line of its
  // text, with the output folder to follow.
  QString notWritten2, detail, writtenTo;
};

// Keyed by the code that TextLanguage returns. A language added here is then accepted by wholeRun
// instead of skipped.
const std::map<std::string, Expected>& ExpectedTexts() {
  static const std::map<std::string, Expected> texts = {
      {"ru",
       {"&Входной файл:",
        "&Обзор",
        "&Папка вывода:",
        "&Начать",
        "&Стоп",
        "Выбрать входной файл",
        "Готово",
        "Предупреждение",
        {"Найден 1 скрипт", "Найдено 2 скрипта", "Найдено 5 скриптов"},
        "Не удалось записать 2 скрипта",
        "не удалось записать neg0.gsc: отрицательный размер",
        "Записано в "}},
      {"de",
       {"&Eingabedatei:",
        "&Wählen…",
        "&Ausgabeordner:",
        "&Start",
        "S&topp",
        "Eingabedatei auswählen",
        "Fertig",
        "Warnung",
        {"1 Skript gefunden", "2 Skripte gefunden", "5 Skripte gefunden"},
        "2 Skripte konnten nicht geschrieben werden",
        "neg0.gsc konnte nicht geschrieben werden: negative Größe",
        "Geschrieben nach "}},
      {"ja",
       {"入力ファイル(&I)：",
        "参照(&B)",
        "出力フォルダー(&O)：",
        "開始(&S)",
        "停止(&T)",
        "入力ファイルを参照",
        "完了",
        "警告",
        {"スクリプトが 1 個見つかりました", "スクリプトが 2 個見つかりました",
         "スクリプトが 5 個見つかりました"},
        "2 個のスクリプトを書き込めませんでした",
        "neg0.gsc を書き込めませんでした：サイズが負です",
        "書き込み先："}},
  };
  return texts;
}

// An unreadable file gives an empty string, which does not parse, so textsFitTheirControls fails
// naming the language.
std::string Bytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace

class LanguageTest : public QObject {
  Q_OBJECT

 private:
  // Holds the settings files, containers and output of these tests, and is removed along with the
  // test object.
  QTemporaryDir dir_;
  QString Path(const QString& name) const { return dir_.filePath(name); }

 private slots:
  // A run of 1, 2 and 5 scripts (each with an entry it refuses), its
  // message and details in the language, as are the window's controls.
  void wholeRun() {
    const std::string language = korvane::ui::TextLanguage();
    const auto found = ExpectedTexts().find(language);
    // One process runs in one language, so covering the three takes three runs with different
    // LANGUAGE values.
    if (found == ExpectedTexts().end()) QSKIP("run with LANGUAGE=ru, de or ja");
    const Expected& e = found->second;
    TfmMain w(nullptr, Path("korvane.ini"));
    w.show();
    QCOMPARE(w.Label1->text(), e.label1);
    QCOMPARE(w.btnBrowseInput->text(), e.browse);
    QCOMPARE(w.btnBrowseInput->accessibleName(), e.browseName);
    QCOMPARE(w.Label2->text(), e.label2);
    QCOMPARE(w.btnStart->text(), e.start);
    QCOMPARE(w.btnStop->text(), e.stop);
    // These counts pick the three Russian forms, 0, 1 and 2 in turn; German uses two of its own
    // and Japanese one.
    const int counts[] = {1, 2, 5};
    for (int k = 0; k < 3; ++k) {
      std::vector<std::byte> bytes;
      korvane::gen::ContainerWriter c(bytes);
      for (int s = 0; s < counts[k]; ++s) {
        c.Entry("s" + std::to_string(s) + ".gsc", std::vector<std::byte>(10, std::byte{'s'}));
        // The middle run alone gets refused entries, one beside each good script. It still reports
        // 2 found, as refused entries are not counted, and adds 2 not written.
        if (k == 1) {
          const std::string_view payload = "y";
          // Declares a size of -5 over a payload of one byte, which is what the "negative size"
          // reason in the details answers to.
          c.Entry("neg" + std::to_string(s) + ".gsc", -5,
                  {reinterpret_cast<const std::byte*>(payload.data()), payload.size()});
        }
      }
      const QString name = QString("c%1.bin").arg(counts[k]);
      WriteBytes(Path(name), bytes);
      w.edInput->setText(Path(name));
      w.edOut->setText(Path("out"));
      // Must exist before the click, since nothing else would close the message box. A fresh one
      // for each run starts with an empty list.
      Answerer answer;
      w.btnStart->click();
      QTRY_COMPARE(answer.boxes.size(), 1);
      const Box& box = answer.boxes[0];
      // The first line gives the count found and the last the folder; the middle run has the line
      // on refused scripts between them, at index 1.
      const QStringList lines = box.text.split('\n');
      QCOMPARE(lines.front(), e.found[k]);
      QCOMPARE(lines.back(), e.writtenTo + Path("out"));
      if (k == 1) {
        QCOMPARE(box.title, e.warning);
        QCOMPARE(lines[1], e.notWritten2);
        QCOMPARE(box.details.split('\n').front(), e.detail);
      } else {
        QCOMPARE(box.title, e.done);
      }
    }
  }

  // Each language's texts fit the controls that show them: a button's text
  // within its contents, a label within the window (labels grow to the
  // right). Run at 100 % and, with QT_SCALE_FACTOR=2, at 200 %.
  void textsFitTheirControls() {
    TfmMain w(nullptr, Path("fit.ini"));
    w.show();
    // Misfits are collected over all languages and reported together at the end, instead of
    // stopping at the first.
    QStringList clipped;
    int languages = 0;
    for (const QString& language :
         QDir(KORVANE_LOCALE_DIR).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
      const std::string bytes =
          Bytes(KORVANE_LOCALE_DIR "/" + language.toStdString() + "/LC_MESSAGES/korvane.mo");
      const auto catalogue = korvane::ui::MoCatalogue::Parse(bytes);
      QVERIFY2(catalogue, qPrintable(language));
      ++languages;
      // Looks the English text up in this catalogue, not in the window's own language. A text it
      // lacks is measured in English, with -1 telling fromUtf8 to read up to the NUL.
      const auto tr = [&](const char* english) {
        const std::string_view* text = catalogue->Find(english);
        return QString::fromUtf8(text != nullptr ? text->data() : english,
                                 text != nullptr ? static_cast<int>(text->size()) : -1);
      };
      struct Shown {
        QPushButton* button;
        const char* text;
      };
      // Stop appears twice because the button also shows the stopping text, which has to fit the
      // same width.
      const Shown buttons[] = {{w.btnBrowseInput, korvane::ui::kBrowseInput.keyed},
                               {w.btnBrowseOut, korvane::ui::kBrowseOutput.keyed},
                               {w.btnStart, korvane::ui::kStart.keyed},
                               {w.btnStop, korvane::ui::kStop.keyed},
                               {w.btnStop, korvane::ui::kStoppingText}};
      for (const Shown& s : buttons) {
        const QString text = tr(s.text);
        QStyleOptionButton option;
        // Takes over the button's present size and state, so the style works out the contents of
        // the button as laid out. The text is measured without being set on it.
        option.initFrom(s.button);
        option.text = text;
        const QRect room =
            s.button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, s.button);
        // The "&" is not drawn, so it is taken out before measuring: "S&topp" is measured as
        // "Stopp".
        const int needed = s.button->fontMetrics().horizontalAdvance(
            QString::fromStdString(korvane::ui::WithoutAccessKey(text.toStdString())));
        if (needed > room.width()) {
          clipped << QString("%1: \"%2\" needs %3 of %4 pixels")
                         .arg(language, text)
                         .arg(needed)
                         .arg(room.width());
        }
      }
      for (const auto& [label, place] : {std::pair{w.Label1, &korvane::ui::kLabel1},
                                         std::pair{w.Label2, &korvane::ui::kLabel2}}) {
        const QString text = tr(place->keyed);
        const int needed = label->fontMetrics().horizontalAdvance(
            QString::fromStdString(korvane::ui::WithoutAccessKey(text.toStdString())));
        // The text is measured from the label's left edge and may end exactly at the window's
        // right edge.
        if (place->left + needed > korvane::ui::kClientWidth) {
          clipped << QString("%1: \"%2\" reaches past the window").arg(language, text);
        }
      }
    }
    // A locale folder that is empty or not found would otherwise pass with nothing measured.
    QCOMPARE(languages, 12);
    QVERIFY2(clipped.isEmpty(), qPrintable(clipped.join('\n')));
  }
};

// Creates the QApplication before the tests run, which the widgets and their font metrics need.
QTEST_MAIN(LanguageTest)
#include "ui_language_test.moc"
