#include "core/services/json_store.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <limits>
#include <system_error>
#include <vector>

#include "core/base/display_format.hpp"
#include "core/platform/atomic_file.hpp"
#include "core/platform/file_lock.hpp"
#include "core/services/logging.hpp"

namespace orvella {
namespace {

// The library's DOM builder with a nesting and a member limit on top.
class DepthLimitedBuilder final : public nlohmann::detail::json_sax_dom_parser<Json> {
public:
    explicit DepthLimitedBuilder(Json& root) : json_sax_dom_parser(root, false) {}

    bool start_object(std::size_t elements)
    {
        members_.push_back(0);
        return enter() && json_sax_dom_parser::start_object(elements);
    }
    bool start_array(std::size_t elements)
    {
        members_.push_back(0);
        return enter() && json_sax_dom_parser::start_array(elements);
    }
    bool key(string_t& name) { return ++members_.back() <= MAX_JSON_MEMBERS && json_sax_dom_parser::key(name); }
    bool end_object()
    {
        members_.pop_back();
        return json_sax_dom_parser::end_object();
    }
    bool end_array()
    {
        members_.pop_back();
        return json_sax_dom_parser::end_array();
    }

private:
    bool enter() const { return members_.size() <= MAX_JSON_DEPTH; }

    // Members so far of each open object or array, innermost last.
    std::vector<std::size_t> members_;
};

using nlohmann::detail::exception;

// The first reading of a document that parse_json_text refused: which
// elements of a top-level list break the limits, building nothing. Any other
// fault (bad text, a top-level object past the limits) ends it.
class LimitScan final {
public:
    bool null() { return value(); }
    bool boolean(bool /*value*/) { return value(); }
    bool number_integer(Json::number_integer_t /*value*/) { return value(); }
    bool number_unsigned(Json::number_unsigned_t /*value*/) { return value(); }
    bool number_float(Json::number_float_t /*value*/, const Json::string_t& /*text*/) { return value(); }
    bool string(Json::string_t& /*value*/) { return value(); }
    bool binary(Json::binary_t& /*value*/) { return value(); }
    bool start_object(std::size_t /*elements*/) { return open(); }
    bool start_array(std::size_t /*elements*/)
    {
        list_ = list_ || members_.empty();
        return open();
    }
    bool key(Json::string_t& /*name*/) { return ++members_.back() <= MAX_JSON_MEMBERS || breach(); }
    bool end_object()
    {
        members_.pop_back();
        return true;
    }
    bool end_array()
    {
        members_.pop_back();
        return true;
    }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const exception& /*error*/)
    {
        return false;
    }

    // One flag per element of the top-level list: true for each to leave out.
    [[nodiscard]] const std::vector<bool>& broken() const { return broken_; }

private:
    bool value()
    {
        if (list_ && members_.size() == 1) {
            broken_.push_back(false);
        }
        return true;
    }
    bool open()
    {
        value();
        members_.push_back(0);
        return members_.size() <= MAX_JSON_DEPTH || breach();
    }
    // Only an element of a top-level list can be left out alone.
    bool breach()
    {
        if (!list_ || members_.size() < 2) {
            return false;
        }
        broken_.back() = true;
        return true;
    }

    bool list_ = false;
    std::vector<std::size_t> members_;  // members so far of each open object or list, innermost last
    std::vector<bool> broken_;
};

// The second reading: hands the builder every event except those of the
// elements the scan found broken.
class ListFilter final {
public:
    ListFilter(DepthLimitedBuilder& builder, const std::vector<bool>& broken) : to_(builder), broken_(broken) {}

    bool null() { return scalar() || to_.null(); }
    bool boolean(bool value) { return scalar() || to_.boolean(value); }
    bool number_integer(Json::number_integer_t value) { return scalar() || to_.number_integer(value); }
    bool number_unsigned(Json::number_unsigned_t value) { return scalar() || to_.number_unsigned(value); }
    bool number_float(Json::number_float_t value, const Json::string_t& text)
    {
        return scalar() || to_.number_float(value, text);
    }
    bool string(Json::string_t& value) { return scalar() || to_.string(value); }
    bool binary(Json::binary_t& value) { return scalar() || to_.binary(value); }
    bool start_object(std::size_t elements) { return open() || to_.start_object(elements); }
    bool start_array(std::size_t elements) { return open() || to_.start_array(elements); }
    bool key(Json::string_t& name) { return skipping_ || to_.key(name); }
    bool end_object() { return close() || to_.end_object(); }
    bool end_array() { return close() || to_.end_array(); }
    bool parse_error(std::size_t position, const std::string& token, const exception& error)
    {
        return to_.parse_error(position, token, error);
    }

private:
    // Each returns true when the event is left out.
    bool scalar()
    {
        if (depth_ == 1) {
            ++index_;
        }
        return skipping_;
    }
    bool open()
    {
        if (depth_ == 1 && !skipping_) {
            skipping_ = index_ < broken_.size() && broken_[index_];
            ++index_;
        }
        ++depth_;
        return skipping_;
    }
    bool close()
    {
        --depth_;
        if (skipping_) {
            skipping_ = depth_ > 1;
            return true;
        }
        return false;
    }

    DepthLimitedBuilder& to_;
    const std::vector<bool>& broken_;
    std::size_t depth_ = 0;
    std::size_t index_ = 0;
    bool skipping_ = false;
};

bool is_blank(std::string_view text)
{
    return text.find_first_not_of(" \t\r\n") == std::string_view::npos;
}

std::string local_stamp()
{
    return format_local_time(std::time(nullptr), "%Y%m%d-%H%M%S").value_or("unknown-time");
}

// Records are left out only of a list file; any other is read whole or not at all.
std::optional<ParsedJson> parse_like(const Json& fallback, std::string_view text)
{
    if (fallback.is_array()) {
        return parse_json_records(text);
    }
    if (auto whole = parse_json_text(text)) {
        return ParsedJson{std::move(*whole), 0};
    }
    return std::nullopt;
}

const Json* member(const Json& record, std::string_view key)
{
    if (!record.is_object()) {
        return nullptr;
    }
    const auto it = record.find(key);
    return it == record.end() ? nullptr : &*it;
}

}  // namespace

std::string to_json_text(const Json& document)
{
    return document.dump(2, ' ', true, Json::error_handler_t::replace);
}

std::optional<Json> parse_json_text(std::string_view text)
{
    Json document;
    DepthLimitedBuilder builder(document);
    const bool parsed = Json::sax_parse(text, &builder, Json::input_format_t::json, true, false);
    if (!parsed || builder.is_errored()) {
        return std::nullopt;
    }
    return document;
}

std::optional<ParsedJson> parse_json_records(std::string_view text)
{
    if (auto whole = parse_json_text(text)) {
        return ParsedJson{std::move(*whole), 0};
    }
    LimitScan scan;
    if (!Json::sax_parse(text, &scan, Json::input_format_t::json, true, false)) {
        return std::nullopt;
    }
    Json document;
    DepthLimitedBuilder builder(document);
    ListFilter filter(builder, scan.broken());
    const bool parsed = Json::sax_parse(text, &filter, Json::input_format_t::json, true, false);
    if (!parsed || builder.is_errored()) {
        return std::nullopt;
    }
    const auto& broken = scan.broken();
    return ParsedJson{std::move(document), static_cast<std::size_t>(std::count(broken.begin(), broken.end(), true))};
}

Status write_json_file(const std::filesystem::path& path, const Json& document, atomic_file::Access access)
{
    return atomic_file::write(path, to_json_text(document), access);
}

Result<std::filesystem::path> move_aside_as_corrupt(const std::filesystem::path& path)
{
    const std::string base = path.string() + ".corrupt-" + local_stamp();
    std::error_code ec;
    for (int attempt = 1; attempt < 1000; ++attempt) {
        const std::filesystem::path candidate = attempt == 1 ? base : base + "-" + std::to_string(attempt);
        if (std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) {
            continue;
        }
        std::filesystem::rename(path, candidate, ec);
        if (ec) {
            return error_from_code("Cannot keep a copy of " + path.string(), ec);
        }
        return candidate;
    }
    return error_from_code("Cannot keep a copy of " + path.string(), std::make_error_code(std::errc::file_exists));
}

Result<Json> read_json_file(const std::filesystem::path& path, const Json& fallback, atomic_file::Access access)
{
    auto text = atomic_file::read(path);
    if (!text) {
        if (text.error().code != std::errc::no_such_file_or_directory) {
            return text.error();
        }
        if (auto written = write_json_file(path, fallback, access); !written) {
            return written.error();
        }
        return fallback;
    }
    auto parsed = parse_like(fallback, text.value());
    if (parsed && parsed->dropped == 0) {
        return std::move(parsed->document);
    }

    const auto log = logging::get_logger("json_store");
    if (!parsed && is_blank(text.value())) {
        log->warn("{} was empty; it now holds its default content", path.string());
    } else {
        // Keep what the user had: a hand edit or a damaged block must never
        // silently erase the list.
        auto kept = move_aside_as_corrupt(path);
        if (!kept) {
            return kept.error();
        }
        if (parsed) {
            log->warn("{} had {} record(s) too large or too deeply nested to read; its content was kept in {} and "
                      "the file now holds the other records",
                      path.string(), parsed->dropped, kept.value().string());
        } else {
            log->warn("{} is not valid JSON; its content was kept in {} and the file now holds its default content",
                      path.string(), kept.value().string());
        }
    }
    const Json& kept_content = parsed ? parsed->document : fallback;
    if (auto written = write_json_file(path, kept_content, access); !written) {
        return written.error();
    }
    return kept_content;
}

JsonStore::JsonStore(std::filesystem::path path, Json default_document, atomic_file::Access access)
    : path_(std::move(path)), default_(std::move(default_document)), access_(access)
{
}

std::filesystem::path JsonStore::lock_path() const
{
    std::filesystem::path lock_file = path_;
    lock_file += ".lock";
    return lock_file;
}

void JsonStore::set_change_lock_wait(std::chrono::milliseconds wait)
{
    const auto guard = lock();
    change_lock_wait_ = wait;
}

Status JsonStore::change(const std::function<Status()>& body) const
{
    const auto guard = lock();
    std::optional<platform::FileLock> held;
    if (change_depth_ == 0) {
        // The change writes the file anyway; its folder must exist to hold the lock beside it.
        if (const auto folder = path_.parent_path(); !folder.empty()) {
            std::error_code made;
            std::filesystem::create_directories(folder, made);
            if (made) {
                return error_from_code("Cannot create folder " + folder.string(), made);
            }
        }
        auto taken = platform::FileLock::acquire(lock_path(), change_lock_wait_);
        if (!taken) {
            if (taken.error().code == std::errc::timed_out) {
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(change_lock_wait_).count();
                return Error{path_.filename().string() + " is being changed by another Orvella process: " +
                                 lock_path().string() + " stayed locked for " + std::to_string(seconds) +
                                 " seconds, so " + path_.string() + " was not changed",
                             taken.error().code};
            }
            return Error{"Cannot lock " + path_.string() + " against other processes: " + taken.error().message,
                         taken.error().code};
        }
        held.emplace(std::move(taken).value());
    }
    struct Depth {
        int& depth;
        explicit Depth(int& counter) : depth(++counter) {}
        ~Depth() { --depth; }
        Depth(const Depth&) = delete;
        Depth& operator=(const Depth&) = delete;
    } const depth(change_depth_);
    return body();
}

Result<Json> JsonStore::load() const
{
    const auto guard = lock();
    // The usual case reads without the advisory lock: files are replaced whole.
    auto text = atomic_file::read(path_);
    std::optional<Json> parsed;
    if (text) {
        // A list with records left out is repaired below, like a damaged one.
        if (auto records = parse_like(default_, text.value()); records && records->dropped == 0) {
            parsed = std::move(records->document);
        }
    } else if (text.error().code != std::errc::no_such_file_or_directory) {
        return text.error();
    }
    Result<Json> document = Json();
    if (parsed) {
        document = std::move(*parsed);
    } else {
        // Missing or damaged: the repair writes, so it runs as a change, on
        // what the file holds once the lock is ours.
        auto repaired = change([&]() -> Status {
            document = read_json_file(path_, default_, access_);
            return Ok{};
        });
        if (!repaired) {
            return repaired.error();
        }
    }
    if (!document) {
        return document.error();
    }
    replacing_foreign_content_ = document.value().type() != default_.type();
    if (replacing_foreign_content_) {
        return default_;
    }
    return document;
}

Status JsonStore::save(const Json& document) const
{
    const auto guard = lock();
    if (replacing_foreign_content_) {
        // The file holds a document of another shape that reads as the
        // default; keep it before this save replaces it.
        std::error_code ec;
        if (std::filesystem::exists(path_, ec)) {
            auto kept = move_aside_as_corrupt(path_);
            if (!kept) {
                return kept.error();
            }
            logging::get_logger("json_store")
                ->warn("{} held no list; its content was kept in {} before the file was replaced", path_.string(),
                       kept.value().string());
        }
        replacing_foreign_content_ = false;
    }
    return write_json_file(path_, document, access_);
}

const std::string* string_field(const Json& record, std::string_view key)
{
    const Json* value = member(record, key);
    return (value != nullptr && value->is_string()) ? value->get_ptr<const std::string*>() : nullptr;
}

std::string text_field(const Json& record, std::string_view key, std::string_view fallback)
{
    const std::string* text = string_field(record, key);
    return text != nullptr ? *text : std::string(fallback);
}

std::int64_t integer_field(const Json& record, std::string_view key, std::int64_t fallback)
{
    const Json* value = member(record, key);
    if (value == nullptr) {
        return fallback;
    }
    if (value->is_number_integer() && !value->is_number_unsigned()) {
        return value->get<std::int64_t>();
    }
    if (value->is_number_unsigned()) {
        const auto number = value->get<std::uint64_t>();
        constexpr auto max = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
        return number > max ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(number);
    }
    if (value->is_number_float()) {
        const double number = std::trunc(value->get<double>());
        // Outside this range the conversion would be undefined.
        if (std::isfinite(number) && number >= -9.2e18 && number <= 9.2e18) {
            return static_cast<std::int64_t>(number);
        }
    }
    return fallback;
}

bool bool_field(const Json& record, std::string_view key, bool fallback)
{
    const Json* value = member(record, key);
    return (value != nullptr && value->is_boolean()) ? value->get<bool>() : fallback;
}

std::optional<double> number_field(const Json& record, std::string_view key)
{
    const Json* value = member(record, key);
    if (value == nullptr || !value->is_number()) {
        return std::nullopt;
    }
    const double number = value->get<double>();
    return std::isfinite(number) ? std::optional<double>(number) : std::nullopt;
}

}  // namespace orvella
