/*
 * Keeps a list of JSON objects in which an entry is matched by the exact text of its "capture"
 * field. Changes run as callbacks inside change(), whose result tells whether the list was
 * altered, while find reads through load() and changes nothing.
 */
#include "core/services/capture_journal.hpp"

#include <system_error>
#include <utility>

#include "core/base/config.hpp"

namespace orvella {
namespace {

constexpr std::string_view CAPTURE = "capture";

bool is_entry_of(const Json& entry, const std::string& capture)
{
    const std::string* path = string_field(entry, CAPTURE);
    return path != nullptr && *path == capture;
}

// Removes the entries of `capture`; true when there were any.
bool drop(Json& list, const std::string& capture)
{
    // A document that is not a list becomes an empty one and counts as a change, so the caller can
    // append to it.
    if (!list.is_array()) {
        list = Json::array();
        return true;
    }
    const auto before = list.size();
    Json kept = Json::array();
    for (auto& entry : list) {
        if (!is_entry_of(entry, capture)) {
            kept.push_back(std::move(entry));
        }
    }
    list = std::move(kept);
    return list.size() != before;
}

}  // namespace

CaptureJournal::CaptureJournal(std::optional<std::filesystem::path> path)
    : RecordFile(std::move(path), config::CAPTURES_FILE)
{
}

Status CaptureJournal::note(Json entry)
{
    const std::string* capture = string_field(entry, CAPTURE);
    if (!entry.is_object() || capture == nullptr) {
        return Error{"A capture entry needs the capture's path", std::make_error_code(std::errc::invalid_argument)};
    }
    // Copied because `capture` points into `entry`, which the callback moves away.
    const std::string path = *capture;
    auto changed = change([&](Json& list) -> Result<bool> {
        // Dropping first keeps one entry per capture and puts the new one last: noting A over [A,
        // B] gives [B, A].
        drop(list, path);
        list.push_back(std::move(entry));
        return true;
    });
    if (!changed) {
        return changed.error();
    }
    return Ok{};
}

Status CaptureJournal::forget(const std::filesystem::path& capture)
{
    auto changed = change([&](Json& list) -> Result<bool> { return drop(list, capture.string()); });
    if (!changed) {
        return changed.error();
    }
    return Ok{};
}

Result<std::optional<Json>> CaptureJournal::find(const std::filesystem::path& capture) const
{
    auto list = load();
    if (!list) {
        return list.error();
    }
    if (list.value().is_array()) {
        for (const auto& entry : list.value()) {
            // Paths are compared as text, so two spellings of one path are different entries.
            if (is_entry_of(entry, capture.string())) {
                return std::optional<Json>(entry);
            }
        }
    }
    return std::optional<Json>();
}

}  // namespace orvella
