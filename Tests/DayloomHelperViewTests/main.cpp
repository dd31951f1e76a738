// The view tests run inside one Qt application on the offscreen platform, with fonts of their
// own, so that they need no display; the test thread is the Qt main thread.
#include <QApplication>
#include <QIcon>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  qputenv("QT_QPA_PLATFORM", "offscreen");
  ::testing::InitGoogleTest(&argc, argv);
  QApplication application(argc, argv);
  QApplication::setApplicationDisplayName(QStringLiteral("Dayloom Time Machine Helper"));
  QApplication::setWindowIcon(QIcon(QStringLiteral(DAYLOOM_HELPER_ICON)));
  return RUN_ALL_TESTS();
}
