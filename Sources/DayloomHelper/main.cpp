// The helper's entry point: the helper's own identity in the environment, the application and
// its one window, the model (made once, never destroyed, as its tasks refer to it), refreshes
// when the window comes on screen and when the application becomes active, and one way out for
// closing the window, the quit command, SIGINT and SIGTERM.
#include <fcntl.h>
#include <unistd.h>

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <functional>
#include <memory>
#include <string>

#include "DayloomHelper/HelperBundle.hpp"
#include "DayloomHelper/HelperModel.hpp"
#include "DayloomHelper/HelperServices.hpp"
#include "DayloomHelper/HelperView.hpp"
#include "Platform/Foundation/Environment.hpp"
#include "Platform/Foundation/NoDestructor.hpp"
#include "Platform/UI/QtAlerts.hpp"
#include "Platform/UI/QtMainThread.hpp"
#include "Platform/UI/QtWorkspace.hpp"

namespace {

// The write end of the self-pipe: a termination signal becomes a byte that the event loop reads,
// so that the quit runs on the main thread like any other. Set once before the handlers.
int signalPipeWriteEnd = -1;

extern "C" void onTerminationSignal(int) {
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t written = ::write(signalPipeWriteEnd, &byte, 1);
  errno = saved;
}

// Routes SIGINT and SIGTERM into the event loop; the notifier calls `quit` there. Without a pipe
// the signals keep their default action, which ends the process all the same.
void routeTerminationSignals(QObject* owner, std::function<void()> quit) {
  int ends[2];
  if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0) return;
  signalPipeWriteEnd = ends[1];
  auto* notifier = new QSocketNotifier(ends[0], QSocketNotifier::Read, owner);  // owned by `owner`
  QObject::connect(notifier, &QSocketNotifier::activated, owner, [quit = std::move(quit)] { quit(); });
  struct sigaction action{};
  action.sa_handler = onTerminationSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &action, nullptr);
  ::sigaction(SIGTERM, &action, nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  platform::Environment environment = platform::Environment::real();
  environment.bundleIdentifier = std::string(dayloom::HelperBundle::identifier);
  environment.defaultsDomain = std::string(dayloom::HelperBundle::identifier);
  platform::ScopedEnvironment helperEnvironment(std::move(environment));

  QApplication application(argc, argv);
  QApplication::setApplicationName(QStringLiteral("DayloomHelper"));
  QApplication::setApplicationDisplayName(QStringLiteral("Dayloom Time Machine Helper"));
  QApplication::setDesktopFileName(QString::fromLatin1(dayloom::HelperBundle::identifier.data(),
                                                       static_cast<qsizetype>(dayloom::HelperBundle::identifier.size())));
  QApplication::setQuitOnLastWindowClosed(false);
  if (const auto executable = dayloom::HelperBundle::runningExecutable()) {
    const auto icon = executable->parent_path() / dayloom::HelperBundle::iconName;
    QApplication::setWindowIcon(QIcon(QString::fromStdString(icon.string())));
  }

  auto mainThread = std::make_shared<platform::ui::QtMainThread>();
  auto alerts = std::make_shared<platform::ui::QtAlerts>();
  auto workspace = std::make_shared<platform::ui::QtWorkspace>();
  static platform::NoDestructor<dayloom::HelperModel> model(
      dayloom::HelperServices::real(mainThread, alerts, workspace, [] { QApplication::closeAllWindows(); }));

  dayloom::HelperView view(*model, *workspace);
  alerts->setParent(&view);
  routeTerminationSignals(&application, [] { model->quit(); });
  QObject::connect(&application, &QGuiApplication::applicationStateChanged, &view, [](Qt::ApplicationState state) {
    if (state == Qt::ApplicationActive) model->refresh();
  });
  view.show();
  application.exec();
  // The loop only ends through the quit path, which ends the process; should it end otherwise,
  // leave the same way.
  model->quit();
  return 0;
}
