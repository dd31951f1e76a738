#include "Platform/UI/QtWorkspace.hpp"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QStringList>
#include <QUrl>

#include "Platform/Foundation/FileManager.hpp"
#include "Platform/UI/Trash.hpp"

namespace platform::ui {

namespace {

QString text(const std::filesystem::path& path) { return QString::fromStdString(path.string()); }

}  // namespace


void QtWorkspace::open(const std::string& url) {
  // The macOS settings panes have no counterpart here; the desktop would only complain.
  if (url.starts_with("x-apple.")) return;
  QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

std::optional<Workspace::Path> QtWorkspace::urlForApplication(std::string_view) {
  // Linux desktops keep no registry of applications by bundle identifier.
  return std::nullopt;
}

void QtWorkspace::openApplication(const Path&) {}

bool QtWorkspace::moveToTrash(const Path& item) {
  if (!mayMoveToTrash(item, FileManager::homeDirectory())) return false;
  // Qt's own move makes its trash in the working folder when the home trash cannot be made, and
  // then reports success; ours fails instead.
  return trashItem(item).has_value();
}

void QtWorkspace::activateFileViewerSelecting(const Path& item) {
  QDBusMessage call = QDBusMessage::createMethodCall(
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
      QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  // ShowItems takes a list of URLs and then a startup id, so both arguments are sent.
  call << QStringList{QUrl::fromLocalFile(text(item)).toString()} << QString();
  // Blocks the caller for at most 5000 ms. An error reply, as when no file manager answers in
  // time, falls through to opening the parent folder, where the item is not selected.
  const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block, 5000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(text(item.parent_path())));
}

}  // namespace platform::ui
