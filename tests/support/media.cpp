/*
 * Builds and inspects media files by running ffmpeg and ffprobe as child processes. The clip and
 * probe functions go through run_tool, which finds the program with real_tool and hands back its
 * output only on exit code 0. A missing tool, a failed start and a non-zero exit all become the
 * same nullopt, which the callers turn into false, nullopt or an empty list.
 */
#include "support/media.hpp"

#include <sstream>

#include "core/platform/process.hpp"
#include "core/services/binaries.hpp"

namespace orvella::test {
namespace {

std::optional<std::string> run_tool(const std::string& tool, std::vector<std::string> args)
{
    const auto path = real_tool(tool);
    if (path.empty()) {
        return std::nullopt;
    }
    args.insert(args.begin(), path.string());
    const auto done = process::run_and_capture(args);
    if (!done || done.value().exit_code != 0) {
        return std::nullopt;
    }
    return done.value().output;
}

}  // namespace

std::filesystem::path real_tool(const std::string& name)
{
    binaries::ToolPlaces places;
    places.os = config::current_os();
    // The lookup given to find_tool answers PATH alone, so overriding variables look unset to it.
    places.env = [](std::string_view variable) -> std::optional<std::string> {
        if (variable != "PATH") {
            return std::nullopt;
        }
        return config::process_env()("PATH");
    };
    const auto found = binaries::find_tool(name, places);
    // Two layers are unwrapped: the search may fail, or succeed without a match. Both end as the
    // empty path that run_tool checks for.
    return found && found.value() ? *found.value() : std::filesystem::path();
}

bool make_clip(const std::filesystem::path& path, double seconds, const std::string& size)
{
    // Both lavfi sources run without end, so -t, placed after the inputs, is what stops the
    // encode.
    return run_tool("ffmpeg", {"-hide_banner", "-nostdin",  "-loglevel",
                               "error",        "-y",        "-f",
                               "lavfi",        "-i",        "testsrc=size=" + size + ":rate=25",
                               "-f",           "lavfi",     "-i",
                               "sine",         "-c:v",      "libx264",
                               "-preset",      "ultrafast", "-c:a",
                               "aac",          "-t",        std::to_string(seconds),
                               path.string()})
        .has_value();
}

std::optional<double> media_duration(const std::filesystem::path& path)
{
    const auto out = run_tool("ffprobe", {"-v", "error", "-show_entries", "format=duration", "-of",
                                          "default=noprint_wrappers=1:nokey=1", path.string()});
    if (!out) {
        return std::nullopt;
    }
    try {
        // stod ignores the line end after the number; text such as "N/A" makes it throw.
        return std::stod(*out);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

std::vector<std::string> media_codecs(const std::filesystem::path& path)
{
    const auto out = run_tool("ffprobe", {"-v", "error", "-show_entries", "stream=codec_name", "-of",
                                          "default=noprint_wrappers=1:nokey=1", path.string()});
    std::vector<std::string> codecs;
    std::istringstream lines(out.value_or(""));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty()) {
            codecs.push_back(line);
        }
    }
    return codecs;
}

bool decodes_cleanly(const std::filesystem::path& path)
{
    const auto out =
        run_tool("ffmpeg", {"-hide_banner", "-nostdin", "-v", "error", "-i", path.string(), "-f", "null", "-"});
    // ffmpeg can report decoding errors and still exit with 0, so any output counts as a failure
    // too.
    return out && out->empty();
}

}  // namespace orvella::test
