// One numbered step of the helper's window: a round badge (green with a checkmark when done,
// else the number on a faint circle) beside a column of the step's title and its content.
#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

class QLabel;
class QVBoxLayout;

namespace dayloom {

// The badge: 22 × 22, a filled circle and its text centred on it.
class StepBadge final : public QWidget {
 public:
  explicit StepBadge(QWidget* parent = nullptr);
  void setState(bool done, const QString& text);
  bool isDone() const { return done_; }
  const QString& text() const { return text_; }
  QSize sizeHint() const override { return {22, 22}; }

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  bool done_ = false;
  QString text_;
};

class Step final : public QWidget {
 public:
  // `name` prefixes the object names of its parts ("<name>.badge", "<name>.title"), by which
  // tests find them.
  Step(const QString& name, QWidget* parent = nullptr);

  void setDone(bool done, const QString& badge);
  void setTitle(const QString& title);
  // Adds a widget below the title, in order; the step owns it.
  void addContent(QWidget* content, Qt::Alignment alignment = {});

 private:
  StepBadge* badge_;
  QLabel* title_;
  QVBoxLayout* column_;
};

// The colours of the window: secondary text, the warning orange, the done green.
QColor secondaryColor(const QWidget& widget);
QColor warningColor();
QColor doneColor();

}  // namespace dayloom
