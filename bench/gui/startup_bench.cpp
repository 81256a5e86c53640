// Start-up cost of the application against a bare Qt window program built in
// the same run: time from process start to the first painted splash frame,
// against a window that draws one line of text (target: at most 1.5 times).
// Resident memory of the idle main window is printed for information. Every
// sample is a fresh process; the programs take turns so that all see the
// same machine.
//
//   bench_startup_bench             runs the comparison and prints the table
//   bench_startup_bench app-start   (child) prints "painted" after the first splash frame
//   bench_startup_bench app-idle    (child) prints "rss <kB>" once the main view idles
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>
#include <QEvent>
#include <QTimer>

#include "baseline/resident_memory.hpp"
#include "core/app_services.hpp"
#include "gui/app_window.hpp"
#include "gui/screens/splash.hpp"
#include "gui/theme.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int ROUNDS = 7;
constexpr double TARGET_RATIO = 1.5;

// Reports the first paint of the splash once that frame has been handed on.
class FirstPaint final : public QObject {
public:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        if (event->type() == QEvent::Paint && !seen_) {
            seen_ = true;
            QTimer::singleShot(0, this, [] {
                std::printf("painted\n");
                std::fflush(stdout);
                std::_Exit(0);
            });
        }
        return QObject::eventFilter(watched, event);
    }

private:
    bool seen_ = false;
};

// The application's own start-up, as run() does it, with a probe on the splash.
int run_app_child(int argc, char** argv, bool idle)
{
    QApplication application(argc, argv);
    orvella::gui::apply_theme(application);
    orvella::gui::App window([](const std::filesystem::path& data_dir) {
        orvella::AppServicesOptions options;
        options.data_dir = data_dir;
        return orvella::build_app_services(std::move(options));
    });
    if (auto started = window.start(); !started) {
        std::fprintf(stderr, "start-up failed: %s\n", started.error().message.c_str());
        return 1;
    }
    FirstPaint probe;
    if (!idle) {
        window.splash()->installEventFilter(&probe);
    }
    window.show();
    if (idle) {
        auto* poll = new QTimer(&window);
        QObject::connect(poll, &QTimer::timeout, &window, [&window, poll] {
            if (!window.main_view_built()) {
                return;
            }
            poll->stop();
            QTimer::singleShot(1000, &window, [] {
                std::printf("rss %ld\n", bench::resident_kb());
                std::fflush(stdout);
                std::_Exit(0);
            });
        });
        poll->start(20);
    }
    return QApplication::exec();
}

struct Sample {
    double millis = 0;
    std::string line;
};

// Starts a program, waits for its one line of output and for its end.
std::optional<Sample> sample(const std::vector<std::string>& argv)
{
    int pipe_fds[2];
    if (::pipe(pipe_fds) != 0) {
        return std::nullopt;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipe_fds[0]);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> args;
    for (const auto& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);

    const auto started = Clock::now();
    pid_t pid = 0;
    const int spawned = posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (spawned != 0) {
        ::close(pipe_fds[0]);
        return std::nullopt;
    }

    Sample result;
    char buffer[256];
    pollfd watch{pipe_fds[0], POLLIN, 0};
    while (result.line.find('\n') == std::string::npos && ::poll(&watch, 1, 30000) > 0) {
        const ssize_t got = ::read(pipe_fds[0], buffer, sizeof buffer);
        if (got <= 0) {
            break;
        }
        result.line.append(buffer, static_cast<std::size_t>(got));
    }
    result.millis = std::chrono::duration<double, std::milli>(Clock::now() - started).count();
    ::close(pipe_fds[0]);
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (result.line.find('\n') == std::string::npos) {
        return std::nullopt;
    }
    return result;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values.empty() ? 0.0 : values[values.size() / 2];
}

long rss_of(const Sample& s)
{
    return s.line.rfind("rss ", 0) == 0 ? std::stol(s.line.substr(4)) : -1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && (std::strcmp(argv[1], "app-start") == 0 || std::strcmp(argv[1], "app-idle") == 0)) {
        return run_app_child(argc, argv, std::strcmp(argv[1], "app-idle") == 0);
    }

    // Both programs draw on the same platform; without a display, off-screen.
    if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
        ::setenv("QT_QPA_PLATFORM", "offscreen", 0);
    }
    // The application gets a fresh data folder and a backend that answers at once.
    std::string home = (fs::temp_directory_path() / "orvella-startup-XXXXXX").string();
    if (::mkdtemp(home.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("ORVELLA_API_BASE_URL", "http://127.0.0.1:9/api", 1);

    const std::string self = fs::canonical("/proc/self/exe").string();
    const std::string bare = STARTUP_BASELINE;
    std::vector<double> text_ms, app_ms, text_kb, app_kb, empty_ms, empty_kb;
    int failures = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        if (auto s = sample({bare, "start"})) {
            text_ms.push_back(s->millis);
        } else {
            ++failures;
        }
        if (auto s = sample({self, "app-start"})) {
            app_ms.push_back(s->millis);
        } else {
            ++failures;
        }
        // For information: memory, and the window without its line of text.
        if (auto s = sample({bare, "idle"}); s && rss_of(*s) > 0) {
            text_kb.push_back(static_cast<double>(rss_of(*s)));
        }
        if (auto s = sample({self, "app-idle"}); s && rss_of(*s) > 0) {
            app_kb.push_back(static_cast<double>(rss_of(*s)));
        }
        if (auto s = sample({bare, "start", "empty"})) {
            empty_ms.push_back(s->millis);
        }
        if (auto s = sample({bare, "idle", "empty"}); s && rss_of(*s) > 0) {
            empty_kb.push_back(static_cast<double>(rss_of(*s)));
        }
    }
    std::error_code ignored;
    fs::remove_all(home, ignored);

    const char* platform = std::getenv("QT_QPA_PLATFORM");
    std::printf("platform: %s, %d rounds, medians\n\n", platform != nullptr ? platform : "default", ROUNDS);
    std::printf("%-36s %12s %12s %8s %8s\n", "measure", "text window", "Orvella", "ratio", "target");
    const double text = median(text_ms);
    const double app = median(app_ms);
    const double ratio = text > 0 ? app / text : 0.0;
    std::printf("%-36s %9.1f ms %9.1f ms %7.2fx %7s %s\n", "start to first painted splash frame", text, app, ratio,
                "<=1.50x", ratio <= TARGET_RATIO ? "met" : "MISSED");
    std::printf("\nfor information (no target):\n");
    const auto info = [](const char* name, double base, double mine, const char* unit, double scale) {
        std::printf("%-36s %9.1f %-2s %9.1f %-2s %7.2fx\n", name, base / scale, unit, mine / scale, unit,
                    base > 0 ? mine / base : 0.0);
    };
    info("resident memory, idle (text window)", median(text_kb), median(app_kb), "MB", 1024.0);
    std::printf("against the window without its line of text:\n");
    info("start to first painted frame", median(empty_ms), app, "ms", 1.0);
    info("resident memory, idle", median(empty_kb), median(app_kb), "MB", 1024.0);
    if (failures > 0) {
        std::printf("\n%d sample(s) failed\n", failures);
        return 1;
    }
    return 0;
}
