// A stand-in for ffmpeg that the recorder tests put in FFMPEG_PATH.
//
//   FAKE_FFMPEG_LOG     append each command line here (arguments joined by '|')
//   REAL_FFMPEG         the real tool; runs not changed by a mode are handed to it
//   FAKE_FFMPEG_SOURCE  with "capture-ignores-term": the file copied as the capture
//   FAKE_FFMPEG_MODE    one of
//     capture-ignores-term  the capture ignores SIGTERM and runs until killed
//     capture-notes-term    the same, but appends "term {pid}" to FAKE_FFMPEG_TERM_LOG at each SIGTERM
//     capture-endless       the capture writes nothing and runs until a signal ends it
//     remux1-empty          remux attempt 1 leaves an empty file and exits 0
//     remux-fails           every remux exits 1 and writes nothing
//     remux-endless         every remux writes a little and runs until a signal ends it
//     remux-chatty          every remux prints 256 MB of messages first, then runs as the real tool
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <unistd.h>

namespace {

int term_log = -1;
char term_line[32];
std::size_t term_line_size = 0;

extern "C" void note_term(int /*signal*/)
{
    if (term_log >= 0) {
        (void)!::write(term_log, term_line, term_line_size);  // one append: lines of several fakes do not mix
    }
}

void copy_source(const std::string& output)
{
    if (const auto source = std::getenv("FAKE_FFMPEG_SOURCE"); source != nullptr && *source != '\0') {
        std::ifstream in(source, std::ios::binary);
        std::ofstream out(output, std::ios::binary | std::ios::trunc);
        out << in.rdbuf();
    }
}

std::string env(const char* name)
{
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

bool has_arg(int argc, char** argv, const char* wanted)
{
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], wanted) == 0) {
            return true;
        }
    }
    return false;
}

}  // namespace

int main(int argc, char** argv)
{
    if (const auto log_path = env("FAKE_FFMPEG_LOG"); !log_path.empty()) {
        std::ofstream log(log_path, std::ios::app);
        for (int i = 1; i < argc; ++i) {
            log << (i > 1 ? "|" : "") << argv[i];
        }
        log << '\n';
    }
    const std::string mode = env("FAKE_FFMPEG_MODE");
    const bool capture = has_arg(argc, argv, "mpegts");
    const bool remux = has_arg(argc, argv, "+faststart");
    const std::string output = argc > 1 ? argv[argc - 1] : "";

    if (mode == "capture-ignores-term" && capture) {
        std::signal(SIGTERM, SIG_IGN);
        copy_source(output);
        for (;;) {
            ::pause();
        }
    }
    if (mode == "capture-notes-term" && capture) {
        term_log = ::open(env("FAKE_FFMPEG_TERM_LOG").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
        const int written = std::snprintf(term_line, sizeof term_line, "term %ld\n", static_cast<long>(::getpid()));
        term_line_size = written > 0 ? static_cast<std::size_t>(written) : 0;
        std::signal(SIGTERM, note_term);
        copy_source(output);
        for (;;) {
            ::pause();
        }
    }
    if (mode == "capture-endless" && capture) {
        for (;;) {
            ::pause();
        }
    }
    if (mode == "remux1-empty" && remux && !has_arg(argc, argv, "-bsf:a")) {
        std::ofstream(output, std::ios::binary | std::ios::trunc).flush();
        return 0;
    }
    if (mode == "remux-fails" && remux) {
        return 1;
    }
    if (mode == "remux-endless" && remux) {
        std::ofstream(output, std::ios::binary | std::ios::trunc) << "partial";
        for (;;) {
            ::pause();
        }
    }

    if (mode == "remux-chatty" && remux) {
        const std::string line(1023, 'w');
        for (int i = 0; i < 256 * 1024; ++i) {
            std::fwrite(line.data(), 1, line.size(), stdout);
            std::fputc('\n', stdout);
        }
        std::fflush(stdout);
    }

    const std::string real = env("REAL_FFMPEG");
    if (real.empty()) {
        return 127;
    }
    std::vector<char*> args(argv, argv + argc);
    args.push_back(nullptr);
    args[0] = const_cast<char*>(real.c_str());
    ::execv(real.c_str(), args.data());
    return 127;
}
