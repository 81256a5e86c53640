#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include "core/platform/uuid.hpp"
#include "core/services/json_store.hpp"
#include "support/temp_home.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

struct Creator {
    std::string id;
    std::string username;
    bool monitoring = false;
    bool operator==(const Creator&) const = default;
};

using Model = std::vector<Creator>;

std::string describe(const Model& model)
{
    std::ostringstream out;
    for (const auto& c : model) {
        out << "[" << c.id << " " << c.username << " " << c.monitoring << "] ";
    }
    return out.str();
}

// The file as the model sees it; absent when it is not a well-formed list.
std::optional<Model> read_model(const fs::path& file)
{
    if (!fs::exists(file)) {
        return Model{};
    }
    const auto document = parse_json_text(test::read_file(file));
    if (!document || !document->is_array()) {
        return std::nullopt;
    }
    Model model;
    for (const auto& record : *document) {
        const std::string* id = string_field(record, "id");
        const std::string* name = string_field(record, "username");
        if (id == nullptr || name == nullptr || !record.contains("monitoring")) {
            return std::nullopt;
        }
        model.push_back({*id, *name, bool_field(record, "monitoring")});
    }
    return model;
}

struct ChildRun {
    std::vector<std::string> lines;
    int status = 0;
    std::chrono::microseconds working{0};  // from the first announcement to the kill
};

std::size_t confirmations(const std::string& output)
{
    std::size_t count = 0;
    for (std::size_t at = output.find("\nok"); at != std::string::npos; at = output.find("\nok", at + 1)) {
        ++count;
    }
    return count;
}

// Starts the churn helper, waits for its first announcement (start-up takes
// longer than a change) and then for `confirmed` confirmations, lets it work
// for `delay`, kills it and returns its output.
ChildRun run_and_kill(const fs::path& file, std::chrono::microseconds delay, std::size_t confirmed = 0)
{
    int pipe_fds[2];
    EXPECT_EQ(::pipe2(pipe_fds, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const std::string tool = std::string(ORVELLA_TEST_TOOLS_DIR) + "/creator_store_churn";
    std::string path_arg = file.string();
    char* argv[] = {const_cast<char*>(tool.c_str()), path_arg.data(), nullptr};
    pid_t pid = 0;
    const int spawned = ::posix_spawn(&pid, tool.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    ChildRun run;
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start " << tool << ": " << std::strerror(spawned);
        ::close(pipe_fds[0]);
        return run;
    }
    std::string output;
    char buffer[4096];
    ssize_t got = 0;
    pollfd ready{pipe_fds[0], POLLIN, 0};
    std::chrono::steady_clock::time_point first_announcement;
    while (output.empty() || confirmations(output) < confirmed) {
        if (::poll(&ready, 1, 10000) != 1 || (got = ::read(pipe_fds[0], buffer, sizeof buffer)) <= 0) {
            break;
        }
        if (output.empty()) {
            first_announcement = std::chrono::steady_clock::now();
        }
        output.append(buffer, static_cast<std::size_t>(got));
    }
    std::this_thread::sleep_for(delay);
    run.working =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - first_announcement);
    ::kill(pid, SIGKILL);
    ::waitpid(pid, &run.status, 0);

    while ((got = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
        output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_fds[0]);
    std::istringstream stream(output);
    for (std::string line; std::getline(stream, line);) {
        run.lines.push_back(line);
    }
    return run;
}

// Applies one announced change to the model; `new_id` is the id an add made.
void apply(Model& model, const std::string& announcement, const std::string& new_id)
{
    std::istringstream words(announcement);
    std::string verb;
    std::string arg;
    words >> verb >> arg;
    if (verb == "add") {
        model.push_back({new_id, arg, false});
    } else if (verb == "remove") {
        std::erase_if(model, [&](const Creator& c) { return c.id == arg; });
    } else if (verb == "monitor") {
        int on = 0;
        words >> on;
        for (auto& c : model) {
            if (c.id == arg) {
                c.monitoring = on != 0;
                break;
            }
        }
    } else {
        ADD_FAILURE() << "unexpected line: " << announcement;
    }
}

TEST(CreatorStoreCrash, KilledWriterLeavesTheListBeforeOrAfterTheChange)
{
    test::TempHome home;
    const fs::path file = home.path() / "creators.json";
    const unsigned seed = std::random_device{}();
    std::mt19937 random(seed);
    SCOPED_TRACE("seed " + std::to_string(seed));

    // A first run times a few changes on this machine (sanitizers and load
    // slow them down), so that kill moments can span about two changes and
    // land before, during and after writes.
    constexpr std::size_t TIMED_CHANGES = 4;
    const auto start = std::chrono::steady_clock::now();
    const ChildRun timed = run_and_kill(file, std::chrono::microseconds(0), TIMED_CHANGES);
    const auto per_change =
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start) / TIMED_CHANGES;
    std::uniform_int_distribution<long> delay_us(0, std::max<long>(2 * per_change.count(), 1000));

    Model model;
    int completed = 0;
    int interrupted = 0;
    for (int kill = 0; kill < 200; ++kill) {
        const ChildRun run = kill == 0 ? timed : run_and_kill(file, std::chrono::microseconds(delay_us(random)));
        ASSERT_TRUE(WIFSIGNALED(run.status) && WTERMSIG(run.status) == SIGKILL)
            << "the helper ended by itself: " << (run.lines.empty() ? "" : run.lines.back());

        // Whole announcement/confirmation pairs happened; a trailing
        // announcement is the change the kill interrupted.
        std::optional<std::string> pending;
        for (const auto& line : run.lines) {
            if (line.rfind("ok", 0) == 0) {
                ASSERT_TRUE(pending.has_value()) << "confirmation without announcement";
                apply(model, *pending, line.size() > 3 ? line.substr(3) : "");
                pending.reset();
                // The timing run (kill 0) confirms changes by design; count only the random kills.
                completed += kill > 0 ? 1 : 0;
            } else {
                ASSERT_FALSE(pending.has_value()) << "two announcements in a row";
                pending = line;
            }
        }

        const auto on_disk = read_model(file);
        ASSERT_TRUE(on_disk.has_value()) << "kill " << kill << " left a damaged file:\n" << test::read_file(file);
        if (*on_disk == model) {
            continue;
        }
        ASSERT_TRUE(pending.has_value()) << "kill " << kill << ": file " << describe(*on_disk) << "\nexpected "
                                         << describe(model);
        // The interrupted change may have reached the file; an add's id is
        // only known from the file then.
        Model after = model;
        const std::string new_id = on_disk->size() > model.size() ? on_disk->back().id : "";
        apply(after, *pending, new_id);
        ASSERT_EQ(*on_disk, after) << "kill " << kill << ": neither before nor after \"" << *pending << "\"\nbefore "
                                   << describe(model);
        if (!new_id.empty()) {
            EXPECT_TRUE(uuid::is_canonical_v4(new_id)) << new_id;
        }
        model = std::move(after);
        ++interrupted;
    }
    // The helper must really have been changing the file between kills.
    EXPECT_GT(completed, 0);
    std::cout << "200 kills: " << completed << " changes confirmed, " << interrupted
              << " interrupted changes found saved\n";
}

}  // namespace
}  // namespace orvella
