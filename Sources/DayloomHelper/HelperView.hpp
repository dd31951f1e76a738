// The helper's one window: the header, the three steps, a divider and the footer, laid out from
// the HelperScreen of the model's fields and laid out again whenever one of them changes. Its
// buttons call the model; only the Full Disk Access button acts by itself, through the desktop.
// The window is sized to its content and cannot be resized; its texts are plain and wrap, never
// cut. Closing it is the helper's quit.
#pragma once

#include <QWidget>

#include "DayloomHelper/HelperModel.hpp"
#include "DayloomHelper/HelperScreen.hpp"
#include "Platform/UI/Workspace.hpp"

class QLabel;
class QProgressBar;
class QPushButton;
class QVBoxLayout;

namespace dayloom {

class Step;

class HelperView final : public QWidget {
 public:
  // Observes the model from now on. REQUIRES: the model outlives the view and changes no more once
  // the view is gone (in the helper both live to the end of the process).
  HelperView(HelperModel& model, platform::ui::Workspace& workspace, QWidget* parent = nullptr);

  // Shows this screen; called with the model's screen after every change.
  void apply(const HelperScreen& screen);

 protected:
  // The first time the window comes on screen, the model refreshes.
  void showEvent(QShowEvent* event) override;
  void closeEvent(QCloseEvent* event) override;

 private:
  void pressDefaultButton();
  void setNotes(const std::vector<std::string>& notes);

  HelperModel& model_;
  bool shown_ = false;
  Step* steps_[3] = {};
  QLabel* openGuidance_ = nullptr;
  QLabel* accessGuidance_ = nullptr;
  QPushButton* accessButton_ = nullptr;
  QWidget* scanning_ = nullptr;
  QLabel* scanningText_ = nullptr;
  QWidget* importing_ = nullptr;
  QLabel* importingLabel_ = nullptr;
  QProgressBar* importingBar_ = nullptr;
  QLabel* importingCurrent_ = nullptr;
  QWidget* result_ = nullptr;
  QLabel* headline_ = nullptr;
  QLabel* failure_ = nullptr;
  QLabel* resultText_ = nullptr;
  QWidget* notes_ = nullptr;
  QVBoxLayout* notesLayout_ = nullptr;
  QPushButton* importButton_ = nullptr;
  QPushButton* openButton_ = nullptr;
  QPushButton* removeButton_ = nullptr;
};

}  // namespace dayloom
