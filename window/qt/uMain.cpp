// SPDX-License-Identifier: MIT
#include "uMain.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QApplication>
#include <QCloseEvent>
#include <QCompleter>
#include <QDesktopServices>
#include <QDialogButtonBox>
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
#include <QStandardPaths>
#include <QStyleOptionProgressBar>
#include <QSvgRenderer>
#include <QTimer>
#include <QUrl>
#include <tuple>

#include "output_folder.h"
#include "program_names.h"
#include "run_control.h"
#include "window_layout.h"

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

// Screen readers meet the window as an application's frame, not as a
// filler inside nothing.
QAccessibleInterface* MainWindowAccessible(const QString& className, QObject* object) {
  if (className == QLatin1String("TfmMain") && object != nullptr && object->isWidgetType()) {
    return new QAccessibleWidget(static_cast<QWidget*>(object), QAccessible::Window);
  }
  return nullptr;
}

// The local paths a drag carries: its files, and the first folder.
struct DroppedPaths {
  QString file, folder;
  QStringList files;
  bool empty() const { return file.isEmpty() && folder.isEmpty(); }
};

DroppedPaths PathsIn(const QMimeData* data) {
  DroppedPaths paths;
  if (data == nullptr) return paths;
  for (const QUrl& url : data->urls()) {
    if (!url.isLocalFile()) continue;
    const QString path = QDir::toNativeSeparators(url.toLocalFile());
    const bool folder = QFileInfo(path).isDir();
    QString& slot = folder ? paths.folder : paths.file;
    if (slot.isEmpty()) slot = path;
    if (!folder) paths.files.push_back(path);
  }
  return paths;
}

// A box's text with its long lines cut in their middle, and then whole in
// its details, which scroll.
void SetFittedText(QMessageBox& box, const std::string& text) {
  korvane::ui::OutcomeMessage m;
  for (const QString& line : Wide(text).split('\n')) m.lines.push_back(Narrow(line));
  const korvane::ui::OutcomeMessage fitted = korvane::ui::FittedToScreen(m, true);
  box.setText(Wide(fitted.Text()));
  if (!fitted.details.empty()) box.setDetailedText(Wide(fitted.DetailText()));
}

}  // namespace

TfmMain::TfmMain(QWidget* parent, QString settingsPath, QString startPath)
    : QWidget(parent, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint),
      settingsPath_(std::move(settingsPath)),
      startPath_(std::move(startPath)) {
  setObjectName("fmMain");
  static const bool accessibleAsFrame = [] {
    QAccessible::installFactory(MainWindowAccessible);
    return true;
  }();
  (void)accessibleAsFrame;
  setWindowTitle(QString::fromStdString(korvane::ui::kCaption));
  setWindowIcon(PackagedIcon());
  setFont(QFont(korvane::ui::kFontName, korvane::ui::kFontPoints));
  setFixedSize(korvane::ui::kClientWidth, korvane::ui::kClientHeight);
  move(korvane::ui::kWindowLeft, korvane::ui::kWindowTop);
  setBackgroundRole(QPalette::Button);
  setAutoFillBackground(true);

  using korvane::ui::Place;
  auto place = [](QWidget* w, const Place& p) {
    w->setObjectName(p.name);
    w->setGeometry(p.left, p.top, p.width, p.height);
  };
  // Each control shows its access key where it has one.
  auto text = [](const Place& p) { return QString::fromStdString(korvane::ui::ShownText(p)); };
  // A control is called by its words, without a key after them ("開始(&S)").
  auto named = [](QWidget* w, const Place& p) {
    w->setAccessibleName(QString::fromStdString(
        p.accessibleName != nullptr ? korvane::ui::AccessibleName(p) : korvane::ui::PlainText(p)));
  };
  auto label = [this, text](const Place& p) {
    auto* l = new QLabel(text(p), this);
    l->setObjectName(p.name);
    l->move(p.left, p.top);
    l->adjustSize();  // labels size themselves to their text
    return l;
  };
  auto edit = [&](const Place& p) {
    auto* e = new QLineEdit(p.text, this);
    place(e, p);
    return e;
  };
  auto button = [&](const Place& p) {
    auto* b = new QPushButton(text(p), this);
    place(b, p);
    named(b, p);
    b->setAutoDefault(false);
    return b;
  };

  Label1 = label(korvane::ui::kLabel1);
  edInput = edit(korvane::ui::kInput);
  btnBrowseInput = button(korvane::ui::kBrowseInput);
  Label2 = label(korvane::ui::kLabel2);
  edOut = edit(korvane::ui::kOutput);
  btnBrowseOut = button(korvane::ui::kBrowseOutput);
  btnStart = button(korvane::ui::kStart);
  btnStart->setDefault(true);
  btnStart->setEnabled(false);
  btnStop = button(korvane::ui::kStop);
  btnStop->setEnabled(false);
  // A field is named by its label, and the label's access key focuses it.
  // Both are called by the label's words alone: a key after the words, as
  // in "入力ファイル(&I)：", is no part of the name.
  Label1->setBuddy(edInput);
  Label2->setBuddy(edOut);
  for (const auto& [field, labelled, p] : {std::tuple{edInput, Label1, &korvane::ui::kLabel1},
                                           std::tuple{edOut, Label2, &korvane::ui::kLabel2}}) {
    const QString name = QString::fromStdString(korvane::ui::PlainText(*p));
    labelled->setAccessibleName(name);
    field->setAccessibleName(name);
  }
  const Place& credit = korvane::ui::kLabel3;
  Label3 = label(credit);
  Label3->move(credit.left + credit.width - Label3->width(),
               credit.top);  // keeps to the right edge
  ProgressBar = new SteppedProgressBar(this);
  place(ProgressBar, korvane::ui::kProgressBar);
  named(ProgressBar, korvane::ui::kProgressBar);
  ProgressBar->setRange(0, korvane::ui::kProgressInitialMaximum);
  ProgressBar->setValue(0);
  ProgressBar->setTextVisible(false);
  ProgressBar->setFocusPolicy(Qt::NoFocus);

  OpenDialog = new QFileDialog(this);
  OpenDialog->setObjectName("OpenDialog");
  OpenDialog->setFileMode(QFileDialog::AnyFile);
  OpenDialog->setAcceptMode(QFileDialog::AcceptOpen);
  // Shown as "All files (*.*)"; matches every file, names without a dot too.
  OpenDialog->setNameFilter(QString::fromStdString(korvane::ui::Tr(korvane::ui::kAllFilesText)) +
                            " (*)");
  OpenDialog->setOption(QFileDialog::HideNameFilterDetails, true);
  OpenDialog->setOption(QFileDialog::ReadOnly, false);
  // The desktop's own dialog where it offers one (a portal, GTK's, KDE's);
  // Qt's own elsewhere and under the tests (Qt::AA_DontUseNativeDialogs).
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

  OpenFolder = [](const QString& folder) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(folder));
  };
}

TfmMain::~TfmMain() = default;

void TfmMain::edChange() {
  session_.FieldsChanged();
}

void TfmMain::btnStopClick() {
  session_.Stop();
}

void TfmMain::btnStartClick() {
  session_.Start();
}

QWidget* TfmMain::ControlOf(korvane::ui::Control control) const {
  using korvane::ui::Control;
  switch (control) {
    case Control::Start:
      return btnStart;
    case Control::Stop:
      return btnStop;
    case Control::Input:
      return edInput;
    case Control::Output:
      return edOut;
    case Control::BrowseInput:
      return btnBrowseInput;
    case Control::BrowseOutput:
      return btnBrowseOut;
  }
  return nullptr;
}

void TfmMain::Enable(korvane::ui::Control control, bool enabled) {
  ControlOf(control)->setEnabled(enabled);
}

void TfmMain::Focus(korvane::ui::Control control) {
  ControlOf(control)->setFocus(Qt::OtherFocusReason);
}

void TfmMain::ShowStopping(bool stopping) {
  btnStop->setText(stopping ? korvane::ui::kStoppingText : korvane::ui::kStop.keyed);
}

std::string TfmMain::InputText() const {
  return Narrow(edInput->text());
}

std::string TfmMain::OutputText() const {
  return Narrow(edOut->text());
}

void TfmMain::SetOutputText(const std::string& text) {
  edOut->setText(Wide(text));
}

void TfmMain::SetBarMaximum(int maximum) {
  ProgressBar->Restart(maximum);
}

void TfmMain::SetBarPosition(int position) {
  ProgressBar->Move(position);
}

void SteppedProgressBar::Restart(int maximum) {
  shown_ = 0;
  setRange(0, maximum);
  setValue(0);
  update();
}

void SteppedProgressBar::Move(int position) {
  shown_ = position;
  setValue(korvane::ui::AnnouncedPosition(position, maximum()));  // announced when it changes
  update();
}

void SteppedProgressBar::initStyleOption(QStyleOptionProgressBar* option) const {
  QProgressBar::initStyleOption(option);
  option->progress = shown_;
}

void TfmMain::DispatchPending() {
  QCoreApplication::processEvents(QEventLoop::AllEvents);
}

void TfmMain::ShowMessage(const korvane::ui::OutcomeMessage& message) {
  ProgressBar->Settle();
  QMessageBox::Icon icon = QMessageBox::Information;
  if (message.icon == korvane::ui::OutcomeMessage::Icon::Warning) icon = QMessageBox::Warning;
  if (message.icon == korvane::ui::OutcomeMessage::Icon::Error) icon = QMessageBox::Critical;
  // Long lines are cut to fit the screen, and shown whole in the details.
  const korvane::ui::OutcomeMessage shown = korvane::ui::FittedToScreen(message, true);
  // Over the window, where the user looks, and modal for the whole program.
  QMessageBox box(icon, Wide(shown.title), Wide(shown.Text()), QMessageBox::Ok, this);
  box.setWindowModality(Qt::ApplicationModal);
  if (!shown.details.empty()) box.setDetailedText(Wide(shown.DetailText()));
  // A screen reader says the title and this, as it does for a GTK alert.
  box.setAccessibleDescription(box.text());
  QAbstractButton* open = nullptr;
  if (!message.folder.empty()) {
    open = box.addButton(QString::fromStdString(korvane::ui::Tr(korvane::ui::kOpenFolderText)),
                         QMessageBox::ActionRole);
  }
  box.setDefaultButton(QMessageBox::Ok);
  box.setEscapeButton(QMessageBox::Ok);
  box.exec();
  if (open != nullptr && box.clickedButton() == open && !OpenFolder(Wide(message.folder))) {
    CannotOpenFolder(Wide(message.folder));
  }
}

void TfmMain::CannotOpenFolder(const QString& folder) {
  const bool noOpener = QStandardPaths::findExecutable("xdg-open").isEmpty();
  const std::string reason =
      korvane::ui::Tr(noOpener ? korvane::ui::kNoFileManager : korvane::ui::kFileManagerFailed);
  QMessageBox box(
      QMessageBox::Warning, QString::fromStdString(korvane::ui::Tr(korvane::ui::kOpenFolderText)),
      Wide(korvane::ui::Fill(korvane::ui::Tr(korvane::ui::kOpenFolderFailed), {reason})),
      QMessageBox::Ok, this);
  box.setObjectName("CannotOpenFolder");
  box.setWindowModality(Qt::ApplicationModal);
  // The path on a line of its own, to be selected and copied; a long one is
  // cut to fit the screen, and is whole in the details.
  const std::string path = Narrow(folder);
  box.setInformativeText(Wide(korvane::ui::ElideMiddle(path)));
  if (korvane::ui::ElideMiddle(path) != path) box.setDetailedText(folder);
  box.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  box.exec();
}

void TfmMain::EndProgram() {
  // The window was closed already, its settings saved or given up by the
  // user: quit() would close it again and ask once more when they fail.
  QCoreApplication::exit(0);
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
  if (!startPath_.isEmpty()) (QFileInfo(startPath_).isDir() ? edOut : edInput)->setText(startPath_);
  edChange();
}

bool TfmMain::FormClose() {
  if (!IniFile) return true;
  try {
    IniFile->WriteString(kSettingsSection, kInputKey, Narrow(edInput->text()));
    IniFile->WriteString(kSettingsSection, kOutputKey, Narrow(edOut->text()));
  } catch (const korvane::ui::SettingsWriteError& e) {
    // The user may leave all the same (Enter), or stay, and the next close
    // tries again.
    QMessageBox box(
        QMessageBox::Critical,
        Wide(korvane::ui::ApplicationTitle(Narrow(QCoreApplication::applicationFilePath()))),
        QString(), QMessageBox::NoButton, this);
    SetFittedText(box, korvane::ui::WithFullStop(e.what()));
    box.setWindowModality(Qt::ApplicationModal);
    QPushButton* leave =
        box.addButton(QString::fromStdString(korvane::ui::Tr(korvane::ui::kCloseWithoutSavingText)),
                      QMessageBox::DestructiveRole);
    QPushButton* stay = box.addButton(
        QString::fromStdString(korvane::ui::Tr(korvane::ui::kCancelText)), QMessageBox::RejectRole);
    box.setDefaultButton(leave);
    box.setEscapeButton(stay);
    box.setAccessibleDescription(box.text());
    box.exec();
    return box.clickedButton() == leave;
  }
  return true;
}

korvane::ui::CloseChoice TfmMain::AskCloseDuringRun() {
  QMessageBox box(QMessageBox::Warning, windowTitle(), korvane::ui::kCloseQuestion,
                  QMessageBox::NoButton, this);
  box.setObjectName("CloseQuestion");
  box.setWindowModality(Qt::ApplicationModal);
  QPushButton* stop = box.addButton(korvane::ui::kStopAndCloseText, QMessageBox::AcceptRole);
  QPushButton* keep = box.addButton(korvane::ui::kKeepRunningText, QMessageBox::RejectRole);
  box.setDefaultButton(stop);
  // Escape and the box's own close keep the run going, as a close did before.
  box.setEscapeButton(keep);
  box.exec();
  return box.clickedButton() == stop ? korvane::ui::CloseChoice::StopAndClose
                                     : korvane::ui::CloseChoice::KeepRunning;
}

void TfmMain::closeEvent(QCloseEvent* event) {
  // During a run the user says whether it stops; the window stays until the
  // run has ended. A run already stopping is not asked about again.
  auto choice = korvane::ui::CloseChoice::KeepRunning;
  if (session_.Active() && !session_.Stopping()) choice = AskCloseDuringRun();
  if (FormClose() && session_.CloseRequested(choice)) {
    event->accept();
  } else {
    event->ignore();
  }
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
  if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
    // Escape stops a run, as Stop does.
    if (btnStop->isEnabled()) btnStop->click();
    event->accept();
    return;
  }
  QWidget::keyPressEvent(event);
}

void TfmMain::dragEnterEvent(QDragEnterEvent* event) {
  // The fields keep the run's paths while it runs.
  if (!session_.Active() && !PathsIn(event->mimeData()).empty()) {
    event->acceptProposedAction();
  } else {
    event->ignore();
  }
}

void TfmMain::dropEvent(QDropEvent* event) {
  const DroppedPaths paths = PathsIn(event->mimeData());
  if (session_.Active() || paths.empty()) {
    event->ignore();
    return;
  }
  if (!paths.file.isEmpty()) edInput->setText(paths.file);
  if (!paths.folder.isEmpty()) edOut->setText(paths.folder);
  event->acceptProposedAction();
  // Several files run one after another, once the drop itself is over.
  if (paths.files.size() > 1 && btnStart->isEnabled()) {
    std::vector<std::string> inputs;
    for (const QString& file : paths.files) inputs.push_back(Narrow(file));
    QTimer::singleShot(0, this, [this, inputs] { session_.StartEach(inputs); });
  }
}

namespace {

// Qt's own folder dialog takes only folders that exist; here a typed name of
// one not made yet is taken too, beside a folder that exists: the run makes it.
class FolderDialog : public QFileDialog {
 public:
  using QFileDialog::QFileDialog;
  void accept() override {
    if (NamesFolderToMake()) {
      QDialog::accept();
      return;
    }
    QFileDialog::accept();
  }
  // Qt's own dialog greys its Choose button for such a name, which only
  // Enter would then take: it stays pressable. Made before the name is typed in.
  void KeepNewFolderChoosable() {
    auto* name = findChild<QLineEdit*>("fileNameEdit");
    auto* buttons = findChild<QDialogButtonBox*>("buttonBox");
    QPushButton* choose = buttons != nullptr ? buttons->button(QDialogButtonBox::Open) : nullptr;
    if (name == nullptr || choose == nullptr) return;  // the desktop's own dialog
    const auto keep = [this, choose] {
      if (NamesFolderToMake()) choose->setEnabled(true);
    };
    connect(name, &QLineEdit::textChanged, this, keep);
    connect(this, &QFileDialog::directoryEntered, this, keep);
  }

 private:
  bool NamesFolderToMake() const {
    const QStringList chosen = selectedFiles();
    return chosen.size() == 1 && !QFileInfo::exists(chosen.front()) &&
           QFileInfo(chosen.front()).dir().exists();
  }
};

}  // namespace

bool TfmMain::BrowseFolder(const QString& title, const QString& start, const QString& name,
                           QString& path) {
  FolderDialog dialog(this, title);
  dialog.setObjectName("BrowseFolderDialog");
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.KeepNewFolderChoosable();
  if (!start.isEmpty()) dialog.setDirectory(start);
  if (!name.isEmpty()) dialog.selectFile(name);
  if (dialog.exec() != QDialog::Accepted) return false;
  const QStringList chosen = dialog.selectedFiles();
  path = chosen.isEmpty() ? QString() : QDir::toNativeSeparators(chosen.front());
  return true;
}

void TfmMain::btnBrowseInputClick() {
  // Opens where the input field points, on the file it names.
  const QFileInfo current(edInput->text());
  if (!edInput->text().isEmpty() && current.absoluteDir().exists()) {
    OpenDialog->setDirectory(current.absolutePath());
    OpenDialog->selectFile(current.fileName());
  }
  for (QLineEdit* field : OpenDialog->findChildren<QLineEdit*>()) {
    if (field->completer() != nullptr) dialogCompleters_.emplace_back(field, field->completer());
  }
  for (const auto& [field, completer] : dialogCompleters_) {
    if (field && completer) field->setCompleter(completer);
  }
  const int result = OpenDialog->exec();
  for (const auto& [field, completer] : dialogCompleters_) {
    if (field) field->setCompleter(nullptr);
    if (completer && completer->popup() != nullptr) completer->popup()->hide();
  }
  if (result != QDialog::Accepted) return;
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
  // Opens at the folder the run would write to, or as near to it as there is.
  const korvane::ui::PickerStart start =
      korvane::ui::OutputPickerStart(Narrow(edOut->text()), Narrow(edInput->text()));
  QString path;
  if (BrowseFolder(QString::fromStdString(korvane::ui::Tr(korvane::ui::kBrowseOutputTitle)),
                   Wide(start.folder), Wide(start.name), path)) {
    edOut->setText(path);
  }
}
