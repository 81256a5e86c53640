#include "gui/desktop_open.hpp"

#include <exception>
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

namespace {

// The path as the process module takes it (UTF-8), never read as an option.
std::string argument_of(const std::filesystem::path& target)
{
    const std::u8string bytes = target.u8string();
    std::string text(bytes.begin(), bytes.end());
    if (!text.empty() && text.front() == '-') {
        text.insert(0, "./");
    }
    return text;
}

}  // namespace

std::vector<std::string> open_command(config::Os os, OpenKind kind, const std::filesystem::path& target)
{
    switch (os) {
    case config::Os::MacOs:
        return {"open", argument_of(target)};
    case config::Os::Windows:
        if (kind == OpenKind::File) {
            return {};
        }
        return {"explorer", argument_of(target)};
    case config::Os::Linux:
        break;
    }
    return {"xdg-open", argument_of(target)};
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
    try {
        std::thread([running = std::move(child).value(), program = argv.front(), what = target.string()]() mutable {
            // xdg-open says "no program for this kind of file" only by its exit status.
            // (explorer ends with 1 even when it opened the folder).
            auto ended = running->wait();
            if (ended && ended.value() != 0 && config::current_os() != config::Os::Windows) {
                logging::get_logger("desktop_open")
                    ->warn("Could not open {}: {} ended with status {}", what, program, ended.value());
            }
        }).detach();
    } catch (const std::exception& e) {
        log->warn("Cannot open {}: {}", target.string(), e.what());
        return false;
    }
    return true;
}

}  // namespace orvella::gui
