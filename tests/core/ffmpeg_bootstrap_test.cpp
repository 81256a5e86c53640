/*
 * Runs the installer for ffmpeg and ffprobe end to end against a local download host, with a
 * temporary home in place of the user's. A test builds an environment, serves archives and pins
 * their digests, may spoil one of those steps, then runs the installer and compares progress
 * reports, log lines, host hits and the files left in the bin folder. Lookups are remembered by a
 * resolver shared between the fixture and the environment, so a lookup made before the install can
 * affect what is seen after it. The last test uses the real process-wide defaults instead.
 */
#include <gtest/gtest.h>

#include "core/platform/digest.hpp"
#include "core/services/ffmpeg_bootstrap.hpp"
#include "support/download_host.hpp"
#include "support/log_capture.hpp"
#include "support/temp_home.hpp"
#include "support/zip_maker.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;
using config::Os;
using test::make_zip;
using Report = std::pair<double, std::string>;

const std::string SETUP = "Downloading video encoding component (one-time setup)\u2026";
const std::string INSTALLING = "Installing video encoding component\u2026";
const std::string INSTALLED = "Video encoding component installed";
// The count is in whole megabytes, so the small archives served here are expected to read 0 MB.
std::string downloading(int mb)
{
    return "Downloading video encoding component\u2026 " + std::to_string(mb) + " MB";
}

const std::string FAILED = "Download failed. Check your internet and try again.";
const std::string UNVERIFIABLE =
    "This download cannot be verified, so it was not installed. Install FFmpeg yourself from "
    "https://ffmpeg.org/download.html and put ffmpeg and ffprobe on your PATH (or set FFMPEG_PATH and "
    "FFPROBE_PATH).";
constexpr const char* WINDOWS_PATH = "/ffmpeg/builds/packages/ffmpeg-8.1.2-essentials_build.zip";

// ffplay.exe and the README are there to prove that unwanted members are not installed. Passing
// false leaves out ffprobe.exe, which gives a well-formed archive that still cannot complete an
// install.
std::string windows_zip(bool with_ffprobe = true)
{
    std::vector<test::ZipEntry> entries = {
        {"ffmpeg-8.1.2-essentials_build/", "", true},
        {"ffmpeg-8.1.2-essentials_build/bin/ffmpeg.exe", "MZ ffmpeg 8.1.2"},
        {"ffmpeg-8.1.2-essentials_build/bin/ffplay.exe", "MZ ffplay 8.1.2"},
        {"ffmpeg-8.1.2-essentials_build/doc/README.txt", "docs"},
    };
    if (with_ffprobe) {
        entries.push_back({"ffmpeg-8.1.2-essentials_build/bin/ffprobe.exe", "MZ ffprobe 8.1.2"});
    }
    return make_zip(entries);
}

// The second real match, under other/, checks that the first one in archive order is the one
// installed.
std::string mac_zip(const std::string& tool, const std::string& content)
{
    // A folder named like the tool and look-alike names come first; only a
    // file whose base name is exactly the tool counts.
    return make_zip({{tool + "/", "", true},
                     {tool + ".txt", "not me"},
                     {"x" + tool, "not me"},
                     {"build/" + tool, content},
                     {"other/" + tool, "second copy"}});
}

// An installer over a temporary home, a local download host and a tool
// lookup that sees only the managed bin folder and an empty search path, so
// the machine's own ffmpeg never counts.
class Installer : public ::testing::Test {
protected:
    // Both folders must exist before a run: the search path points at one, and the emptiness check
    // on the other throws if the folder is absent.
    void SetUp() override
    {
        fs::create_directories(temp_root_);
        fs::create_directories(empty_dir_);
    }

    InstallerEnv env(Os os)
    {
        binaries::ToolPlaces places;
        places.os = os;
        // Every variable but PATH reads as unset, so overrides such as FFMPEG_PATH on the
        // developer's machine cannot reach the lookup.
        places.env = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "PATH") {
                return empty_dir_.string();
            }
            return std::nullopt;
        };
        // Asking for the folder also creates it, so a failure to create it surfaces as an error
        // from the lookup as well as from the installer's own use of bin_dir.
        places.managed_bin_dir = [this]() -> Result<fs::path> {
            if (auto made = config::ensure_dir(bin_); !made) {
                return made.error();
            }
            return bin_;
        };
        // Each call to env() starts with a new resolver and therefore no remembered lookups, which
        // is why the loops below build a new environment after wiping the bin folder.
        resolver_ = std::make_shared<binaries::BinaryResolver>(places);

        InstallerEnv e;
        e.os = os;
        e.bin_dir = places.managed_bin_dir;
        // Both functions hold the same resolver by shared pointer, so forgetting really clears
        // what find_tool remembers. An environment built earlier keeps its own resolver even after
        // resolver_ is replaced by a later env() call.
        e.find_tool = [r = resolver_](std::string_view tool) { return r->resolve(tool); };
        e.forget_lookups = [r = resolver_] { r->clear(); };
        e.temp_root = temp_root_;
        // Every source holds a digest, as shipped ones do; serve() pins the real one.
        const std::string pinned = digest::sha256_hex("the published archive").value();
        e.sources.windows_archive = {host_.url(WINDOWS_PATH), pinned, {}};
        for (const std::string tool : {"ffmpeg", "ffprobe"}) {
            e.sources.macos[tool] = {{host_.url("/m1/" + tool + ".zip"), pinned, {}},
                                     {host_.url("/m2/" + tool + ".zip"), pinned, {}}};
        }
        return e;
    }

    // Serves the bytes and pins their digest for that URL.
    void serve(ArchiveSource& source, const std::string& bytes, bool with_length = true)
    {
        // Cutting the host's root from the URL leaves the path to serve, such as /m1/ffmpeg.zip,
        // so the source must point at host_. The digest is overwritten here, so a test that wants
        // a wrong or empty one has to set it after this call.
        host_.serve(source.url.substr(host_.root_url().size()), bytes, with_length);
        source.sha256 = digest::sha256_hex(bytes).value();
    }

    InstallResult run(const InstallerEnv& e)
    {
        return ensure_recorder_binaries([this](double f, const std::string& m) { reports_.emplace_back(f, m); }, e);
    }

    // The fractions come from floating-point arithmetic, hence the tolerance. The size assertion
    // guards the indexing below, but it only leaves this helper; the calling test carries on.
    void expect_reports(const std::vector<Report>& expected)
    {
        ASSERT_EQ(reports_.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_NEAR(reports_[i].first, expected[i].first, 1e-9) << "report " << i;
            EXPECT_EQ(reports_[i].second, expected[i].second) << "report " << i;
        }
    }

    // This throws when the folder itself is gone, so the installer has to remove what it put
    // inside and leave the folder in place.
    bool temp_root_is_empty() const { return fs::is_empty(temp_root_); }

    // Declaration order matters: the paths below are initialised from home_, so it must come
    // before them.
    test::TempHome home_;
    test::DownloadHost host_;
    test::LogCapture logs_;
    fs::path bin_ = home_.path() / ".orvella" / "bin";
    // Deep enough that members climbing three levels would still land inside the home.
    fs::path temp_root_ = home_.path() / "tmp" / "deep" / "er";
    fs::path empty_dir_ = home_.path() / "empty-path";
    std::shared_ptr<binaries::BinaryResolver> resolver_;
    std::vector<Report> reports_;
};

TEST_F(Installer, WindowsInstallsBothToolsFromOneArchive)
{
    // One archive carries both tools, so there is a single download span, ending at 0.85, and a
    // single hit on the host.
    auto e = env(Os::Windows);
    serve(e.sources.windows_archive, windows_zip());
    const auto result = run(e);
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_FALSE(result.error.has_value());
    expect_reports({{0.05, SETUP}, {0.85, downloading(0)}, {0.88, INSTALLING}, {1.0, INSTALLED}});

    EXPECT_EQ(test::read_file(bin_ / "ffmpeg.exe"), "MZ ffmpeg 8.1.2");
    EXPECT_EQ(test::read_file(bin_ / "ffprobe.exe"), "MZ ffprobe 8.1.2");
    EXPECT_FALSE(fs::exists(bin_ / "ffplay.exe"));
    EXPECT_FALSE(fs::exists(bin_ / "ffmpeg.exe.tmp"));
    // Permissions come from the unpacked file; no execute bits are added on Windows.
    EXPECT_EQ(fs::status(bin_ / "ffmpeg.exe").permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(temp_root_is_empty());
    EXPECT_EQ(host_.hits(WINDOWS_PATH), 1);
    EXPECT_EQ(logs_.messages("INFO"),
              std::vector<std::string>{"Recorder binaries ready \u2192 ffmpeg=" + (bin_ / "ffmpeg.exe").string() +
                                       " ffprobe=" + (bin_ / "ffprobe.exe").string()});
}

// A tool the lookup already finds is left alone even though the archive holds another copy of it;
// its content is not examined.
TEST_F(Installer, WindowsWithOnlyFfprobeMissingInstallsOnlyFfprobe)
{
    test::write_file(bin_ / "ffmpeg.exe", "existing ffmpeg");
    auto e = env(Os::Windows);
    serve(e.sources.windows_archive, windows_zip());
    ASSERT_TRUE(run(e).ok);
    EXPECT_EQ(host_.hits(WINDOWS_PATH), 1);
    EXPECT_EQ(test::read_file(bin_ / "ffmpeg.exe"), "existing ffmpeg");
    EXPECT_EQ(test::read_file(bin_ / "ffprobe.exe"), "MZ ffprobe 8.1.2");
}

TEST_F(Installer, WindowsDigestMismatchInstallsNothing)
{
    auto e = env(Os::Windows);
    serve(e.sources.windows_archive, windows_zip());
    // Replacing the digest after serve() leaves good bytes with the wrong expectation. The reports
    // below end at 0.85 without the installing step, which places the check between download and
    // unpacking.
    e.sources.windows_archive.sha256 = digest::sha256_hex("some other archive").value();
    const auto result = run(e);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, FAILED);
    EXPECT_FALSE(fs::exists(bin_ / "ffmpeg.exe"));
    EXPECT_FALSE(fs::exists(bin_ / "ffprobe.exe"));
    EXPECT_TRUE(temp_root_is_empty());  // nothing was unpacked
    expect_reports({{0.05, SETUP}, {0.85, downloading(0)}});
    EXPECT_EQ(logs_.messages("WARNING"),
              std::vector<std::string>{"Video encoding component bootstrap failed: checksum mismatch for " +
                                       e.sources.windows_archive.url});
}

TEST_F(Installer, ArchivesThatCannotBeCheckedAreRefusedBeforeAnyDownload)
{
    // Neither a held digest nor a checksum file: the user is told to install
    // FFmpeg by hand, not to check the connection.
    auto windows = env(Os::Windows);
    serve(windows.sources.windows_archive, windows_zip());
    windows.sources.windows_archive.sha256.clear();
    auto mac = env(Os::MacOs);
    // Only ffprobe loses its digests, on both mirrors, while ffmpeg keeps its own. The refusal
    // must still come before ffmpeg is fetched, so all missing tools are checked up front. One
    // mirror with a digest would be enough to go on, as the fallback test below shows.
    for (auto& source : mac.sources.macos["ffprobe"]) {
        serve(source, mac_zip("ffprobe", "unverifiable"));
        source.sha256.clear();
    }
    const std::pair<InstallerEnv, std::string> cases[] = {
        {windows, "no known checksum for " + windows.sources.windows_archive.url},
        {mac, "no known checksum for any download of ffprobe"},
    };
    for (const auto& [e, reason] : cases) {
        logs_.clear();
        reports_.clear();
        const auto result = run(e);
        EXPECT_FALSE(result.ok) << reason;
        EXPECT_EQ(result.error, UNVERIFIABLE) << reason;
        EXPECT_TRUE(reports_.empty()) << reason;
        EXPECT_EQ(logs_.messages("WARNING"),
                  std::vector<std::string>{"Video encoding component bootstrap failed: " + reason});
    }
    EXPECT_TRUE(host_.requests().empty());  // refused before a single byte is fetched
    EXPECT_FALSE(fs::exists(bin_ / "ffmpeg.exe"));
    EXPECT_FALSE(fs::exists(bin_ / "ffprobe"));
}

TEST_F(Installer, ChecksumFileBesideTheArchiveDecides)
{
    const std::string archive = windows_zip();
    // The variable shares its name with the namespace. That compiles because a name before :: is
    // looked up among namespaces and types only, so digest::sha256_hex keeps working here and
    // further down.
    const std::string digest = digest::sha256_hex(archive).value();
    const std::string name = "ffmpeg-8.1.2-essentials_build.zip";
    test::DownloadHost elsewhere;
    struct Case {
        const char* name;
        std::function<std::string()> publish;  // serves the checksum file, returns its URL
        bool installs;
        std::string reason_start;  // of the warning when refused
        int archive_downloads;
    };
    const std::string sums_path = std::string(WINDOWS_PATH) + ".sha256";
    // Publishing is put off until the case runs, because the cases on this host share one path.
    // Serving them all while the table is built would leave just the last body in place.
    auto on_host = [&](const std::string& body) {
        return [this, body, sums_path] {
            host_.serve(sums_path, body);
            return host_.url(sums_path);
        };
    };
    // Accepted is a single line with the digest alone or followed by the archive's own name, here
    // with the asterisk sha256sum writes for binary mode. A right digest beside another file's
    // name is refused. Mismatch is the only refusal that costs an archive download; the other bad
    // checksum files are turned down before it, hence their count of 0.
    const Case cases[] = {
        {"DigestAlone", on_host(digest + "\n"), true, "", 1},
        {"DigestAndName", on_host(digest + " *" + name + "\n"), true, "", 1},
        {"Mismatch", on_host(digest::sha256_hex("another build").value() + "  " + name), false,
         "checksum mismatch for ", 1},
        {"OtherFileNamed", on_host(digest + "  ffmpeg-7.0-essentials_build.zip"), false, "malformed checksum file ", 0},
        {"SeveralLines", on_host(digest + "  " + name + "\n" + digest + "  x.zip\n"), false, "malformed checksum file ",
         0},
        {"ErrorPage", on_host("<html><body>Not Found</body></html>"), false, "malformed checksum file ", 0},
        {"Missing",
         [this, sums_path] {
             host_.fail(sums_path, 404);
             return host_.url(sums_path);
         },
         false, "cannot read the checksum file ", 0},
        {"OnAnotherHost",
         [&] {
             elsewhere.serve("/sums", digest);
             return elsewhere.url("/sums");
         },
         false, "the checksum file ", 0},
    };
    for (const auto& c : cases) {
        reports_.clear();
        logs_.clear();
        fs::remove_all(bin_);
        auto e = env(Os::Windows);
        // The host is used directly because serve() would pin a digest, and here the checksum file
        // has to be the only source of one.
        host_.serve(WINDOWS_PATH, archive);
        // Hits add up over the whole loop, so each case counts from where the previous one ended.
        const int downloads_before = host_.hits(WINDOWS_PATH);
        e.sources.windows_archive.sha256.clear();
        e.sources.windows_archive.checksum_url = c.publish();

        const auto result = run(e);
        EXPECT_EQ(result.ok, c.installs) << c.name << ": " << result.error.value_or("");
        EXPECT_EQ(host_.hits(WINDOWS_PATH) - downloads_before, c.archive_downloads) << c.name;
        if (c.installs) {
            EXPECT_EQ(test::read_file(bin_ / "ffprobe.exe"), "MZ ffprobe 8.1.2") << c.name;
            EXPECT_TRUE(logs_.messages("WARNING").empty()) << c.name;
            continue;
        }
        // With a checksum file named, a refusal gives the general download message, not the advice
        // to install by hand that a source with no means of checking gets.
        EXPECT_EQ(result.error, FAILED) << c.name;
        EXPECT_FALSE(fs::exists(bin_ / "ffmpeg.exe")) << c.name;
        EXPECT_TRUE(temp_root_is_empty()) << c.name;
        const auto warnings = logs_.messages("WARNING");
        ASSERT_EQ(warnings.size(), 1U) << c.name;
        EXPECT_TRUE(warnings[0].starts_with("Video encoding component bootstrap failed: " + c.reason_start))
            << c.name << ": " << warnings[0];
    }
    EXPECT_EQ(elsewhere.hits("/sums"), 0);  // a digest from another host is not even asked for
}

TEST_F(Installer, WindowsBadArchivesFailAndKeepEarlierTools)
{
    const std::string good = windows_zip();
    // serve() pins the digest of these very bytes, so they pass the checksum and the failure has
    // to come from unpacking or from looking for the tool. Cutting 40 bytes removes the 22-byte
    // end record that a ZIP without a comment closes with, and readers need that record to find
    // the members.
    const std::pair<std::string, std::string> cases[] = {
        {"Truncated", good.substr(0, good.size() - 40)},
        {"NotAZip", "<html><body>Service Unavailable</body></html>"},
        {"LacksFfprobe", windows_zip(false)},
    };
    for (const auto& [name, bytes] : cases) {
        reports_.clear();
        logs_.clear();
        fs::remove_all(bin_);
        // The old ffmpeg.exe counts as present, so ffprobe.exe is the one tool wanted. That is
        // also why the last case complains about ffprobe.exe alone.
        test::write_file(bin_ / "ffmpeg.exe", "old ffmpeg");
        auto e = env(Os::Windows);
        serve(e.sources.windows_archive, bytes);
        const auto result = run(e);
        EXPECT_FALSE(result.ok) << name;
        EXPECT_EQ(result.error, FAILED) << name;
        EXPECT_EQ(test::read_file(bin_ / "ffmpeg.exe"), "old ffmpeg") << name;
        EXPECT_FALSE(fs::exists(bin_ / "ffprobe.exe")) << name;
        EXPECT_TRUE(temp_root_is_empty()) << name;
        const auto warnings = logs_.messages("WARNING");
        ASSERT_EQ(warnings.size(), 1U) << name;
        EXPECT_TRUE(warnings[0].starts_with("Video encoding component bootstrap failed: ")) << warnings[0];
        if (name == "LacksFfprobe") {
            EXPECT_EQ(warnings[0], "Video encoding component bootstrap failed: ffprobe.exe missing from download");
        }
    }
}

TEST_F(Installer, WindowsMembersThatClimbOutStayInTheTemporaryFolder)
{
    auto e = env(Os::Windows);
    // The first member climbs with parent steps, the second uses an absolute path, and the last
    // climbs from inside a folder. The install is still expected to succeed, and the climbing
    // ffprobe.exe is still found and used.
    serve(e.sources.windows_archive, make_zip({{"../../../escaped.txt", "e1"},
                                               {"/abs/escaped2.txt", "e2"},
                                               {"pkg/ffmpeg.exe", "MZ ffmpeg"},
                                               {"pkg/../../../ffprobe.exe", "MZ ffprobe"}}));
    const auto result = run(e);
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    EXPECT_EQ(test::read_file(bin_ / "ffprobe.exe"), "MZ ffprobe");
    // Everything written under the home is the two tools: nothing climbed
    // out of the temporary folder, which is gone.
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(home_.path())) {
        if (entry.is_regular_file()) {
            files.push_back(fs::relative(entry.path(), home_.path()).generic_string());
        }
    }
    // Directory iteration has no fixed order, so the list is sorted before comparing.
    std::sort(files.begin(), files.end());
    // The extra parentheses keep the macro from splitting its arguments at the commas inside the
    // braces.
    EXPECT_EQ(files, (std::vector<std::string>{".orvella/bin/ffmpeg.exe", ".orvella/bin/ffprobe.exe"}));
}

TEST_F(Installer, MacOsInstallsEachToolFromTheFirstMirror)
{
    auto e = env(Os::MacOs);
    serve(e.sources.macos["ffmpeg"][0], mac_zip("ffmpeg", "#!/bin/sh\necho ffmpeg\n"));
    serve(e.sources.macos["ffprobe"][0], mac_zip("ffprobe", "#!/bin/sh\necho ffprobe\n"));
    // A lookup made before the install remembers "not found"; the installer must clear that.
    ASSERT_FALSE(resolver_->resolve("ffmpeg").value().has_value());

    const auto result = run(e);
    ASSERT_TRUE(result.ok) << result.error.value_or("");
    // Two missing tools share 0.05 to 0.95 equally, 0.45 each: ffmpeg runs from 0.05 to 0.5 and
    // ffprobe from 0.5 to 0.95. Installing is reported 0.02 before the end of a span, so the
    // fraction steps back from 0.5 to 0.48 and from 0.95 to 0.93. A progress display must not
    // assume that it only grows.
    expect_reports({{0.05, SETUP},
                    {0.5, downloading(0)},
                    {0.48, INSTALLING},
                    {0.5, SETUP},
                    {0.95, downloading(0)},
                    {0.93, INSTALLING},
                    {1.0, INSTALLED}});
    for (const std::string tool : {"ffmpeg", "ffprobe"}) {
        const fs::path path = bin_ / tool;
        EXPECT_EQ(test::read_file(path), "#!/bin/sh\necho " + tool + "\n");
        // Unlike on Windows, execute permission is needed for owner, group and others; comparing
        // the masked bits with the full mask fails if one of them is absent.
        const auto exec = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
        EXPECT_EQ(fs::status(path).permissions() & exec, exec) << tool;
        // This lookup goes through the resolver that answered "not found" for ffmpeg above, so it
        // passes only if the install cleared that answer.
        EXPECT_EQ(resolver_->resolve(tool).value(), std::optional<fs::path>(path));
        EXPECT_EQ(host_.hits("/m2/" + tool + ".zip"), 0);
    }
    EXPECT_TRUE(logs_.messages("WARNING").empty());
}

TEST_F(Installer, MacOsWithOnlyFfprobeMissingUsesTheWholeSpan)
{
    test::write_file(bin_ / "ffmpeg", "present");
    auto e = env(Os::MacOs);
    serve(e.sources.macos["ffprobe"][0], mac_zip("ffprobe", "probe"));
    ASSERT_TRUE(run(e).ok);
    // With one tool to fetch, its span is the full 0.05 to 0.95 instead of half of it, and
    // installing lands at 0.95 - 0.02 = 0.93.
    expect_reports({{0.05, SETUP}, {0.95, downloading(0)}, {0.93, INSTALLING}, {1.0, INSTALLED}});
    EXPECT_EQ(host_.hits("/m1/ffmpeg.zip"), 0);
    EXPECT_EQ(test::read_file(bin_ / "ffmpeg"), "present");
}

TEST_F(Installer, MacOsFallsBackToTheSecondMirror)
{
    struct Case {
        const char* name;
        std::function<void(ArchiveSource&)> break_first;
        std::string reason_start;
    };
    // Each entry spoils the first mirror at a different stage: the request, the digest, the
    // unpacking, the lack of a digest, and the search for the tool. Where the digest has to be
    // wrong or empty, it is changed after serve() has set it.
    const Case cases[] = {
        {"NotFound", [this](ArchiveSource& s) { host_.fail(s.url.substr(host_.root_url().size()), 404); }, "HTTP 404"},
        {"DigestMismatch",
         [this](ArchiveSource& s) {
             serve(s, mac_zip("ffmpeg", "tampered"));
             s.sha256 = digest::sha256_hex("the published archive").value();
         },
         "checksum mismatch for "},
        {"NotAZip", [this](ArchiveSource& s) { serve(s, "<html>moved</html>"); }, "not a valid ZIP archive"},
        {"NoKnownDigest",
         [this](ArchiveSource& s) {
             serve(s, mac_zip("ffmpeg", "unverifiable"));
             s.sha256.clear();
         },
         "no known checksum for "},
        {"ToolMissing",
         [this](ArchiveSource& s) {
             serve(s, make_zip({{"bin/ffprobe", "p"}}));
         },
         "the downloaded archive does not contain ffmpeg"},
    };
    for (const auto& c : cases) {
        reports_.clear();
        logs_.clear();
        fs::remove_all(bin_);
        test::write_file(bin_ / "ffprobe", "present");
        auto e = env(Os::MacOs);
        // This must be a reference, so that the damage done by break_first reaches the environment
        // handed to run().
        auto& first = e.sources.macos["ffmpeg"][0];
        c.break_first(first);
        serve(e.sources.macos["ffmpeg"][1], mac_zip("ffmpeg", "from mirror two"));

        const auto result = run(e);
        ASSERT_TRUE(result.ok) << c.name << ": " << result.error.value_or("");
        EXPECT_EQ(test::read_file(bin_ / "ffmpeg"), "from mirror two") << c.name;
        const auto warnings = logs_.messages("WARNING");
        // A single warning, naming the mirror, shows that a failed mirror is logged but the
        // install as a whole is not reported as failed once the next one works.
        ASSERT_EQ(warnings.size(), 1U) << c.name;
        const std::string prefix = "video encoding component download failed from " + first.url + ": ";
        EXPECT_TRUE(warnings[0].starts_with(prefix + c.reason_start)) << warnings[0];
        // The second source starts the same span again.
        ASSERT_GE(reports_.size(), 2U);
        EXPECT_EQ(reports_.front(), Report(0.05, SETUP));
        EXPECT_EQ(reports_.back(), Report(1.0, INSTALLED));
    }
}

TEST_F(Installer, MacOsStopsWhenBothMirrorsFail)
{
    auto e = env(Os::MacOs);
    host_.fail("/m1/ffmpeg.zip", 503);
    host_.fail("/m2/ffmpeg.zip", 404);
    serve(e.sources.macos["ffprobe"][0], mac_zip("ffprobe", "probe"));
    const auto result = run(e);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, FAILED);
    EXPECT_EQ(host_.hits("/m1/ffprobe.zip"), 0);  // the first failing tool ends the install
    EXPECT_FALSE(fs::exists(bin_ / "ffmpeg"));
    // Each mirror logs its own reason, and the closing warning repeats the last one, HTTP 404, not
    // the 503 that came first.
    EXPECT_EQ(logs_.messages("WARNING"),
              (std::vector<std::string>{
                  "video encoding component download failed from " + host_.url("/m1/ffmpeg.zip") + ": HTTP 503",
                  "video encoding component download failed from " + host_.url("/m2/ffmpeg.zip") + ": HTTP 404",
                  "Video encoding component bootstrap failed: HTTP 404"}));
    // Setup appears twice at 0.05 because the second mirror starts the span over; an HTTP error
    // produces no download report in between.
    expect_reports({{0.05, SETUP}, {0.05, SETUP}});
}

TEST_F(Installer, MacOsWithoutContentLengthReportsTheMiddleOfTheSpan)
{
    // Pseudo-random bytes hardly compress, so the archive stays near 600 KiB, where a run of zeros
    // could shrink to almost nothing. The fixed seed gives the same bytes on every run, and
    // unsigned overflow wraps by definition. The top byte is taken because the low bits of such a
    // generator repeat quickly: from seed 7 the first state is 1025555898 and its top byte is 61.
    std::string big(600 * 1024, '\0');
    std::uint32_t state = 7;
    for (char& c : big) {
        state = state * 1664525U + 1013904223U;
        c = static_cast<char>(state >> 24);
    }
    test::write_file(bin_ / "ffmpeg", "present");
    auto e = env(Os::MacOs);
    const std::string archive = mac_zip("ffprobe", big);
    // A size between 512 and 768 KiB covers three pieces of 256 KiB, the last one partial, which
    // agrees with the three download reports expected below. Without a total length they all sit
    // at the middle of the span, (0.05 + 0.95) / 2 = 0.5.
    ASSERT_GT(archive.size(), 512U * 1024U);
    ASSERT_LT(archive.size(), 768U * 1024U);
    serve(e.sources.macos["ffprobe"][0], archive, /*with_length=*/false);
    ASSERT_TRUE(run(e).ok);
    expect_reports({{0.05, SETUP},
                    {0.5, downloading(0)},
                    {0.5, downloading(0)},
                    {0.5, downloading(0)},
                    {0.93, INSTALLING},
                    {1.0, INSTALLED}});
    EXPECT_EQ(test::read_file(bin_ / "ffprobe"), big);
}

TEST_F(Installer, ThrowingProgressCallbackDoesNotStopTheInstall)
{
    auto e = env(Os::MacOs);
    serve(e.sources.macos["ffmpeg"][0], mac_zip("ffmpeg", "f"));
    serve(e.sources.macos["ffprobe"][0], mac_zip("ffprobe", "p"));
    int calls = 0;
    const auto result = ensure_recorder_binaries(
        [&calls](double, const std::string&) {
            ++calls;
            throw std::runtime_error("splash closed");
        },
        e);
    EXPECT_TRUE(result.ok);
    // Seven is the full number of reports for two tools, so the callback goes on being called
    // after it has thrown.
    EXPECT_EQ(calls, 7);
    EXPECT_TRUE(fs::exists(bin_ / "ffprobe"));
}

TEST_F(Installer, NothingMissingMeansNoNetworkOnAnySystem)
{
    // Linux succeeds here although it cannot install anything, so the search for missing tools has
    // to come before the check of the system.
    for (const Os os : {Os::Linux, Os::MacOs, Os::Windows}) {
        reports_.clear();
        const bool windows = os == Os::Windows;
        test::write_file(bin_ / (windows ? "ffmpeg.exe" : "ffmpeg"), "f");
        test::write_file(bin_ / (windows ? "ffprobe.exe" : "ffprobe"), "p");
        const auto result = run(env(os));
        EXPECT_TRUE(result.ok);
        EXPECT_FALSE(result.error.has_value());
        expect_reports({{1.0, "Video encoding component ready"}});
    }
    EXPECT_TRUE(host_.requests().empty());
    EXPECT_TRUE(logs_.lines().empty());
}

// Declining on an unsupported system is not treated as a failed download: it has its own message
// and leaves no warning in the log.
TEST_F(Installer, LinuxDeclinesWithoutDownloadingReportingOrLogging)
{
    test::write_file(bin_ / "ffmpeg", "f");  // only ffprobe is missing
    const auto result = run(env(Os::Linux));
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Automatic video encoding component install is only supported on macOS and Windows.");
    EXPECT_TRUE(reports_.empty());
    EXPECT_TRUE(host_.requests().empty());
    EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(Installer, ToolsStillMissingAfterTheInstallAreReported)
{
    auto e = env(Os::MacOs);
    serve(e.sources.macos["ffmpeg"][0], mac_zip("ffmpeg", "f"));
    serve(e.sources.macos["ffprobe"][0], mac_zip("ffprobe", "p"));
    // This lookup plants the remembered "not found" that the check after the install will run
    // into.
    ASSERT_FALSE(resolver_->resolve("ffprobe").value().has_value());
    e.forget_lookups = [] {};  // the remembered "not found" then survives
    const auto result = run(e);
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "Install finished but video encoding component is incomplete.");
    EXPECT_TRUE(fs::exists(bin_ / "ffprobe"));
    // Neither the ready line nor a bootstrap warning is logged; the returned error is the only
    // sign.
    EXPECT_TRUE(logs_.lines().empty());
}

TEST_F(Installer, UnwritableBinFolderIsADownloadFailure)
{
    // A plain file where the parent folder belongs makes creating the bin folder fail. The normal
    // lookup would hit the same error first, so find_tool is replaced with one that succeeds and
    // finds nothing, which lets the installer reach its own use of the folder.
    test::write_file(home_.path() / ".orvella", "a file where the data folder should be");
    auto e = env(Os::MacOs);
    e.find_tool = [](std::string_view) { return Result<binaries::ToolPath>(binaries::ToolPath{}); };
    const auto result = run(e);
    EXPECT_EQ(result.error, FAILED);
    const auto warnings = logs_.messages("WARNING");
    ASSERT_EQ(warnings.size(), 1U);
    EXPECT_TRUE(warnings[0].starts_with("Video encoding component bootstrap failed: ")) << warnings[0];
    EXPECT_TRUE(host_.requests().empty());
}

TEST(InstallerDefaults, FollowThisProcessesLookupAndDataFolder)
{
    // The real lookup with an empty search path and no overrides: on Linux
    // the installer then declines, whatever the machine has installed.
    test::TempHome home;
    const fs::path empty = home.path() / "empty";
    fs::create_directories(empty);
    test::ScopedEnv path("PATH", empty.string());
    test::ScopedEnv ffmpeg("FFMPEG_PATH", std::nullopt);
    test::ScopedEnv ffprobe("FFPROBE_PATH", std::nullopt);
    // The process-wide lookup remembers its answers, so it has to be cleared after each change of
    // the environment, and once more at the end so that later tests do not get paths from this
    // temporary home.
    binaries::clear_binary_cache();
    std::vector<Report> reports;
    const auto declined = ensure_recorder_binaries([&](double f, const std::string& m) { reports.emplace_back(f, m); });
    EXPECT_EQ(declined.error, "Automatic video encoding component install is only supported on macOS and Windows.");
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(managed_tool_path("ffmpeg").value(), home.data_dir() / "bin" / "ffmpeg");
    // This overload only joins the folder and the tool name, adding .exe for Windows, so the
    // folder need not exist.
    EXPECT_EQ(managed_tool_path("/b", "ffprobe", Os::Windows), fs::path("/b/ffprobe.exe"));

    // With both tools named by their overrides nothing is needed.
    test::write_file(home.path() / "tools" / "ffmpeg", "f");
    test::write_file(home.path() / "tools" / "ffprobe", "p");
    test::ScopedEnv ffmpeg_set("FFMPEG_PATH", (home.path() / "tools" / "ffmpeg").string());
    test::ScopedEnv ffprobe_set("FFPROBE_PATH", (home.path() / "tools" / "ffprobe").string());
    binaries::clear_binary_cache();
    EXPECT_TRUE(ensure_recorder_binaries().ok);
    binaries::clear_binary_cache();
}

}  // namespace
}  // namespace orvella
