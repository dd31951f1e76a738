#include "Platform/UI/QtAlerts.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <vector>

namespace platform::ui {

QString buttonTitle(const std::string& title) {
  return QString::fromStdString(title).replace(QLatin1Char('&'), QLatin1String("&&"));
}

AlertAnswer QtAlerts::runModal(const Alert& alert) {
  QMessageBox box(parent_);
  box.setWindowTitle(QApplication::applicationDisplayName());
  box.setIconPixmap(QApplication::windowIcon().pixmap(64, 64));
  box.setText(QString::fromStdString(alert.messageText));
  box.setInformativeText(QString::fromStdString(alert.informativeText));
  // Both texts are plain: a description such as "<b>" shows as written. The box applies the format
  // only to its main label; its informative label is found by the name Qt gives it.
  box.setTextFormat(Qt::PlainText);
  if (auto* informative = box.findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
    informative->setTextFormat(Qt::PlainText);
  }

  std::vector<QPushButton*> buttons;
  for (std::size_t i = 0; i < alert.buttons.size(); ++i) {
    QPushButton* button = box.addButton(buttonTitle(alert.buttons[i]), QMessageBox::ActionRole);
    if (alert.destructiveButton == i) button->setStyleSheet(QStringLiteral("color: #c62828;"));
    buttons.push_back(button);
  }
  if (alert.defaultButton < buttons.size()) box.setDefaultButton(buttons[alert.defaultButton]);
  if (alert.escapeButton && *alert.escapeButton < buttons.size()) box.setEscapeButton(buttons[*alert.escapeButton]);

  QCheckBox* checkbox = nullptr;
  if (alert.checkbox) {
    checkbox = new QCheckBox(buttonTitle(*alert.checkbox), &box);  // owned by the box
    checkbox->setChecked(false);
    box.setCheckBox(checkbox);
  }

  box.exec();
  AlertAnswer answer;
  answer.button = alert.escapeButton.value_or(alert.defaultButton);
  for (std::size_t i = 0; i < buttons.size(); ++i) {
    if (box.clickedButton() == buttons[i]) answer.button = i;
  }
  answer.checkboxOn = checkbox != nullptr && checkbox->isChecked();
  return answer;
}

}  // namespace platform::ui
