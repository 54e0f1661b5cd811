#include "uMain.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSvgRenderer>
#include <QUrl>

#include "paths.h"
#include "program_names.h"
#include "run.h"
#include "run_control.h"

TfmMain* fmMain = nullptr;

// The resource lives in a static library; naming it keeps the linker from dropping it.
static void LoadIconResource() {
  Q_INIT_RESOURCE(korvane_icon);
}

namespace {

using korvane::ui::kInputKey;
using korvane::ui::kOutputDefault;
using korvane::ui::kOutputKey;
using korvane::ui::kSettingsSection;

std::string Narrow(const QString& s) {
  return s.toLocal8Bit().toStdString();
}
QString Wide(const std::string& s) {
  return QString::fromLocal8Bit(s.c_str());
}

// The icon the package installs, drawn at the sizes window managers and
// task bars ask for.
QIcon PackagedIcon() {
  LoadIconResource();
  QSvgRenderer svg(QStringLiteral(":/korvane/korvane.svg"));
  QIcon icon;
  if (!svg.isValid()) return icon;
  for (const int size : {16, 22, 24, 32, 48, 64, 128, 256}) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    svg.render(&painter);
    painter.end();
    icon.addPixmap(QPixmap::fromImage(image));
  }
  return icon;
}

// The local paths a drag carries, split into the first file and the first folder.
struct DroppedPaths {
  QString file, folder;
  bool empty() const { return file.isEmpty() && folder.isEmpty(); }
};

DroppedPaths PathsIn(const QMimeData* data) {
  DroppedPaths paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = QDir::toNativeSeparators(url.toLocalFile());
    QString& slot = QFileInfo(path).isDir() ? paths.folder : paths.file;
    if (slot.isEmpty()) slot = path;
  }
  return paths;
}

}  // namespace

TfmMain::TfmMain(QWidget* parent, QString settingsPath, QString startFile)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      settingsPath_(std::move(settingsPath)),
      startFile_(std::move(startFile)) {
  setObjectName("fmMain");
  setWindowTitle("Korvane v1.0");
  setWindowIcon(PackagedIcon());
  setFont(QFont("MS Sans Serif", 8));
  setFixedSize(298, 183);
  move(236, 109);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  auto label = [this](const char* name, const char* text, int x, int y) {
    auto* l = new QLabel(text, this);
    l->setObjectName(name);
    l->move(x, y);
    l->adjustSize();  // labels size themselves to their text
    return l;
  };
  auto edit = [this](const char* name, int y) {
    auto* e = new QLineEdit(this);
    e->setObjectName(name);
    e->setGeometry(15, y, 201, 21);
    return e;
  };
  auto button = [this](const char* name, const char* text, int x, int y, int w, int h) {
    auto* b = new QPushButton(text, this);
    b->setObjectName(name);
    b->setGeometry(x, y, w, h);
    b->setAutoDefault(false);
    return b;
  };

  Label1 = label("Label1", "Input file:", 15, 16);
  edInput = edit("edInput", 32);
  btnBrowseInput = button("btnBrowseInput", "Browse", 223, 32, 60, 21);
  Label2 = label("Label2", "Outpur dir:", 15, 64);
  edOut = edit("edOut", 80);
  edOut->setText("out");
  btnBrowseOut = button("btnBrowseOut", "Browse", 223, 80, 60, 21);
  btnStart = button("btnStart", "Start", 12, 136, 75, 25);
  btnStart->setDefault(true);
  btnStart->setEnabled(false);
  btnStop = button("btnStop", "Stop", 116, 136, 75, 25);
  btnStop->setEnabled(false);
  Label3 = label("Label3", "Korvane", 0, 150);
  Label3->move(243 + 52 - Label3->width(), 150);  // keeps to the right edge
  ProgressBar = new QProgressBar(this);
  ProgressBar->setObjectName("ProgressBar");
  ProgressBar->setGeometry(0, 167, 298, 16);
  ProgressBar->setRange(0, 100);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->setFocusPolicy(Qt::NoFocus);

  OpenDialog = new QFileDialog(this);
  OpenDialog->setObjectName("OpenDialog");
  OpenDialog->setFileMode(QFileDialog::AnyFile);
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Shown as "All files (*.*)"; matches every file, names without a dot too.
  OpenDialog->setNameFilter("All files (*.*) (*)");
  OpenDialog->setOption(QFileDialog::HideNameFilterDetails, true);
  OpenDialog->setOption(QFileDialog::ReadOnly, false);
  OpenDialog->setOption(QFileDialog::DontUseNativeDialog, true);
  OpenDialog->setSizeGripEnabled(true);

  setTabOrder(edInput, btnBrowseInput);
  setTabOrder(btnBrowseInput, edOut);
  setTabOrder(edOut, btnBrowseOut);
  setTabOrder(btnBrowseOut, btnStart);
  setTabOrder(btnStart, btnStop);

  // Drops anywhere on the window go to the field their kind belongs in; the
  // edits would otherwise take a dropped file as text to insert.
  setAcceptDrops(true);
  edInput->setAcceptDrops(false);
  edOut->setAcceptDrops(false);

  connect(edInput, &QLineEdit::textChanged, this, &TfmMain::edChange);
  connect(edOut, &QLineEdit::textChanged, this, &TfmMain::edChange);
  connect(btnBrowseInput, &QPushButton::clicked, this, &TfmMain::btnBrowseInputClick);
  connect(btnBrowseOut, &QPushButton::clicked, this, &TfmMain::btnBrowseOutClick);
  connect(btnStart, &QPushButton::clicked, this, &TfmMain::btnStartClick);
  connect(btnStop, &QPushButton::clicked, this, &TfmMain::btnStopClick);
}

TfmMain::~TfmMain() = default;

void TfmMain::edChange() {
  if (runActive_) return;
  btnStart->setEnabled(korvane::ui::StartEnabled(Narrow(edInput->text()), Narrow(edOut->text())));
}

void TfmMain::btnStopClick() {
  btnStop->setEnabled(false);
  stop_.Request();
}

void TfmMain::btnStartClick() {
  if (runActive_) return;
  btnStart->setEnabled(false);
  btnStop->setEnabled(true);
  edInput->setEnabled(false);
  edOut->setEnabled(false);
  btnBrowseInput->setEnabled(false);
  btnBrowseOut->setEnabled(false);
  runActive_ = true;
  stop_.Clear();

  const std::string root = korvane::TrimTrailingSeparators(Narrow(edOut->text()));
  if (Wide(root) != edOut->text()) edOut->setText(Wide(root));

  korvane::ui::RunControl run({
      [this](int maximum) { ProgressBar->setRange(0, maximum); },
      [this](int position) { ProgressBar->setValue(position); },
      [] { QCoreApplication::processEvents(QEventLoop::AllEvents); },
  });
  const korvane::RunOutcome outcome = run.Run(Narrow(edInput->text()), root, stop_);

  const auto message = korvane::ui::MessageFor(outcome, Narrow(edInput->text()));
  QMessageBox::Icon icon = QMessageBox::Information;
  if (message.icon == korvane::ui::OutcomeMessage::Icon::Warning) icon = QMessageBox::Warning;
  if (message.icon == korvane::ui::OutcomeMessage::Icon::Error) icon = QMessageBox::Critical;
  // No parent: the box belongs to the application and blocks all its windows.
  QMessageBox box(icon, Wide(message.caption), Wide(message.text), QMessageBox::Ok);
  box.exec();

  btnStart->setEnabled(true);
  btnStop->setEnabled(false);
  edInput->setEnabled(true);
  edOut->setEnabled(true);
  btnBrowseInput->setEnabled(true);
  btnBrowseOut->setEnabled(true);
  runActive_ = false;
  if (endRequested_) QCoreApplication::quit();
}

void TfmMain::showEvent(QShowEvent* event) {
  if (!shown_) {
    shown_ = true;
    FormShow();
  }
  QWidget::showEvent(event);
}

void TfmMain::FormShow() {
  const korvane::ui::SettingsPlace place =
      settingsPath_.isEmpty()
          ? korvane::ui::SettingsLocation(Narrow(QCoreApplication::applicationFilePath()))
          : korvane::ui::SettingsPlace{Narrow(settingsPath_), Narrow(settingsPath_)};
  IniFile = std::make_unique<korvane::ui::ProfileFile>(place.write);
  const korvane::ui::ProfileFile start(place.read);
  edInput->setText(Wide(start.ReadString(kSettingsSection, kInputKey, "")));
  edOut->setText(Wide(start.ReadString(kSettingsSection, kOutputKey, kOutputDefault)));
  if (!startFile_.isEmpty()) edInput->setText(startFile_);
  edChange();
}

bool TfmMain::FormClose() {
  if (!IniFile) return true;
  try {
    IniFile->WriteString(kSettingsSection, kInputKey, Narrow(edInput->text()));
    IniFile->WriteString(kSettingsSection, kOutputKey, Narrow(edOut->text()));
  } catch (const korvane::ui::SettingsWriteError& e) {
    QMessageBox box(
        QMessageBox::Critical,
        Wide(korvane::ui::ApplicationTitle(Narrow(QCoreApplication::applicationFilePath()))),
        Wide(e.what()) + ".", QMessageBox::Ok);
    box.exec();
    return false;
  }
  return true;
}

void TfmMain::closeEvent(QCloseEvent* event) {
  if (!FormClose()) {
    event->ignore();
    return;
  }
  if (runActive_) {
    // The run goes on with the window up; the program ends after its message.
    endRequested_ = true;
    event->ignore();
    return;
  }
  event->accept();
}

void TfmMain::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
    // Enter presses the focused button, else Start, the default button.
    auto* focused = qobject_cast<QPushButton*>(focusWidget());
    QPushButton* target = focused != nullptr ? focused : btnStart;
    if (target->isEnabled()) target->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TfmMain::dragEnterEvent(QDragEnterEvent* event) {
  // The fields keep the run's paths while it runs.
  if (!runActive_ && !PathsIn(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TfmMain::dropEvent(QDropEvent* event) {
  const DroppedPaths paths = PathsIn(event->mimeData());
  if (runActive_ || paths.empty()) {
    event->ignore();
    return;
  }
  if (!paths.file.isEmpty()) edInput->setText(paths.file);
  if (!paths.folder.isEmpty()) edOut->setText(paths.folder);
  event->acceptProposedAction();
}

bool TfmMain::BrowseFolder(const QString& title, bool newStyle, QString& path) {
  QFileDialog dialog(this, title);
  dialog.setObjectName("BrowseFolderDialog");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setOption(QFileDialog::DontUseNativeDialog, !newStyle);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  path = chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.front());
  return true;
}

void TfmMain::btnBrowseInputClick() {
  if (OpenDialog->exec() != QDialog::Accepted) return;
  const QStringList chosen = OpenDialog->selectedFiles();
  if (chosen.isEmpty()) return;
  const QString file = chosen.front();
  // The dialog opens with this file next time, and a relative output folder
  // is then resolved beside the container.
  OpenDialog->selectFile(file);
  OpenDialog->setDirectory(QFileInfo(file).absolutePath());
  QDir::setCurrent(QFileInfo(file).absolutePath());
  edInput->setText(file);
}

void TfmMain::btnBrowseOutClick() {
  QString path;
  if (BrowseFolder("Choose output folder:", false, path)) edOut->setText(path);
}
