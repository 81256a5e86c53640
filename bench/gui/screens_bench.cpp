// The two list screens over large stores: one refresh of the Recordings
// screen with 10,000 recordings and of the Creators screen with 1,000
// creators, each as a ratio to the store's own `list` measured in the same
// run (target: at most 3x), one move between two pages of creators (the rows
// then show other creators, many with other buttons enabled), and one row's
// status update among 1,000 creators. A refresh is timed with the layout,
// update and deletion events that it posts, as the event loop would run them.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include <QApplication>
#include <QPushButton>
#include <QWidget>

#include "core/monitor/monitor.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/json_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "gui/screens/creators.hpp"
#include "gui/screens/list_parts.hpp"
#include "gui/screens/recordings.hpp"
#include "gui/theme.hpp"
#include "gui/ui_post.hpp"
#include "support/bench_support.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace orvella;
using Clock = std::chrono::steady_clock;

constexpr int RUNS = 25;

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double time_ms(const std::function<void()>& work)
{
    const auto start = Clock::now();
    work();
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// What the event loop does after a refresh: lay out the new rows and delete the old ones.
void settle()
{
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    gui::process_idle_work();
}

Json many_recordings(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const std::string name = "creator" + std::to_string(i % 50);
        list.push_back(
            Json{{"id", "rec-" + std::to_string(i)},
                 {"creator_id", "c-" + name},
                 {"platform", "tiktok"},
                 {"username", name},
                 {"title", "Evening stream number " + std::to_string(i)},
                 {"file_path", "/home/user/Videos/Orvella/tiktok_" + name + "_" + std::to_string(i) + ".mp4"},
                 {"file_size", 1048576LL * (i % 700)},
                 {"duration", 60 + i % 7200},
                 {"started_at", 1700000000 + i * 97 % 1000003},
                 {"ended_at", 1700003600 + i * 97 % 1000003},
                 {"status", "completed"}});
    }
    return list;
}

Json many_creators(int count)
{
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        list.push_back(Json{{"id", "00000000-0000-4000-8000-" + std::to_string(100000000000LL + i)},
                            {"platform", "tiktok"},
                            {"username", "creator_" + std::to_string(count - i)},
                            {"monitoring", i % 3 == 0}});
    }
    return list;
}

struct Row {
    std::string what;
    double median_ms;
    double baseline_ms;  // the store's list alone, 0 when not compared
};

}  // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    QApplication application(argc, argv);
    gui::apply_theme(application);

    test::TempHome home;
    const auto data = home.data_dir();
    (void)write_json_file(data / "recordings.json", many_recordings(10000));
    (void)write_json_file(data / "creators.json", many_creators(1000));
    const bench::Stores stores(data);
    const auto& [creators, recordings, settings] = stores;
    MonitorService monitor(creators, recordings, settings, 60, home.path() / "Recordings");

    QWidget window;
    window.resize(1100, 720);
    auto* recordings_screen = new gui::RecordingsScreen(&window, *recordings, monitor);
    recordings_screen->resize(1100, 656);
    auto* creators_screen = new gui::CreatorsScreen(&window, *creators, monitor, [](const QUrl&) { return true; });
    creators_screen->resize(1100, 656);
    window.show();
    settle();

    std::vector<Row> rows;
    {
        std::vector<double> list_ms;
        std::vector<double> refresh_ms;
        for (int run = 0; run < RUNS; ++run) {
            list_ms.push_back(time_ms([&] { (void)recordings->list(); }));
            refresh_ms.push_back(time_ms([&] {
                recordings_screen->refresh();
                settle();
            }));
        }
        rows.push_back({"Recordings refresh, 10,000 recordings", median(refresh_ms), median(list_ms)});
    }
    {
        std::vector<double> list_ms;
        std::vector<double> refresh_ms;
        for (int run = 0; run < RUNS; ++run) {
            list_ms.push_back(time_ms([&] { (void)creators->list(); }));
            refresh_ms.push_back(time_ms([&] {
                creators_screen->refresh();
                settle();
            }));
        }
        rows.push_back({"Creators refresh, 1,000 creators", median(refresh_ms), median(list_ms)});
    }
    {
        std::vector<double> list_ms;
        std::vector<double> move_ms;
        for (int run = 0; run < RUNS * 2; ++run) {
            list_ms.push_back(time_ms([&] { (void)creators->list(); }));
            QPushButton* pager_button =
                run % 2 == 0 ? creators_screen->pager()->next_button() : creators_screen->pager()->previous_button();
            move_ms.push_back(time_ms([&] {
                pager_button->click();
                settle();
            }));
        }
        rows.push_back({"Creators page change, 1,000 creators", median(move_ms), median(list_ms)});
    }
    {
        const std::vector<std::string> shown = creators_screen->row_ids();
        const QString statuses[] = {QStringLiteral("Monitoring"), QStringLiteral("Live \u00b7 Recording")};
        std::vector<double> apply_ms;
        for (int run = 0; run < RUNS * 4; ++run) {
            const std::string& id = shown[static_cast<std::size_t>(run) % shown.size()];
            apply_ms.push_back(time_ms([&] {
                creators_screen->_apply_status(id, statuses[run % 2]);
                settle();
            }));
        }
        rows.push_back({"Status update of one row, 1,000 creators", median(apply_ms), 0.0});
    }

    std::printf("%-44s %12s %14s %8s\n", "case", "median ms", "list() ms", "ratio");
    for (const auto& row : rows) {
        if (row.baseline_ms > 0) {
            std::printf("%-44s %12.2f %14.2f %7.2fx\n", row.what.c_str(), row.median_ms, row.baseline_ms,
                        row.median_ms / row.baseline_ms);
        } else {
            std::printf("%-44s %12.2f %14s %8s\n", row.what.c_str(), row.median_ms, "-", "-");
        }
    }
    return 0;
}
