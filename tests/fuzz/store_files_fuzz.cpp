// The application's JSON files as a hand edit or a damaged disk leaves them,
// read and changed through their stores. The first byte picks the file
// (creators.json, recordings.json, settings.json), the rest is its content.
//
// What must hold: a load never fails on content; a file that is not JSON is
// kept beside it byte for byte before the default replaces it; a list with
// records past the limits is kept the same way before the other records
// replace it (settings have no records: past the limits is not JSON); a document of
// another shape is kept the same way at the first change; every value read
// back after a change equals what was there, keys in their order; and the
// written file reads back as a document that writes out to the same text.
#include <algorithm>
#include <fstream>
#include <iterator>

#include "core/base/config.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/credentials.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/settings.hpp"
#include "fuzz/fuzz_check.hpp"

namespace {

using namespace orvella;
namespace fs = std::filesystem;

std::string read_file(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    FUZZ_CHECK(in.good());
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const fs::path& path, std::string_view content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    out.close();
    FUZZ_CHECK(out.good());
}

bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

// The copies of `path` kept aside as "<name>.corrupt-…".
std::vector<fs::path> kept_copies(const fs::path& path)
{
    std::vector<fs::path> copies;
    const std::string prefix = path.filename().string() + ".corrupt-";
    for (const auto& entry : fs::directory_iterator(path.parent_path())) {
        if (entry.path().filename().string().starts_with(prefix)) {
            copies.push_back(entry.path());
        }
    }
    return copies;
}

// `content` is kept aside exactly once, byte for byte, when `kept` says so;
// otherwise nothing is.
void check_kept(const fs::path& path, std::string_view content, bool kept)
{
    const auto copies = kept_copies(path);
    FUZZ_CHECK(copies.size() == (kept ? 1U : 0U));
    if (kept) {
        FUZZ_CHECK(read_file(copies.front()) == content);
    }
}

// The file as written reads back as a document that writes the same text.
Json check_round_trip(const fs::path& path)
{
    const std::string text = read_file(path);
    auto document = parse_json_text(text);
    FUZZ_CHECK(document.has_value());
    FUZZ_CHECK(to_json_text(*document) == text);
    FUZZ_CHECK(fuzz::is_utf8(text));
    return std::move(*document);
}

std::vector<Json> objects_in(const std::optional<Json>& document)
{
    std::vector<Json> objects;
    if (document && document->is_array()) {
        std::copy_if(document->begin(), document->end(), std::back_inserter(objects),
                     [](const Json& element) { return element.is_object(); });
    }
    return objects;
}

// The elements of `before`, in order and unchanged, at the start of `after`.
void check_kept_in_order(const Json& before, const Json& after)
{
    FUZZ_CHECK(after.is_array() && after.size() >= before.size());
    for (std::size_t i = 0; i < before.size(); ++i) {
        FUZZ_CHECK(after[i] == before[i]);
    }
}

// `parsed` is what parse_json_records read; `dropped` says it left records out.
void fuzz_creators(const fs::path& path, std::string_view content, const std::optional<Json>& parsed, bool dropped)
{
    CreatorStore store(path);
    const auto listed = store.list();
    FUZZ_CHECK(listed.ok());
    const bool list_file = parsed && parsed->is_array();
    check_kept(path, content, (!parsed && !is_blank(content)) || dropped);
    FUZZ_CHECK(listed.value() == objects_in(parsed));
    if (parsed && !dropped) {
        FUZZ_CHECK(read_file(path) == content);  // a read rewrites nothing valid
    }

    const auto added = store.add(" TikTok ", " Fuzz ");
    FUZZ_CHECK(added.ok() && added.value().is_object());
    const Json after = check_round_trip(path);
    check_kept(path, content, (!is_blank(content) && !list_file) || dropped);
    if (list_file) {
        check_kept_in_order(*parsed, after);
        FUZZ_CHECK(after.size() == parsed->size() || after.back() == added.value());
    } else {
        FUZZ_CHECK(after == Json::array({added.value()}));
    }
    FUZZ_CHECK(store.list().value().size() == objects_in(after).size());
}

void fuzz_recordings(const fs::path& path, std::string_view content, const std::optional<Json>& parsed, bool dropped)
{
    RecordingStore store(path);
    const auto listed = store.list();
    FUZZ_CHECK(listed.ok());
    const bool list_file = parsed && parsed->is_array();
    check_kept(path, content, (!parsed && !is_blank(content)) || dropped);
    FUZZ_CHECK(listed.value().size() == objects_in(parsed).size());
    for (std::size_t i = 1; i < listed.value().size(); ++i) {
        FUZZ_CHECK(integer_field(listed.value()[i - 1], "started_at") >=
                   integer_field(listed.value()[i], "started_at"));
    }

    // Added, then deleted: the file holds again what it held.
    const auto added = store.add(Json{{"title", "Fuzz"}, {"started_at", 7}});
    FUZZ_CHECK(added.ok());
    const std::string* id = string_field(added.value(), "id");
    FUZZ_CHECK(id != nullptr && id->size() == 36);
    const Json after_add = check_round_trip(path);
    FUZZ_CHECK(after_add.is_array() && after_add.back() == added.value());
    if (list_file) {
        check_kept_in_order(*parsed, after_add);
        FUZZ_CHECK(after_add.size() == parsed->size() + 1);
    }
    const auto deleted = store.delete_recording(*id);
    FUZZ_CHECK(deleted.ok() && deleted.value() == added.value());
    const Json after_delete = check_round_trip(path);
    FUZZ_CHECK(after_delete == (list_file ? *parsed : Json::array()));
    check_kept(path, content, (!is_blank(content) && !list_file) || dropped);
}

void fuzz_settings(const fs::path& path, std::string_view content, const std::optional<Json>& parsed)
{
    auto credentials = std::make_shared<MemoryCredentialStore>();
    SettingsStore store(path, credentials);
    const auto loaded = store.load();
    FUZZ_CHECK(loaded.ok() && loaded.value().is_object());
    check_kept(path, content, !parsed && !is_blank(content));

    // The known keys first, in their order, then the file's others in theirs.
    const Json& defaults = default_settings();
    const auto& settings = loaded.value();
    FUZZ_CHECK(settings.size() >= defaults.size());
    auto it = settings.begin();
    for (const auto& known : defaults.items()) {
        FUZZ_CHECK(it.key() == known.key());
        ++it;
    }
    const bool object_file = parsed && parsed->is_object();
    if (object_file) {
        std::size_t extra = 0;
        for (const auto& [key, value] : parsed->items()) {
            if (key == PROXY_PASSWORD_ACCOUNT) {
                // Moved to the credential store, as text.
                const std::string legacy = to_text(value);
                FUZZ_CHECK(settings.contains(key) && settings.at(key) == (legacy.empty() ? value : Json("")));
                if (!legacy.empty()) {
                    FUZZ_CHECK(credentials->get(PROXY_PASSWORD_ACCOUNT).value() == legacy);
                }
                continue;
            }
            FUZZ_CHECK(settings.contains(key) && settings.at(key) == value);
            if (!defaults.contains(key)) {
                FUZZ_CHECK(it != settings.end() && it.key() == key);
                ++it;
                ++extra;
            }
        }
        FUZZ_CHECK(settings.size() == defaults.size() + extra);
    } else {
        FUZZ_CHECK(settings == defaults);
    }

    // The typed readers always give usable values.
    const int interval = store.get_poll_interval_seconds();
    FUZZ_CHECK(std::any_of(config::POLL_INTERVAL_OPTIONS.begin(), config::POLL_INTERVAL_OPTIONS.end(),
                           [&](const auto& option) { return option.first == interval; }));
    const ProxySettings proxy = store.get_proxy();
    FUZZ_CHECK(std::find(PROXY_SCHEME_OPTIONS.begin(), PROXY_SCHEME_OPTIONS.end(), proxy.scheme) !=
               PROXY_SCHEME_OPTIONS.end());
    const auto url = store.get_proxy_url();
    FUZZ_CHECK(!url || fuzz::is_utf8(*url));

    // One change keeps every other value.
    Json expected = store.load().value();
    const auto changed = store.set_poll_interval_seconds(Json(30));
    FUZZ_CHECK(changed.ok());
    expected["poll_interval_seconds"] = 30;
    FUZZ_CHECK(store.load().value() == expected);
    FUZZ_CHECK(check_round_trip(path) == expected);
    check_kept(path, content, !is_blank(content) && !object_file);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    static const fuzz::Scratch scratch;
    if (size == 0) {
        return 0;
    }
    const std::string_view content = fuzz::as_text(data + 1, size - 1);
    fuzz::never_throws([&] {
        scratch.clear();
        const auto records = parse_json_records(content);
        const std::optional<Json> listed = records ? std::optional<Json>(records->document) : std::nullopt;
        const bool dropped = records && records->dropped > 0;
        switch (data[0] % 3) {
        case 0: {
            const fs::path path = scratch.root() / "creators.json";
            write_file(path, content);
            fuzz_creators(path, content, listed, dropped);
            break;
        }
        case 1: {
            const fs::path path = scratch.root() / "recordings.json";
            write_file(path, content);
            fuzz_recordings(path, content, listed, dropped);
            break;
        }
        default: {
            const fs::path path = scratch.root() / "settings.json";
            write_file(path, content);
            fuzz_settings(path, content, parse_json_text(content));
            break;
        }
        }
    });
    return 0;
}
