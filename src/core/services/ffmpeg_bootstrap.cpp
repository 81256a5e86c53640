/*
 * Makes sure that ffmpeg and ffprobe are present, downloading and installing those that the lookup
 * does not find. The work runs in a fixed order: look up the tools, refuse sources without a
 * checksum, download, verify the digest, unpack, write into the managed folder, then look the
 * tools up again. Windows takes the missing tools from one shared archive through a temporary
 * folder, while macOS fetches each tool separately, tries several sources in turn and reads the
 * program straight from the archive. Linux has no download path and gets an unsupported result.
 * InstallerEnv supplies the sources, limits and lookups, and failures end as a log line or a
 * general message instead of an exception.
 */
#include "core/services/ffmpeg_bootstrap.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <exception>
#include <system_error>
#include <vector>

#if !defined(_WIN32)
#include <unistd.h>
#endif

#include "core/platform/atomic_file.hpp"
#include "core/platform/digest.hpp"
#include "core/platform/os_facts.hpp"
#include "core/platform/zip_archive.hpp"
#include "core/services/archive_checksum.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view COMPONENT = "video encoding component";
const std::string SETUP_MESSAGE = "Downloading video encoding component (one-time setup)\u2026";
const std::string DOWNLOAD_LABEL = "Downloading video encoding component";
const std::string INSTALLING_MESSAGE = "Installing video encoding component\u2026";

std::shared_ptr<spdlog::logger> log()
{
    static const auto logger = logging::get_logger("ffmpeg_bootstrap");
    return logger;
}

// A private folder for unpacking, removed with everything in it when done.
class TempFolder final {
public:
    static Result<std::unique_ptr<TempFolder>> create(const fs::path& root)
    {
        std::error_code ec;
        // An empty root selects the system's temporary folder. The error code can be set only in
        // that case, so a given root passes the check below untested.
        const fs::path base = root.empty() ? fs::temp_directory_path(ec) : root;
        if (ec) {
            return error_from_code("No temporary folder", ec);
        }
#if defined(_WIN32)
        for (int attempt = 0; attempt < 100; ++attempt) {
            const fs::path candidate = base / ("orvella-ffmpeg-" + std::to_string(std::rand()));
            // create_directory returns true only when this call made the folder, so an existing
            // one is not adopted and another name is tried, up to 100 times.
            if (fs::create_directory(candidate, ec)) {
                return std::unique_ptr<TempFolder>(new TempFolder(candidate));
            }
        }
        return error_from_code("Cannot create a temporary folder in " + base.string(), ec);
#else
        std::string pattern = (base / "orvella-ffmpeg-XXXXXX").string();
        // mkdtemp replaces the six X characters in place and creates the folder for the owner
        // alone, so `pattern` holds the real path afterwards.
        if (::mkdtemp(pattern.data()) == nullptr) {
            return error_from_errno("Cannot create a temporary folder in " + base.string(), errno);
        }
        return std::unique_ptr<TempFolder>(new TempFolder(pattern));
#endif
    }

    ~TempFolder()
    {
        std::error_code ec;
        // The error_code form reports failure without throwing file-system errors, which must not
        // escape a destructor. A folder that cannot be removed is left behind.
        fs::remove_all(path_, ec);
    }
    // A copy would delete the same folder a second time, possibly while the other owner still uses
    // it.
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    [[nodiscard]] const fs::path& path() const
    {
        return path_;
    }

private:
    explicit TempFolder(fs::path path) : path_(std::move(path)) {}
    fs::path path_;
};

Status require_verifiable(const ArchiveSource& source)
{
    if (!source.verifiable()) {
        return Error{"no known checksum for " + source.url};
    }
    return Ok{};
}

// The digest the archive must have: the one held for it, else the one its
// publisher's checksum file names. Read before the archive, so that a source
// that cannot be checked costs no large download.
Result<std::string> expected_digest(const ArchiveSource& source, const InstallerEnv& env)
{
    if (auto verifiable = require_verifiable(source); !verifiable) {
        return verifiable.error();
    }
    // A digest held with the source takes precedence, and no checksum file is fetched then.
    if (!source.sha256.empty()) {
        return source.sha256;
    }
    return archive_checksum::fetch(source.checksum_url, source.url, {env.limits.io_timeout});
}

// A digest that cannot be computed is an error just like a mismatch, so the archive is refused in
// both cases.
Status verify_digest(std::string_view bytes, const ArchiveSource& source, const std::string& expected)
{
    const auto actual = digest::sha256_hex(bytes);
    if (!actual) {
        return Error{"cannot check " + source.url + ": " + actual.error().message};
    }
    if (!digest::same_digest(actual.value(), expected)) {
        return Error{"checksum mismatch for " + source.url};
    }
    return Ok{};
}

// Downloads an archive and checks it; nothing of a refused archive is returned.
Result<std::string> download_checked(const ArchiveSource& source, double start, double end, const InstallerEnv& env,
                                     const ProgressReporter& report)
{
    auto expected = expected_digest(source, env);
    if (!expected) {
        return expected.error();
    }
    // The download reports its progress inside the range from `start` to `end`, which lets callers
    // give each archive its own share of the bar.
    auto bytes = download_with_progress(source.url, DOWNLOAD_LABEL, start, end, report, env.limits);
    if (!bytes) {
        return bytes.error();
    }
    if (auto checked = verify_digest(bytes.value(), source, expected.value()); !checked) {
        return checked.error();
    }
    return bytes;
}

// Replaces `dest` whole through "<dest>.tmp"; a failure leaves the old tool.
Status install_file(const fs::path& dest, std::string_view content, config::Os os, const fs::path* copy_from)
{
    if (auto written = atomic_file::write(dest, content); !written) {
        return written;
    }
    std::error_code ec;
    // `copy_from` is the unpacked file whose permissions and modification time the tool takes
    // over. It is null when the content came directly from an archive and there is no such file.
    if (copy_from != nullptr) {
        const auto status = fs::status(*copy_from, ec);
        if (!ec) {
            fs::permissions(dest, status.permissions(), fs::perm_options::replace, ec);
        }
        // One error code runs through these steps, and a later successful call would clear it.
        // Each step is therefore skipped once an earlier one has failed, and the check at the end
        // reports the first error.
        const auto modified = ec ? fs::file_time_type{} : fs::last_write_time(*copy_from, ec);
        if (!ec) {
            fs::last_write_time(dest, modified, ec);
        }
        if (ec) {
            return error_from_code("Cannot set the attributes of " + dest.string(), ec);
        }
    }
    // Execute bits are added to those already there, so 0644 becomes 0755. The test uses the `os`
    // argument, not the platform this was built for.
    if (os != config::Os::Windows) {
        fs::permissions(dest, fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec,
                        fs::perm_options::add, ec);
        if (ec) {
            return error_from_code("Cannot make " + dest.string() + " executable", ec);
        }
    }
    return Ok{};
}

// The regular file of that name in the tree, the first in path order.
std::optional<fs::path> find_file_named(const fs::path& root, const std::string& name)
{
    std::optional<fs::path> best;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        // Directory order is unspecified, so the whole tree is walked and the smallest path kept:
        // a/ffmpeg.exe wins over b/ffmpeg.exe whichever comes first.
        if (it->path().filename() == name && it->is_regular_file(ec) && (!best || it->path() < *best)) {
            best = it->path();
        }
    }
    return best;
}

Status install_windows(const std::vector<std::string>& needed, const fs::path& bin, const InstallerEnv& env,
                       const ProgressReporter& report)
{
    const ArchiveSource& source = env.sources.windows_archive;
    report(0.05, SETUP_MESSAGE);
    auto bytes = download_checked(source, 0.05, 0.85, env, report);
    if (!bytes) {
        return bytes.error();
    }
    report(0.88, INSTALLING_MESSAGE);
    // `temp` owns the folder until the function returns, so success and every error below clean it
    // up. It is created after the download, so a refused archive leaves nothing to remove.
    auto temp = TempFolder::create(env.temp_root);
    if (!temp) {
        return temp.error();
    }
    auto archive = zip_archive::Archive::open(bytes.value());
    if (!archive) {
        return archive.error();
    }
    const fs::path& unpacked = temp.value()->path();
    // The size limit applies to the unpacked data, because a small archive can expand to far more
    // than was downloaded.
    if (auto extracted = zip_archive::extract_all(*archive.value(), unpacked, env.max_unpacked_bytes); !extracted) {
        return extracted;
    }
    // Tools are installed one after another: if the second is missing from the archive, the first
    // is already in place when the error is returned.
    for (const auto& tool : needed) {
        const std::string name = tool + ".exe";
        const auto found = find_file_named(unpacked, name);
        if (!found) {
            return Error{name + " missing from download"};
        }
        auto content = atomic_file::read(*found, env.max_unpacked_bytes);
        if (!content) {
            return content.error();
        }
        if (auto installed = install_file(managed_tool_path(bin, tool, env.os), content.value(), env.os, &*found);
            !installed) {
            return installed;
        }
    }
    return Ok{};
}

Status install_macos_from(const std::string& tool, const ArchiveSource& source, double start, double end,
                          const fs::path& bin, const InstallerEnv& env, const ProgressReporter& report)
{
    report(start, SETUP_MESSAGE);
    auto bytes = download_checked(source, start, end, env, report);
    if (!bytes) {
        return bytes.error();
    }
    // The last 0.02 of the range is used for installing. With a range of 0.05 to 0.5, this message
    // appears at 0.48.
    report(end - 0.02, INSTALLING_MESSAGE);
    auto archive = zip_archive::Archive::open(bytes.value());
    if (!archive) {
        return archive.error();
    }
    const auto& members = archive.value()->members();
    for (std::size_t i = 0; i < members.size(); ++i) {
        const auto& member = members[i];
        // Only the last part of the member name counts: in bin/ffmpeg the slash is at 3, so the
        // base is ffmpeg. A name without a slash is used whole.
        const auto slash = member.name.rfind('/');
        const std::string_view base = slash == std::string::npos ? std::string_view(member.name)
                                                                 : std::string_view(member.name).substr(slash + 1);
        // Links are passed over because their stored data is a target path, not the program.
        if (member.is_folder || member.is_link || base != tool) {
            continue;
        }
        auto content = archive.value()->read(i, env.max_unpacked_bytes);
        if (!content) {
            return content.error();
        }
        // The first matching member decides the outcome; later ones are not tried, even when
        // writing this one fails.
        return install_file(managed_tool_path(bin, tool, env.os), content.value(), env.os, nullptr);
    }
    return Error{"the downloaded archive does not contain " + tool};
}

Status install_macos_tool(const std::string& tool, double start, double end, const fs::path& bin,
                          const InstallerEnv& env, const ProgressReporter& report)
{
    const auto sources = env.sources.macos.find(tool);
    // An empty list is refused here, so the loop below runs at least once and `last` holds a real
    // error when it is returned.
    if (sources == env.sources.macos.end() || sources->second.empty()) {
        return Error{"no download source for " + tool};
    }
    Error last;
    // Sources are tried in their listed order until one succeeds. One without a checksum fails
    // before its download, and the next gets its turn. Each attempt reports from `start` again.
    for (const auto& source : sources->second) {
        auto installed = install_macos_from(tool, source, start, end, bin, env, report);
        if (installed) {
            return Ok{};
        }
        last = installed.error();
        log()->warn("{} download failed from {}: {}", COMPONENT, source.url, last.message);
    }
    return last;
}

// A missing lookup function, a failed lookup and an empty answer all count as not found. `where`
// is written only when the result is true.
bool found(const InstallerEnv& env, const std::string& tool, binaries::ToolPath* where = nullptr)
{
    if (!env.find_tool) {
        return false;
    }
    auto answer = env.find_tool(tool);
    if (!answer || !answer.value()) {
        return false;
    }
    if (where != nullptr) {
        *where = answer.value();
    }
    return true;
}

// A tool none of whose archives can be checked is refused before anything
// is downloaded: no better connection would ever change that.
std::optional<Error> unverifiable(const std::vector<std::string>& needed, const InstallerEnv& env)
{
    // One archive serves all the Windows tools, so a single test covers them.
    if (env.os == config::Os::Windows && !env.sources.windows_archive.verifiable()) {
        return Error{"no known checksum for " + env.sources.windows_archive.url};
    }
    if (env.os != config::Os::MacOs) {
        return std::nullopt;
    }
    for (const auto& tool : needed) {
        const auto sources = env.sources.macos.find(tool);
        // One checkable source is enough for a tool, since the others are skipped at download
        // time. none_of is true for an empty list, so a tool with no sources is refused too.
        if (sources == env.sources.macos.end() ||
            std::none_of(sources->second.begin(), sources->second.end(),
                         [](const ArchiveSource& source) { return source.verifiable(); })) {
            return Error{"no known checksum for any download of " + tool};
        }
    }
    return std::nullopt;
}

InstallResult install(const ProgressCallback& progress, const InstallerEnv& env)
{
    const ProgressReporter report(progress);
    std::vector<std::string> needed;
    for (const auto tool : config::DEPENDENCIES) {
        if (!found(env, std::string(tool))) {
            needed.emplace_back(tool);
        }
    }
    if (needed.empty()) {
        report(1.0, "Video encoding component ready");
        return {true, std::nullopt};
    }

    // The detailed cause goes to the log, while the caller receives a fixed general message.
    auto failed = [](const Error& error) {
        log()->warn("Video encoding component bootstrap failed: {}", error.message);
        return InstallResult{false, std::string(DOWNLOAD_FAILED_MESSAGE)};
    };
    // Handled apart from `failed` so that the caller gets a different message, one that does not
    // suggest trying again later.
    if (const auto refused = unverifiable(needed, env)) {
        log()->warn("Video encoding component bootstrap failed: {}", refused->message);
        return {false, std::string(UNVERIFIABLE_INSTALL_MESSAGE)};
    }
    auto bin = env.bin_dir ? env.bin_dir() : Result<fs::path>(Error{"no bin folder configured"});
    if (!bin) {
        return failed(bin.error());
    }
    switch (env.os) {
    case config::Os::Windows:
        if (auto done = install_windows(needed, bin.value(), env, report); !done) {
            return failed(done.error());
        }
        break;
    case config::Os::MacOs:
        for (std::size_t i = 0; i < needed.size(); ++i) {
            const auto n = static_cast<double>(needed.size());
            // The tools share the range from 0.05 to 0.95 equally: with two needed, the first gets
            // 0.05 to 0.5 and the second 0.5 to 0.95.
            const double start = 0.05 + 0.9 * static_cast<double>(i) / n;
            const double end = 0.05 + 0.9 * static_cast<double>(i + 1) / n;
            if (auto done = install_macos_tool(needed[i], start, end, bin.value(), env, report); !done) {
                return failed(done.error());
            }
        }
        break;
    case config::Os::Linux:
        return {false, std::string(UNSUPPORTED_INSTALL_MESSAGE)};
    }

    // The lookups at the top may have been remembered as missing, so they are dropped before the
    // tools are looked up again.
    if (env.forget_lookups) {
        env.forget_lookups();
    }
    binaries::ToolPath ffmpeg;
    binaries::ToolPath ffprobe;
    // Both tools are checked, including one that was present from the start. The names are written
    // out here instead of being taken from config::DEPENDENCIES, so the two places must be changed
    // together.
    if (!found(env, "ffmpeg", &ffmpeg) || !found(env, "ffprobe", &ffprobe)) {
        return {false, std::string(INCOMPLETE_INSTALL_MESSAGE)};
    }
    report(1.0, "Video encoding component installed");
    log()->info("Recorder binaries ready \u2192 ffmpeg={} ffprobe={}", ffmpeg->string(), ffprobe->string());
    return {true, std::nullopt};
}

}  // namespace

// Fields not set here, such as the limits and the temporary root, keep the defaults of
// InstallerEnv.
InstallerEnv default_installer_env()
{
    InstallerEnv env;
    env.os = config::current_os();
    env.sources = default_encoder_sources(os_facts::machine_architecture());
    env.bin_dir = [] { return binaries::managed_bin_dir(); };
    env.find_tool = [](std::string_view tool) { return binaries::resolve_binary(tool); };
    env.forget_lookups = [] { binaries::clear_binary_cache(); };
    return env;
}

// The outer boundary for exceptions, including those thrown by the caller's progress callback:
// they become the same general failure as a failed download.
InstallResult ensure_recorder_binaries(const ProgressCallback& progress, const InstallerEnv& env)
{
    try {
        return install(progress, env);
    } catch (const std::exception& e) {
        // Out of memory or a file-system surprise: still one log line and a result.
        log()->warn("Video encoding component bootstrap failed: {}", e.what());
    } catch (...) {
        log()->warn("Video encoding component bootstrap failed: {}", "unknown error");
    }
    return {false, std::string(DOWNLOAD_FAILED_MESSAGE)};
}

InstallResult ensure_recorder_binaries(const ProgressCallback& progress)
{
    return ensure_recorder_binaries(progress, default_installer_env());
}

// The system is a parameter, so the name follows the target: ffmpeg becomes ffmpeg.exe for Windows
// and stays as it is elsewhere. Installation writes to this path, so the lookup has to search for
// the same name.
fs::path managed_tool_path(const fs::path& bin_dir, std::string_view tool, config::Os os)
{
    return bin_dir / (std::string(tool) + (os == config::Os::Windows ? ".exe" : ""));
}

// Gives the path where the tool belongs on this machine without checking that it exists; it fails
// only when the managed folder cannot be determined.
Result<fs::path> managed_tool_path(std::string_view tool)
{
    auto bin = binaries::managed_bin_dir();
    if (!bin) {
        return bin.error();
    }
    return managed_tool_path(bin.value(), tool, config::current_os());
}

}  // namespace orvella
