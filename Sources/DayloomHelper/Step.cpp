/*
 * Draws the badge by hand and lays out a step as a row: the badge at the top left, and a column
 * that starts with the title and grows through addContent(). Step passes its done state on to
 * StepBadge, which stores it and repaints later from the event loop.
 */
#include "DayloomHelper/Step.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

namespace dayloom {

// Derived from the widget's own text colour, so it suits light and dark palettes alike.
QColor secondaryColor(const QWidget& widget) {
  QColor color = widget.palette().color(QPalette::WindowText);
  color.setAlphaF(0.6f);
  return color;
}

QColor warningColor() { return QColor(0xE0, 0x7A, 0x00); }

QColor doneColor() { return QColor(0x34, 0xC7, 0x59); }

// Widgets below are owned by their Qt parents, the toolkit's own form of single ownership.

StepBadge::StepBadge(QWidget* parent) : QWidget(parent) { setFixedSize(22, 22); }

void StepBadge::setState(bool done, const QString& text) {
  done_ = done;
  text_ = text;
  // Only schedules a repaint; several changes in a row may end in one paintEvent().
  update();
}

void StepBadge::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(Qt::NoPen);
  QColor fill = done_ ? doneColor() : secondaryColor(*this);
  // Replaces the 0.6 opacity of secondaryColor() and does not multiply it.
  if (!done_) fill.setAlphaF(0.25f);
  painter.setBrush(fill);
  painter.drawEllipse(rect());
  QFont font = this->font();
  font.setBold(true);
  font.setPointSizeF(done_ ? 11 : 12);
  painter.setFont(font);
  painter.setPen(done_ ? QColor(Qt::white) : palette().color(QPalette::WindowText));
  painter.drawText(rect(), Qt::AlignCenter, text_);
}

Step::Step(const QString& name, QWidget* parent) : QWidget(parent) {
  setObjectName(name);
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  badge_ = new StepBadge(this);
  badge_->setObjectName(name + QStringLiteral(".badge"));
  row->addWidget(badge_, 0, Qt::AlignTop);
  column_ = new QVBoxLayout;
  column_->setSpacing(6);
  row->addLayout(column_, 1);
  title_ = new QLabel(this);
  title_->setObjectName(name + QStringLiteral(".title"));
  title_->setTextFormat(Qt::PlainText);
  title_->setWordWrap(true);
  QFont headline = title_->font();
  headline.setBold(true);
  title_->setFont(headline);
  column_->addWidget(title_);
}

void Step::setDone(bool done, const QString& badge) { badge_->setState(done, badge); }

void Step::setTitle(const QString& title) { title_->setText(title); }

// The default alignment lets the content fill the column's width; Qt::AlignLeft keeps it at its
// own width.
void Step::addContent(QWidget* content, Qt::Alignment alignment) {
  content->setParent(this);
  column_->addWidget(content, 0, alignment);
}

}  // namespace dayloom
