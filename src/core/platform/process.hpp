#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/result.hpp"

namespace orvella::process {

// Where a child's standard output and error go. Standard input is always the
// null device.
enum class Output {
    Discard,  // both to the null device
    Capture,  // both into one pipe that the parent reads (error merged into output)
};

#if defined(_WIN32)
using NativeStream = void*;  // a HANDLE, inheritable
#else
using NativeStream = int;  // a file descriptor
#endif

// A start whose standard streams and environment the caller chooses (the
// piped child feeds standard input and reads the two outputs apart).
struct SpawnOptions {
    // Ours, given to the child as its standard input, output and error; the
    // caller keeps and closes its own. Absent: the null device.
    std::optional<NativeStream> input;
    std::optional<NativeStream> output;
    std::optional<NativeStream> error;
    // Added to (or replacing in) our environment, and removed from it.
    std::vector<std::pair<std::string, std::string>> set_env;
    std::vector<std::string> unset_env;
};

// A running or finished child process.
//
// Each child has exactly one reaper: a thread started with it that waits for
// the exit and collects it. Every wait, from any number of threads, learns of
// the end from that reaper, and a signal is only ever sent while the reaper
// has not yet collected the child, so it never reaches a recycled process id.
// Dropping a child that still runs kills it and waits for it.
class Child final {
public:
    // Starts argv[0] (a path; the search path is not consulted) with the
    // arguments as given, without a shell. Fails when argv is empty or the
    // program cannot be started. The child starts with every signal at its
    // default (but a hang-up this program was started to ignore, as under
    // nohup), an empty signal mask and no descriptors or handles of ours but
    // its three standard ones.
    static Result<std::unique_ptr<Child>> spawn(const std::vector<std::string>& argv, Output output);
    static Result<std::unique_ptr<Child>> spawn(const std::vector<std::string>& argv, const SpawnOptions& options);

    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;
    Child(Child&&) = delete;
    Child& operator=(Child&&) = delete;

    [[nodiscard]] int pid() const { return pid_; }

    // The exit code, or minus the signal number when a signal ended the child.
    // On Windows the process's exit code, read as a signed number; a child
    // that terminate() or kill() had to end by force reports -15 or -9, as
    // SIGTERM or SIGKILL would.
    Result<int> wait();
    // As wait(), but gives up after `timeout`; then the answer holds nothing.
    Result<std::optional<int>> wait_for(std::chrono::milliseconds timeout);
    // The exit code once the child has been collected; nothing while it runs.
    [[nodiscard]] std::optional<int> exit_code() const;
    // Whether the reaper is done with the child (collected, or failed to collect it).
    [[nodiscard]] bool ended() const;

    // Ask the child to end (SIGTERM; on Windows Ctrl-Break, and where that
    // cannot be sent the process is terminated). A child that has already
    // ended is left alone and this succeeds.
    Status terminate();
    // End the child at once (SIGKILL; TerminateProcess on Windows). A child
    // that has already ended is left alone.
    Status kill();

    // Reads the captured output up to its end (the child and all that share
    // its output have closed it). Only for Output::Capture; call it from one thread.
    Result<std::string> read_output();

private:
    friend int end_all_children(std::chrono::milliseconds grace);

    // Every child not yet dropped is on one process-wide list, so that the
    // way out can end what is left. False once that has begun.
    static bool enlist(Child* child);
    static void delist(Child* child);

    struct Ended {
        std::optional<int> code;
        std::optional<Error> error;  // collecting the child failed
    };

    void reap() noexcept;
    [[nodiscard]] Result<int> answer() const;  // call with mutex_ held, once ended_ is set

#if defined(_WIN32)
    using NativeHandle = void*;  // a HANDLE, without windows.h in this header

    Child(int pid, NativeHandle process, NativeHandle output);
    Status end(bool ask_first, int forced_code);

    int pid_;
    NativeHandle process_;  // open until the child is dropped, so its id is never reused meanwhile
    NativeHandle output_;   // read end of the capture pipe, or null
#else
    Child(int pid, int output_fd);
    Status send(int signal);

    int pid_;
    int output_fd_;  // read end of the capture pipe, or -1
#endif
    mutable std::mutex mutex_;
    std::condition_variable ended_cv_;
    std::optional<Ended> ended_;
    std::thread reaper_;
};

// For the way out: refuses to start any further child, asks every running
// one to end, waits up to `grace` for them, then kills the rest. A tool that
// outlived the application would go on writing files nobody lists. Returns
// how many had not ended yet.
int end_all_children(std::chrono::milliseconds grace);

// The outcome of a child run to its end with its output captured.
struct Completed {
    int exit_code = 0;
    std::string output;  // standard output and error together
};

// Starts a child with captured output, reads all of it and waits for the end.
Result<Completed> run_and_capture(const std::vector<std::string>& argv);

}  // namespace orvella::process
