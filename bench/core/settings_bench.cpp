// One settings read as the monitor and the live probe make it, against the
// floor of reading and parsing settings.json with nlohmann-json alone.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include <unistd.h>

#include <nlohmann/json.hpp>

#include "core/services/credentials.hpp"
#include "core/services/settings.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Unrecorded passes over all rows before timing starts, so first-use costs such as a cold file
// cache stay out of the samples.
constexpr int WARMUP = 200;
constexpr int ROUNDS = 5000;

// One table line: `run` is timed once per round and `micros` gains one sample each time, so it
// holds ROUNDS values when the loops end.
struct Row {
    const char* name;
    std::function<void()> run;
    std::vector<double> micros;
};

// Takes the samples by value, so sorting leaves the caller's list in the order measured. The index
// is rounded down, without interpolation: for 5000 values and 0.9 it is 0.9 * 4999 = 4499.1, so
// element 4499. There must be at least one value, because `size() - 1` is unsigned.
double percentile(std::vector<double> values, double fraction)
{
    std::sort(values.begin(), values.end());
    const auto at = static_cast<std::size_t>(fraction * static_cast<double>(values.size() - 1));
    return values[at];
}

}  // namespace

int main()
{
    std::string pattern = (fs::temp_directory_path() / "orvella-bench-XXXXXX").string();
    // mkdtemp fills in the X characters inside `pattern` itself, so `dir` can only be built from
    // it after this call.
    if (::mkdtemp(pattern.data()) == nullptr) {
        std::perror("mkdtemp");
        return 1;
    }
    const fs::path dir = pattern;
    const fs::path file = dir / "settings.json";
    {
        // The inner block closes the stream, which flushes the text to the file before any row
        // reads it.
        std::ofstream out(file, std::ios::binary);
        out << R"({
  "recordings_dir": "/home/ann/Videos/Orvella",
  "poll_interval_seconds": 30,
  "proxy_enabled": true,
  "proxy_scheme": "socks5h",
  "proxy_host": "127.0.0.1",
  "proxy_port": "1080",
  "proxy_username": "",
  "proxy_password": "",
  "theme": "dark"
})";
    }

    orvella::SettingsStore store(file, std::make_shared<orvella::MemoryCredentialStore>());
    // Each row adds its result to this volatile, which keeps the compiler from dropping the work
    // being timed.
    volatile std::size_t sink = 0;
    std::vector<Row> rows;
    // The baseline has to stay the first row, since `rows.front()` supplies the divisor for the
    // last column.
    rows.push_back({"baseline: read + parse (nlohmann)",
                    [&] {
                        std::ifstream in(file, std::ios::binary);
                        const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
                        sink = sink + nlohmann::ordered_json::parse(text).size();
                    },
                    {}});
    rows.push_back({"SettingsStore::load", [&] { sink = sink + store.load().value().size(); }, {}});
    rows.push_back({"get_poll_interval_seconds",
                    [&] { sink = sink + static_cast<std::size_t>(store.get_poll_interval_seconds()); },
                    {}});
    rows.push_back({"get_proxy_url (no credentials)", [&] { sink = sink + store.get_proxy_url().value().size(); }, {}});

    for (int i = 0; i < WARMUP; ++i) {
        for (auto& row : rows) {
            row.run();
        }
    }
    // Interleaved, so that drift in the machine's load touches every row alike.
    for (int i = 0; i < ROUNDS; ++i) {
        for (auto& row : rows) {
            const auto start = Clock::now();
            row.run();
            row.micros.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
        }
    }

    // The baseline's median divides each row's median, its own included, so the first row shows
    // 1.00.
    const double baseline = percentile(rows.front().micros, 0.5);
    std::printf("settings.json read, %d rounds (file %ju bytes)\n", ROUNDS,
                static_cast<std::uintmax_t>(fs::file_size(file)));
    std::printf("%-36s %12s %12s %14s\n", "operation", "median us", "p90 us", "x baseline");
    for (const auto& row : rows) {
        const double median = percentile(row.micros, 0.5);
        std::printf("%-36s %12.2f %12.2f %14.2f\n", row.name, median, percentile(row.micros, 0.9), median / baseline);
    }
    fs::remove_all(dir);
    return 0;
}
