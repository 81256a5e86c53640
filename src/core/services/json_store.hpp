#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/base/result.hpp"
#include "core/platform/atomic_file.hpp"

namespace orvella {

// Keeps keys in the order they were written, so records round-trip unchanged.
using Json = nlohmann::ordered_json;

// Deeper documents are refused when parsing: writing them back would recurse
// that deep, and only a damaged or hostile file nests like that.
inline constexpr std::size_t MAX_JSON_DEPTH = 512;
// Objects with more members are refused too: the reader keeps keys in their
// order and checks each new one against all before it, so a hand-made file
// of a hundred thousand keys would take seconds at every read. No record or
// settings map of ours comes near it.
inline constexpr std::size_t MAX_JSON_MEMBERS = 1024;

// The text form of every JSON file of the application: 2-space indent, ": "
// after a key, every non-ASCII character as a lower-case \u escape (surrogate
// pairs beyond the basic plane), "[]" for an empty list, no final newline.
// Invalid UTF-8 inside a string is written as U+FFFD rather than failing.
std::string to_json_text(const Json& document);

// Absent when `text` is not valid JSON, nests deeper than MAX_JSON_DEPTH or
// has an object of more than MAX_JSON_MEMBERS members.
std::optional<Json> parse_json_text(std::string_view text);

// What parse_json_records read, and how many elements it left out.
struct ParsedJson {
    Json document;
    std::size_t dropped = 0;
};

// Like parse_json_text, except that in a document whose top level is a list
// an element that breaks the depth or member limit is left out (and counted)
// instead of refusing the whole document: one odd record of a store costs
// only that record. Limits broken anywhere else still refuse it, as a
// settings map of a hundred thousand keys must be.
std::optional<ParsedJson> parse_json_records(std::string_view text);

// Writes the text form through "<name>.tmp" and one atomic rename.
Status write_json_file(const std::filesystem::path& path, const Json& document,
                       atomic_file::Access access = atomic_file::Access::usual);

// Moves `path` to "<name>.corrupt-YYYYMMDD-HHMMSS" (local time, with "-2",
// "-3"... when that name is taken) and returns the new path.
Result<std::filesystem::path> move_aside_as_corrupt(const std::filesystem::path& path);

// Reads a JSON file by the rule all the application's JSON files share:
// - missing: `fallback` is written to it and returned;
// - present but unreadable (permission, I/O error, a folder in its place):
//   the OS error, and nothing is written;
// - not valid JSON (or past the limits of parse_json_text): the content is moved aside (move_aside_as_corrupt, unless
//   it is empty or blank), a warning is logged, and `fallback` is written and
//   returned;
// - for a list file (`fallback` is a list), a list of which
//   parse_json_records left elements out: the content is moved aside the
//   same way, a warning is logged, and the other elements are written and
//   returned;
// - otherwise the parsed document, whatever its top-level type.
// Whatever it writes is written with `access`.
Result<Json> read_json_file(const std::filesystem::path& path, const Json& fallback,
                            atomic_file::Access access = atomic_file::Access::usual);

// How long a change waits for another process's change of the same file.
inline constexpr std::chrono::milliseconds CHANGE_LOCK_WAIT{10000};

// One JSON document file with a default, a re-entrant lock, and whole-file
// replacement. Nothing is cached: every load parses the file.
//
// Changes are safe across processes: `change` holds, from its read to its
// write, the in-process lock (threads) and an advisory lock on the sibling
// "<name>.lock" (other processes: the desktop application, the service, a
// command). A plain read takes neither beyond its own read; the file is
// always replaced whole, so it sees the old or the new document. A read
// that must write (a missing or damaged file) does so under both locks.
class JsonStore final {
public:
    // `access` is for every write of the file (a file that may hold a secret is the owner's alone).
    JsonStore(std::filesystem::path path, Json default_document,
              atomic_file::Access access = atomic_file::Access::usual);

    // The stored document, or a copy of the default when the file is missing,
    // not valid JSON (see read_json_file; a list with elements left out reads
    // as the others) or of another top-level type than
    // the default. In the last case the file is left alone until the next
    // save, which first moves it aside like a corrupt file.
    [[nodiscard]] Result<Json> load() const;

    // Replaces the file with `document`. On failure the file keeps its content.
    // A save that belongs to a change runs inside `change`.
    [[nodiscard]] Status save(const Json& document) const;

    // Runs `body` holding the in-process lock and, unless this thread holds
    // it already (a change inside a change), the advisory lock on
    // lock_path(). Without `body` running, fails when the advisory lock
    // cannot be had within the wait (std::errc::timed_out, the message
    // naming the file) or opened at all.
    [[nodiscard]] Status change(const std::function<Status()>& body) const;

    // The in-process lock alone: for state kept beside the file (listener
    // lists), never for a read-change-write of the file.
    [[nodiscard]] std::unique_lock<std::recursive_mutex> lock() const
    {
        return std::unique_lock<std::recursive_mutex>(mutex_);
    }

    [[nodiscard]] const std::filesystem::path& path() const { return path_; }
    // "<name>.lock" beside the file.
    [[nodiscard]] std::filesystem::path lock_path() const;
    [[nodiscard]] const Json& default_document() const { return default_; }
    // Tests shorten the wait to see it run out.
    void set_change_lock_wait(std::chrono::milliseconds wait);

private:
    std::filesystem::path path_;
    Json default_;
    atomic_file::Access access_;
    mutable std::recursive_mutex mutex_;
    // Guarded by mutex_: how deep the holding thread is in nested changes,
    // and how long the first of them waits for the advisory lock.
    mutable int change_depth_ = 0;
    std::chrono::milliseconds change_lock_wait_ = CHANGE_LOCK_WAIT;
    // Set by a load that found a document of the wrong type, so the save that
    // replaces it keeps the old content beside it.
    mutable bool replacing_foreign_content_ = false;
};

// Field readers for records that may have been edited by hand: they never
// throw, whatever the record holds.
const std::string* string_field(const Json& record, std::string_view key);
std::string text_field(const Json& record, std::string_view key, std::string_view fallback = "");
std::int64_t integer_field(const Json& record, std::string_view key, std::int64_t fallback = 0);
bool bool_field(const Json& record, std::string_view key, bool fallback = false);
// A number of any JSON kind; absent, null, not a number or not finite gives nothing.
std::optional<double> number_field(const Json& record, std::string_view key);

}  // namespace orvella
