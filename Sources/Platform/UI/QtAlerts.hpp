// Alerts as Qt message boxes: the buttons in the alert's order (all of one role, so that Qt's
// platform layout cannot reorder them), the destructive one drawn in red, the checkbox below the
// texts, every text plain. The answer names the button by its index in the alert, whatever Qt's
// own roles or codes would say.
#pragma once

#include <QString>

#include "Platform/UI/Alerts.hpp"

class QWidget;

namespace platform::ui {

class QtAlerts final : public Alerts {
 public:
  // The alerts are modal to `parent` (the application when null).
  explicit QtAlerts(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }

  AlertAnswer runModal(const Alert& alert) override;

 private:
  QWidget* parent_;
};

// A title for a button or checkbox: "&" doubled, so that Qt shows it instead of taking it for a
// shortcut marker.
QString buttonTitle(const std::string& title);

}  // namespace platform::ui
