// Modal alerts, as a program asks a question that must be answered before it goes on: a message,
// an informative text, buttons in order, at most one of them destructive, and an optional
// checkbox. Toolkit-free, so that code which asks can be tested without a display; the helper's
// Qt form is QtAlerts.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace platform::ui {

struct Alert {
  std::string messageText;
  std::string informativeText;
  // Titles in the order shown, first to last.
  std::vector<std::string> buttons;
  // Indexes into buttons: the one Return presses, the one Escape presses (none: Escape does
  // nothing), the one marked as destructive.
  std::size_t defaultButton = 0;
  std::optional<std::size_t> escapeButton;
  std::optional<std::size_t> destructiveButton;
  // The title of a checkbox shown with the alert, initially off; absent: no checkbox.
  std::optional<std::string> checkbox;

  friend bool operator==(const Alert&, const Alert&) = default;
};

// How an alert was answered: the index into Alert::buttons of the button that closed it, and
// whether its checkbox was on (false when it had none).
struct AlertAnswer {
  std::size_t button = 0;
  bool checkboxOn = false;

  friend bool operator==(const AlertAnswer&, const AlertAnswer&) = default;
};

class Alerts {
 public:
  virtual ~Alerts() = default;

  // Shows the alert and blocks until it is answered.
  // REQUIRES: called on the main thread; the alert has at least one button and valid indexes.
  virtual AlertAnswer runModal(const Alert& alert) = 0;
};

}  // namespace platform::ui
