#include "gui/desktop_open.hpp"

#include <memory>
#include <thread>
#include <utility>

#include <QDesktopServices>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include "core/platform/process.hpp"
#include "core/services/logging.hpp"

namespace orvella::gui {

std::vector<std::string> open_command(config::Os os, OpenKind kind, const std::filesystem::path& target)
{
    switch (os) {
    case config::Os::MacOs:
        return {"open", target.string()};
    case config::Os::Windows:
        if (kind == OpenKind::File) {
            return {};
        }
        return {"explorer", target.string()};
    case config::Os::Linux:
        break;
    }
    return {"xdg-open", target.string()};
}

bool open_on_desktop(OpenKind kind, const std::filesystem::path& target)
{
    const auto log = logging::get_logger("desktop_open");
    std::vector<std::string> argv = open_command(config::current_os(), kind, target);
    if (argv.empty()) {
        return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdU16String(target.u16string())));
    }
    // The process module takes a path, not a name to look up.
    const QString program = QStandardPaths::findExecutable(QString::fromStdString(argv.front()));
    if (program.isEmpty()) {
        log->warn("Cannot open {}: {} was not found", target.string(), argv.front());
        return false;
    }
    argv.front() = program.toStdString();
    auto child = process::Child::spawn(argv, process::Output::Discard);
    if (!child) {
        log->warn("Cannot open {}: {}", target.string(), child.error().message);
        return false;
    }
    // Dropping a running child would kill it: a small thread keeps it until
    // it exits, so the caller does not wait.
    std::thread([running = std::move(child).value()]() mutable { (void)running->wait(); }).detach();
    return true;
}

}  // namespace orvella::gui
