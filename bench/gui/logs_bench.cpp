// The Logs tab under a steady stream of log lines: a background thread logs
// 1,000 lines per second for 10 seconds while the tab is shown. Reports how
// often the box was redrawn and how late a 10 ms timer on the UI thread
// fired (the UI thread's responsiveness), against the same timer with no
// logging and with the tab hidden.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <spdlog/logger.h>

#include "core/services/log_buffer.hpp"
#include "gui/screens/logs_screen.hpp"
#include "gui/theme.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using orvella::GuiLogHandler;
using orvella::gui::LogsScreen;

constexpr int TICK_MS = 10;
constexpr int LINES_PER_SECOND = 1000;

struct Figures {
    const char* name = "";
    long lines = 0;
    std::uint64_t redraws = 0;
    std::uint64_t flushes = 0;
    std::vector<double> lateness_ms;
};

double percentile(std::vector<double> values, double fraction)
{
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

// Re-arms a single-shot 10 ms timer and records how late each one fires,
// while the event loop runs for `seconds`.
std::vector<double> measure_lateness(int seconds)
{
    std::vector<double> lateness;
    lateness.reserve(static_cast<std::size_t>(seconds) * 1000 / TICK_MS + 16);
    QEventLoop loop;
    QElapsedTimer clock;
    clock.start();
    qint64 due = 0;
    std::function<void()> arm;
    arm = [&] {
        due = clock.nsecsElapsed() + qint64{TICK_MS} * 1000000;
        QTimer::singleShot(TICK_MS, Qt::PreciseTimer, &loop, [&] {
            lateness.push_back(static_cast<double>(clock.nsecsElapsed() - due) / 1e6);
            if (clock.elapsed() >= seconds * 1000) {
                loop.quit();
                return;
            }
            arm();
        });
    };
    arm();
    loop.exec();
    return lateness;
}

// Logs at a steady rate until told to stop; returns the number of lines.
std::thread start_writer(const std::shared_ptr<spdlog::logger>& logger, std::atomic<bool>& stop,
                         std::atomic<long>& written)
{
    return std::thread([logger, &stop, &written] {
        const auto period = std::chrono::microseconds(1000000 / LINES_PER_SECOND);
        auto next = Clock::now();
        long n = 0;
        while (!stop.load()) {
            logger->info("Checking creator_{}: live page fetched in {} ms, status 200, not live", n % 250,
                         40 + n % 170);
            ++n;
            written = n;
            next += period;
            std::this_thread::sleep_until(next);
        }
    });
}

Figures run(const char* name, int seconds, bool logging, bool visible)
{
    auto handler = std::make_shared<GuiLogHandler>();
    auto logger = std::make_shared<spdlog::logger>(std::string("bench_") + name, handler);
    LogsScreen screen(nullptr, handler);
    screen.resize(1100, 656);
    screen.show();
    QApplication::processEvents();
    if (visible) {
        screen.on_show();
    }
    const auto redraws = screen.redraw_count();
    const auto flushes = screen.flushes_posted();

    std::atomic<bool> stop{false};
    std::atomic<long> written{0};
    std::thread writer;
    if (logging) {
        writer = start_writer(logger, stop, written);
    }
    Figures figures;
    figures.name = name;
    figures.lateness_ms = measure_lateness(seconds);
    stop = true;
    if (writer.joinable()) {
        writer.join();
    }
    QApplication::processEvents();
    figures.lines = written.load();
    figures.redraws = screen.redraw_count() - redraws;
    figures.flushes = screen.flushes_posted() - flushes;
    return figures;
}

void log_lines(spdlog::logger& logger, int count)
{
    for (int i = 0; i < count; ++i) {
        logger.info("Checking creator_{}: live page fetched in {} ms, status 200, not live", i % 250, 40 + i % 170);
    }
}

// What one redraw costs with a full buffer (5000 lines): drawing the whole
// text, as at the first visit of the tab, and drawing 100 new lines, as
// while the tab is watched.
std::pair<double, double> redraw_costs_ms()
{
    auto handler = std::make_shared<GuiLogHandler>();
    auto logger = std::make_shared<spdlog::logger>("bench_full", handler);
    log_lines(*logger, 5000);
    constexpr int ROUNDS = 20;
    double whole = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        const auto start = Clock::now();
        LogsScreen screen(nullptr, handler);  // draws the whole text once
        whole += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    LogsScreen screen(nullptr, handler);
    screen.resize(1100, 656);
    screen.show();
    screen.on_show();
    QApplication::processEvents();
    double added = 0;
    for (int round = 0; round < ROUNDS; ++round) {
        log_lines(*logger, 100);
        const auto start = Clock::now();
        screen.refresh();
        QApplication::processEvents();  // layout and paint of the new lines
        added += std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    }
    return {whole / ROUNDS, added / ROUNDS};
}

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    orvella::gui::apply_theme(application);

    std::vector<Figures> rows;
    rows.push_back(run("idle, tab shown", 5, false, true));
    rows.push_back(run("1000/s, tab hidden", 10, true, false));
    rows.push_back(run("1000/s, tab shown", 10, true, true));
    const auto [whole_ms, added_ms] = redraw_costs_ms();

    std::printf("%-20s %8s %8s %8s %7s %10s %10s %10s\n", "scenario", "lines", "redraws", "flushes", "ticks",
                "late p50", "late p99", "late max");
    for (const auto& row : rows) {
        std::printf("%-20s %8ld %8llu %8llu %7zu %8.2fms %8.2fms %8.2fms\n", row.name, row.lines,
                    static_cast<unsigned long long>(row.redraws), static_cast<unsigned long long>(row.flushes),
                    row.lateness_ms.size(), percentile(row.lateness_ms, 0.5), percentile(row.lateness_ms, 0.99),
                    percentile(row.lateness_ms, 1.0));
    }
    std::printf("redraw with a full buffer (5000 lines): whole text %.2f ms, 100 new lines %.2f ms\n", whole_ms,
                added_ms);
    const double p99 = percentile(rows.back().lateness_ms, 0.99);
    std::printf("target: p99 lateness <= 50 ms with the tab shown: %s (%.2f ms)\n", p99 <= 50.0 ? "met" : "MISSED",
                p99);
    return 0;
}
