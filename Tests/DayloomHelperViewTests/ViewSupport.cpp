#include "ViewSupport.hpp"

#include <QDir>
#include <QEventLoop>
#include <QLayout>
#include <QPixmap>
#include <QTimer>

#include <set>

#include <gtest/gtest.h>

namespace dayloom::view_test {

void settle(QWidget& window) {
  // A change deep in the tree posts a layout request to its own widget, which then posts one to
  // its parent: a few rounds of the loop bring the window up to date.
  for (int round = 0; round < 10; ++round) {
    const QSize before = window.size();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    QCoreApplication::processEvents();
    if (round > 0 && window.size() == before) break;
  }
}

void screenshot(QWidget& widget, const std::string& name) {
  settle(widget);
  const QString folder = QStringLiteral(DAYLOOM_SCREENSHOTS_DIR);
  QDir().mkpath(folder);
  const QImage image = widget.grab().toImage();
  ASSERT_FALSE(image.isNull()) << name;
  const QString file = folder + QLatin1Char('/') + QString::fromStdString(name) + QStringLiteral(".png");
  EXPECT_TRUE(image.save(file)) << file.toStdString();
  // A drawn window holds text, a background and more: many colours, never one.
  std::set<QRgb> colours;
  for (int y = 0; y < image.height(); y += 2) {
    for (int x = 0; x < image.width(); x += 2) colours.insert(image.pixel(x, y));
  }
  EXPECT_GT(colours.size(), 16u) << name << " looks blank";
}

void expectNothingCut(const QWidget& window) {
  for (const QLabel* label : window.findChildren<QLabel*>()) {
    if (!label->isVisibleTo(&window) || label->text().isEmpty() || !label->wordWrap()) continue;
    EXPECT_GE(label->height(), label->heightForWidth(label->width()))
        << label->objectName().toStdString() << " is cut: " << label->text().toStdString();
  }
}

void processUntil(const std::function<bool()>& done) {
  // The loop sleeps until an event comes; a ticking timer also wakes it for conditions that other
  // threads change without posting anything.
  QTimer tick;
  tick.start(10);
  while (!done()) QCoreApplication::processEvents(QEventLoop::AllEvents | QEventLoop::WaitForMoreEvents);
}

}  // namespace dayloom::view_test
