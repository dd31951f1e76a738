// Reading the helper's window as a user would, from its widget tree: texts, what is shown, what
// is enabled, and a screenshot of it in the build folder's screenshots/ that is checked not blank.
#pragma once

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>

#include <functional>
#include <string>

namespace dayloom::view_test {

// The child of that name, which must exist.
template <typename T = QWidget>
T& child(const QWidget& root, const char* name) {
  T* found = root.findChild<T*>(QString::fromLatin1(name));
  if (found == nullptr) throw std::runtime_error(std::string("no widget named ") + name);
  return *found;
}

inline std::string text(const QWidget& root, const char* name) { return child<QLabel>(root, name).text().toStdString(); }
inline bool shown(const QWidget& root, const char* name) { return child(root, name).isVisibleTo(&root); }

// Lays out pending changes and paints, so that sizes and pixels are current.
void settle(QWidget& window);
// Saves the widget as screenshots/<name>.png and fails the test when the picture is blank.
void screenshot(QWidget& widget, const std::string& name);
// Fails the test for every shown label that is cut (shorter than its text needs at its width).
void expectNothingCut(const QWidget& window);
// Runs the Qt event loop until `done` holds.
void processUntil(const std::function<bool()>& done);

}  // namespace dayloom::view_test
