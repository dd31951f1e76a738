/*
 * Builds the helper's window once and afterwards only rewrites it. The constructor makes the whole
 * widget tree, including the parts that do not fit the first state, then registers with the model
 * and applies the first screen. From then on a change in the model leads through helperScreen() to
 * apply(), which sets texts, visibility and bar values. Clicks go the other way, into the model.
 * Widgets are not swapped or deleted between screens; one that does not fit the current state is
 * hidden and keeps its old text.
 */
#include "DayloomHelper/HelperView.hpp"

#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeySequence>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QVBoxLayout>

#include "DayloomHelper/Step.hpp"
#include "Platform/UI/QtAlerts.hpp"

namespace dayloom {

namespace {

QString qt(const std::string& text) { return QString::fromStdString(text); }

// Widgets are owned by their Qt parents, the toolkit's own form of single ownership.

// A plain-text label that wraps and is never cut.
QLabel* label(QWidget* parent, const QString& name, std::optional<QColor> color = std::nullopt) {
  // Plain text keeps Qt from reading markup into a message. The colour goes into a copy of the
  // palette, so that it changes this label's text and no other role.
  auto* text = new QLabel(parent);
  text->setObjectName(name);
  text->setTextFormat(Qt::PlainText);
  text->setWordWrap(true);
  text->setTextInteractionFlags(Qt::TextSelectableByMouse);
  if (color) {
    QPalette palette = text->palette();
    palette.setColor(QPalette::WindowText, *color);
    text->setPalette(palette);
  }
  return text;
}

QPushButton* button(QWidget* parent, const QString& name) {
  auto* b = new QPushButton(parent);
  b->setObjectName(name);
  b->setAutoDefault(false);
  return b;
}

// Scales the font the widget has at the time of the call, so a second call would multiply again.
// The font must be sized in points: for one sized in pixels, pointSizeF() gives -1.
void setFontScale(QWidget* widget, double scale, bool bold) {
  QFont font = widget->font();
  font.setPointSizeF(font.pointSizeF() * scale);
  font.setBold(bold);
  widget->setFont(font);
}

// A widget with a layout of its own and no margins.
template <typename Layout>
std::pair<QWidget*, Layout*> box(QWidget* parent, const QString& name, int spacing) {
  // The parent may be null if Step::addContent() takes the box over later. The layout belongs to
  // the widget, so the pair hands out two plain pointers and no ownership.
  auto* widget = new QWidget(parent);
  widget->setObjectName(name);
  auto* layout = new Layout(widget);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(spacing);
  return {widget, layout};
}

// Without a value the label is hidden and gives up its place in the layout. An empty string still
// counts as a value and would leave a blank line, so apply() turns texts that may be empty into
// nullopt first.
void setText(QLabel* label, const std::optional<std::string>& text) {
  label->setVisible(text.has_value());
  if (text) label->setText(qt(*text));
}

void setButton(QPushButton* button, const std::optional<std::string>& title) {
  button->setVisible(title.has_value());
  if (title) button->setText(platform::ui::buttonTitle(*title));
}

}  // namespace

// Every widget must exist and have its parent before the first apply() at the end, which writes to
// them without null checks.
HelperView::HelperView(HelperModel& model, platform::ui::Workspace& workspace, QWidget* parent)
    : QWidget(parent), model_(model) {
  setObjectName(QStringLiteral("helper"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 24, 24, 24);
  column->setSpacing(18);
  // 520 wide with the padding; the window takes the height of its content, and the user can't
  // resize it.
  column->addStrut(520 - 2 * 24);
  // The layout holds the window at its size hint, so the window also shrinks or grows when apply()
  // hides or shows a part.
  column->setSizeConstraint(QLayout::SetFixedSize);
  const QColor secondary = secondaryColor(*this);

  // Header: the icon beside the title and the subtitle.
  auto [header, headerRow] = box<QHBoxLayout>(this, QStringLiteral("header"), 14);
  auto* icon = new QLabel(header);
  icon->setObjectName(QStringLiteral("icon"));
  icon->setFixedSize(64, 64);
  // Read once, so the application's icon must be set before the view is made, as main does.
  icon->setPixmap(QApplication::windowIcon().pixmap(64, 64));
  icon->setScaledContents(true);
  headerRow->addWidget(icon, 0, Qt::AlignVCenter);
  auto [titles, titleColumn] = box<QVBoxLayout>(header, QStringLiteral("titles"), 4);
  QLabel* title = label(titles, QStringLiteral("title"));
  setFontScale(title, 1.35, true);
  titleColumn->addWidget(title);
  titleColumn->addWidget(label(titles, QStringLiteral("subtitle"), secondary));
  headerRow->addWidget(titles, 1, Qt::AlignVCenter);
  column->addWidget(header);

  for (int i = 0; i < 3; ++i) {
    // Object names count from 1 and the array from 0: steps_[0] is "step1". apply() pairs
    // steps_[i] with screen.steps[i] by the same index.
    steps_[i] = new Step(QStringLiteral("step%1").arg(i + 1), this);
    column->addWidget(steps_[i]);
  }

  // Step 1: the guidance while the main application was never opened.
  openGuidance_ = label(nullptr, QStringLiteral("step1.guidance"), secondary);
  // Content is made without a parent and taken over here. It must not be shown earlier, since a
  // widget without a parent is a window of its own.
  steps_[0]->addContent(openGuidance_);

  // Step 2: the guidance and the way to System Settings while Full Disk Access is missing.
  accessGuidance_ = label(nullptr, QStringLiteral("step2.guidance"), secondary);
  steps_[1]->addContent(accessGuidance_);
  accessButton_ = button(nullptr, QStringLiteral("step2.button"));
  steps_[1]->addContent(accessButton_, Qt::AlignLeft);
  // The workspace is captured by reference and not owned, so it must outlive the view.
  connect(accessButton_, &QPushButton::clicked, this, [&workspace] { workspace.open(kFullDiskAccessSettingsURL); });

  // Step 3, scanning: a small busy indicator beside the text.
  auto [scanning, scanningRow] = box<QHBoxLayout>(nullptr, QStringLiteral("scanning"), 8);
  scanning_ = scanning;
  auto* spinner = new QProgressBar(scanning_);
  spinner->setObjectName(QStringLiteral("scanning.indicator"));
  // An empty range makes the bar a busy indicator with no progress value.
  spinner->setRange(0, 0);
  spinner->setTextVisible(false);
  spinner->setFixedSize(48, 10);
  scanningRow->addWidget(spinner, 0, Qt::AlignVCenter);
  scanningText_ = label(scanning_, QStringLiteral("scanning.text"));
  scanningRow->addWidget(scanningText_, 1, Qt::AlignVCenter);
  steps_[2]->addContent(scanning_);

  // Step 3, importing: the label, the bar, and the date of the backup being copied.
  auto [importing, importingColumn] = box<QVBoxLayout>(nullptr, QStringLiteral("importing"), 4);
  importing_ = importing;
  importingLabel_ = label(importing_, QStringLiteral("importing.label"));
  importingColumn->addWidget(importingLabel_);
  importingBar_ = new QProgressBar(importing_);
  importingBar_->setObjectName(QStringLiteral("importing.bar"));
  importingBar_->setTextVisible(false);
  importingColumn->addWidget(importingBar_);
  importingCurrent_ = label(importing_, QStringLiteral("importing.current"), secondary);
  importingColumn->addWidget(importingCurrent_);
  steps_[2]->addContent(importing_);

  // Step 3, idle or finished: the result, the summary, the notes and the buttons.
  auto [result, resultColumn] = box<QVBoxLayout>(nullptr, QStringLiteral("result"), 8);
  result_ = result;
  headline_ = label(result_, QStringLiteral("result.headline"));
  // A scale of 1.0 keeps the size and changes only the weight.
  setFontScale(headline_, 1.0, true);
  resultColumn->addWidget(headline_);
  failure_ = label(result_, QStringLiteral("result.failure"), warningColor());
  resultColumn->addWidget(failure_);
  resultText_ = label(result_, QStringLiteral("result.text"), secondary);
  resultColumn->addWidget(resultText_);
  auto [notes, notesLayout] = box<QVBoxLayout>(result_, QStringLiteral("result.notes"), 4);
  notes_ = notes;
  notesLayout_ = notesLayout;
  resultColumn->addWidget(notes_);
  auto [buttons, buttonRow] = box<QHBoxLayout>(result_, QStringLiteral("result.buttons"), 6);
  importButton_ = button(buttons, QStringLiteral("importButton"));
  importButton_->setDefault(true);
  connect(importButton_, &QPushButton::clicked, this, [this] { model_.importAll(); });
  buttonRow->addWidget(importButton_);
  openButton_ = button(buttons, QStringLiteral("openButton"));
  connect(openButton_, &QPushButton::clicked, this, [this] { model_.openDayloom(); });
  buttonRow->addWidget(openButton_);
  // The stretch keeps the buttons at the left, also when one of them is hidden.
  buttonRow->addStretch(1);
  resultColumn->addWidget(buttons);
  steps_[2]->addContent(result_);

  // Divider, with 4 points of space above it.
  column->addSpacing(4 - column->spacing());
  auto* divider = new QFrame(this);
  divider->setObjectName(QStringLiteral("divider"));
  divider->setFrameShape(QFrame::HLine);
  divider->setFrameShadow(QFrame::Sunken);
  column->addWidget(divider);

  // Footer: the promise and the small removal button.
  auto [footer, footerRow] = box<QHBoxLayout>(this, QStringLiteral("footerRow"), 12);
  QLabel* footnote = label(footer, QStringLiteral("footer"), secondary);
  setFontScale(footnote, 0.85, false);
  footerRow->addWidget(footnote, 1, Qt::AlignTop);
  removeButton_ = button(footer, QStringLiteral("removeButton"));
  setFontScale(removeButton_, 0.85, false);
  connect(removeButton_, &QPushButton::clicked, this, [this] { model_.confirmRemove(); });
  footerRow->addWidget(removeButton_, 0, Qt::AlignTop);
  column->addWidget(footer);

  // Return presses "Import Backups" while it is shown; the quit command is the window's close.
  for (const QKeySequence& key : {QKeySequence(Qt::Key_Return), QKeySequence(Qt::Key_Enter)}) {
    // Qt reports the main Return key and the keypad's Enter as different keys, hence two shortcuts
    // with one action.
    connect(new QShortcut(key, this), &QShortcut::activated, this, [this] { pressDefaultButton(); });
  }
  connect(new QShortcut(QKeySequence::Quit, this), &QShortcut::activated, this, [this] { model_.quit(); });

  // Registering does not fill the window by itself as far as this code relies on it, so the
  // current state is applied once by hand right after.
  model_.onChange([this] { apply(helperScreen(model_.state())); });
  apply(helperScreen(model_.state()));
}

// Writes the complete screen each time, whatever changed. The title, subtitle, footer and button
// row have no field and are found by object name, so a name changed in the constructor must change
// here too, or findChild() returns null.
void HelperView::apply(const HelperScreen& screen) {
  setWindowTitle(qt(screen.windowTitle));
  findChild<QLabel*>(QStringLiteral("title"))->setText(qt(screen.title));
  findChild<QLabel*>(QStringLiteral("subtitle"))->setText(qt(screen.subtitle));
  for (std::size_t i = 0; i < 3; ++i) {
    steps_[i]->setDone(screen.steps[i].done, qt(screen.steps[i].badge));
    steps_[i]->setTitle(qt(screen.steps[i].title));
  }
  setText(openGuidance_, screen.steps[0].guidance);
  setText(accessGuidance_, screen.steps[1].guidance);
  setButton(accessButton_, screen.steps[1].button);

  // At most one of the three pointers is set, and with no import section all are null, which hides
  // all three boxes. They point into `screen` and hold only during this call.
  const auto* scanning = screen.importSection ? std::get_if<ScanningSection>(&*screen.importSection) : nullptr;
  const auto* importing = screen.importSection ? std::get_if<ImportingSection>(&*screen.importSection) : nullptr;
  const auto* result = screen.importSection ? std::get_if<ResultSection>(&*screen.importSection) : nullptr;
  scanning_->setVisible(scanning != nullptr);
  if (scanning) scanningText_->setText(qt(scanning->text));
  importing_->setVisible(importing != nullptr);
  if (importing) {
    importingLabel_->setText(qt(importing->label));
    // The range must come before the value, because the bar ignores a value outside its range:
    // after a run of 3, a value of 5 out of 10 would be dropped if it were set first. A maximum of
    // 0 would show the busy form.
    importingBar_->setRange(0, importing->maximum);
    importingBar_->setValue(importing->value);
    setText(importingCurrent_, importing->current.empty() ? std::nullopt : std::optional(importing->current));
  }
  result_->setVisible(result != nullptr);
  if (result) {
    setText(headline_, result->headline);
    setText(failure_, result->failure);
    setText(resultText_, result->text.empty() ? std::nullopt : std::optional(result->text));
    setNotes(result->notes);
    setButton(importButton_, result->importButton);
    setButton(openButton_, result->openButton);
    // With neither button present the row itself is hidden, so that the column keeps no spacing
    // for an empty row.
    result_->findChild<QWidget*>(QStringLiteral("result.buttons"))
        ->setVisible(result->importButton.has_value() || result->openButton.has_value());
  }

  findChild<QLabel*>(QStringLiteral("footer"))->setText(qt(screen.footer));
  removeButton_->setText(platform::ui::buttonTitle(screen.removeButton));
  removeButton_->setEnabled(screen.removeEnabled);
}

// Labels are reused by position, in the order they were made. Three notes, then one, then two: the
// first call makes three labels, the second hides the last two, and the third shows the second
// label again with new text.
void HelperView::setNotes(const std::vector<std::string>& notes) {
  // One label per note, made when first needed and hidden when not.
  QList<QLabel*> lines = notes_->findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
  while (static_cast<std::size_t>(lines.size()) < notes.size()) {
    lines.push_back(label(notes_, QStringLiteral("note"), warningColor()));
    notesLayout_->addWidget(lines.back());
  }
  for (qsizetype i = 0; i < lines.size(); ++i) {
    const bool used = static_cast<std::size_t>(i) < notes.size();
    // A label added to a window already on screen stays hidden until it is shown explicitly, so
    // this call is needed for new labels as well as for reused ones.
    lines[i]->setVisible(used);
    if (used) lines[i]->setText(qt(notes[static_cast<std::size_t>(i)]));
  }
  notes_->setVisible(!notes.empty());
}

// isVisibleTo() also looks at the boxes around the button. During an import the button may still
// be marked visible from the last result, but its box is hidden, so Return does nothing.
void HelperView::pressDefaultButton() {
  if (importButton_->isVisibleTo(this) && importButton_->isEnabled()) importButton_->click();
}

void HelperView::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // Show events can come again, for instance after the window was minimised; the flag is set
  // before refresh() so that only the first one gets through.
  if (shown_) return;
  shown_ = true;
  model_.refresh();
}

// Accepting only closes the window. main turns off quitting on the last closed window, so the
// model's quit() has to follow.
void HelperView::closeEvent(QCloseEvent* event) {
  event->accept();
  model_.quit();
}

}  // namespace dayloom
