// One live check against the local fake video site, through curl-impersonate
// and through the libcurl fallback: median wall time and CPU time (this
// process plus its reaped children) per check. Then the reading of a page
// state that carries a large app state beside the live room: time and the
// growth of this process's peak memory.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "core/capture/browser_request.hpp"
#include "core/capture/live_state.hpp"
#include "core/capture/tiktok.hpp"
#include "support/fake_video_site.hpp"
#include "support/temp_home.hpp"

namespace {

using namespace orvella;
using Clock = std::chrono::steady_clock;

double cpu_ms()
{
    const auto ms = [](const timeval& t) { return static_cast<double>(t.tv_sec) * 1e3 + t.tv_usec / 1e3; };
    rusage self{};
    rusage children{};
    getrusage(RUSAGE_SELF, &self);
    getrusage(RUSAGE_CHILDREN, &children);
    return ms(self.ru_utime) + ms(self.ru_stime) + ms(children.ru_utime) + ms(children.ru_stime);
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const auto n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

struct Row {
    std::string engine;
    double wall_ms;
    double cpu_ms;
    int failures;
};

Row measure(const std::string& engine, const std::function<Result<browser::Page>(const browser::PageRequest&)>& fetch,
            int runs)
{
    std::vector<double> wall;
    std::vector<double> cpu;
    int failures = 0;
    for (int i = 0; i < runs + 3; ++i) {
        ProbeOptions options;
        options.proxy_source = [] { return std::optional<std::string>{}; };
        options.fetch_page = fetch;
        TikTok probe(std::move(options));
        const double cpu_start = cpu_ms();
        const auto start = Clock::now();
        const bool live = probe.check_live("alice");
        const auto took = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        const double cpu_took = cpu_ms() - cpu_start;
        if (!live || probe.get_stream_url() != "https://cdn.example/alice.flv") {
            ++failures;
        }
        if (i >= 3) {  // the first runs warm caches and the site's threads
            wall.push_back(took);
            cpu.push_back(cpu_took);
        }
    }
    return Row{engine, median(wall), median(cpu), failures};
}

long peak_kb()
{
    rusage self{};
    getrusage(RUSAGE_SELF, &self);
    return self.ru_maxrss;
}

// A live state plus `entries` records under an entry the check never reads,
// as the real pages carry (user, video and app data). Built as text so that
// building it does not raise the peak that is measured.
std::string state_with_app_data(int entries)
{
    std::string text = R"({"ItemModule":{)";
    for (int i = 0; i < entries; ++i) {
        text += (i == 0 ? "\"" : ",\"") + std::to_string(i) + R"(":{"id":")" + std::to_string(i) +
                R"(","desc":"a video description","stats":[1,2,3]})";
    }
    text += "},";
    text += test::live_state("https://cdn.example/alice.flv", "Benchmark").dump().substr(1);
    return text;
}

void measure_large_state()
{
    const std::string text = state_with_app_data(200'000);
    std::vector<double> wall;
    const long peak_before = peak_kb();
    int failures = 0;
    for (int i = 0; i < 5; ++i) {
        const auto start = Clock::now();
        const auto reading = live_state::read_state(text);
        wall.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        if (!reading || reading.value().verdict != live_state::Verdict::Live) {
            ++failures;
        }
    }
    std::printf("page state of %.1f MiB (live room plus app data): read in %.1f ms (median of 5), "
                "peak memory grew by %.1f MiB, failures %d\n",
                static_cast<double>(text.size()) / (1 << 20), median(wall),
                static_cast<double>(peak_kb() - peak_before) / 1024, failures);
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 40;
    test::TempHome home;
    test::FakeVideoSite site;
    site.set_live("alice", "https://cdn.example/alice.flv", "Benchmark");
    test::ScopedEnv web("ORVELLA_WEB_BASE_URL", site.base_url());

    std::vector<Row> rows;
    const auto tool = browser::locate_curl_impersonate(browser::curl_impersonate_places());
    if (tool && tool.value()) {
        rows.push_back(measure(
            "curl-impersonate",
            [path = *tool.value()](const browser::PageRequest& r) { return browser::fetch_with_tool(path, r); }, runs));
    } else {
        std::printf("curl-impersonate not found: only the libcurl fallback is measured\n");
    }
    rows.push_back(measure(
        "libcurl fallback", [](const browser::PageRequest& r) { return browser::fetch_with_libcurl(r); }, runs));

    const double baseline = rows.back().wall_ms;
    std::printf("live check against the local fake page (%d runs each, medians)\n", runs);
    std::printf("%-18s %12s %12s %14s %9s\n", "engine", "wall ms", "cpu ms", "wall vs libcurl", "failures");
    for (const auto& row : rows) {
        std::printf("%-18s %12.2f %12.2f %14.2fx %9d\n", row.engine.c_str(), row.wall_ms, row.cpu_ms,
                    row.wall_ms / baseline, row.failures);
    }
    std::printf("cpu = this process (client and the in-process fake site) + reaped child processes\n");
    measure_large_state();
    return std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.failures > 0; }) ? 1 : 0;
}
