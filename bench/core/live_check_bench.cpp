// One live check against the local fake video site, through curl-impersonate
// and through the libcurl fallback: median wall time and CPU time (this
// process plus its reaped children) per check.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <sys/resource.h>

#include "core/services/browser_request.hpp"
#include "core/tiktok.hpp"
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
    return std::any_of(rows.begin(), rows.end(), [](const Row& r) { return r.failures > 0; }) ? 1 : 0;
}
