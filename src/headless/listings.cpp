/*
 * Prints the creators or the recordings as aligned text or as JSON, from a list read once from the
 * store. A failed read is reported and ends the command, and records are printed in the order the
 * store gives them. Text rows are gathered in full before printing, because the column widths
 * depend on the widest cell. JSON carries the stored values instead, with null for a missing one.
 * Live statuses come from what a running program last wrote and may be absent, which is not a
 * failure.
 */
#include "headless/listings.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "core/base/display_format.hpp"
#include "core/base/text.hpp"
#include "core/monitor/monitor.hpp"
#include "core/monitor/status_file.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/recording_store.hpp"
#include "core/services/recording_text.hpp"

namespace orvella::headless {
namespace {

// Readable JSON for scripts: UTF-8 as it is; bytes that are not UTF-8 (a
// hand-edited file) become U+FFFD rather than failing.
void print_json(std::ostream& out, const Json& document)
{
    out << document.dump(2, ' ', false, Json::error_handler_t::replace) << '\n';
}

// Characters, not bytes, so that columns line up for names outside ASCII.
std::size_t width_of(std::string_view text)
{
    // UTF-8 continuation bytes have the top bits 10 and are not counted: "José" is 5 bytes and
    // gives 4. A double-width character still counts as one.
    return static_cast<std::size_t>(
        std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// Rows of cells, each column but the last padded to its widest cell. Cells
// come from the site and from hand-edited files: their control characters
// are escaped, so that each row stays one line.
void print_columns(std::ostream& out, std::vector<std::vector<std::string>> rows)
{
    for (auto& row : rows) {
        for (auto& cell : row) {
            // Escaped before measuring, since escaping can change a cell's length and the padding
            // would then be wrong.
            cell = text::escape_controls(cell);
        }
    }
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        // Rows may differ in length; the widths grow to the longest row.
        widths.resize(std::max(widths.size(), row.size()));
        // The last cell is neither measured nor padded, so lines carry no trailing padding.
        for (std::size_t i = 0; i + 1 < row.size(); ++i) {
            widths[i] = std::max(widths[i], width_of(row[i]));
        }
    }
    for (const auto& row : rows) {
        std::string line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += row[i];
            if (i + 1 < row.size()) {
                // Two spaces separate the columns: a 3-character cell in a column 6 wide gets 6 -
                // 3 + 2 = 5. The difference cannot go below zero, as the width is the maximum over
                // these same cells.
                line += std::string(widths[i] - width_of(row[i]) + 2, ' ');
            }
        }
        out << line << '\n';
    }
}

// A creator added since the running program last wrote its statuses shows
// what the monitor would show for it: its flag decides.
std::string status_of(const Json& creator, const LiveStatuses& live)
{
    const auto found = live.by_creator.find(text_field(creator, "id"));
    if (found != live.by_creator.end()) {
        return found->second;
    }
    return std::string(is_monitoring(creator) ? STATUS_MONITORING : STATUS_IDLE);
}

// Gives null for a missing key, so that the JSON entries all have the same keys, and passes a
// present value on with its stored type.
Json stored(const Json& record, std::string_view key)
{
    const auto found = record.find(key);
    return found == record.end() ? Json() : *found;
}

}  // namespace

int list_creators(const AppServices& services, const Invocation& invocation, Streams streams)
{
    auto creators = services.creators->list();
    if (!creators) {
        report_error(streams.err, creators.error().message);
        return EXIT_FAILED;
    }
    const std::optional<LiveStatuses> live = read_live_statuses(services.data_dir);

    if (invocation.json) {
        Json listed = Json::array();
        for (const Json& creator : creators.value()) {
            listed.push_back(Json{{"id", stored(creator, "id")},
                                  {"platform", stored(creator, "platform")},
                                  {"username", stored(creator, "username")},
                                  {"monitoring", is_monitoring(creator)},
                                  {"status", live ? Json(status_of(creator, *live)) : Json()}});
        }
        // With no program running this is null, and so are the statuses above, which lets a script
        // tell an unknown status from an idle creator.
        const Json running = live ? Json{{"pid", live->pid}, {"program", live->program}} : Json();
        print_json(streams.out, Json{{"running", running}, {"creators", std::move(listed)}});
        return EXIT_OK;
    }

    std::vector<std::vector<std::string>> rows;
    for (const Json& creator : creators.value()) {
        // A creator without a username still gets a row, shown as "?".
        std::vector<std::string> row{text_field(creator, "username", "?"), is_monitoring(creator) ? "on" : "off"};
        if (live) {
            row.push_back(status_of(creator, *live));
        }
        rows.push_back(std::move(row));
    }
    print_columns(streams.out, rows);
    if (!live) {
        // Sent to the error stream so that the listing on the output stream holds nothing but
        // rows; the command still succeeds.
        streams.err << PROGRAM
                    << ": no service or desktop application is running on this data folder, so live statuses "
                       "are not shown\n";
    }
    return EXIT_OK;
}

int list_recordings(const AppServices& services, const Invocation& invocation, Streams streams)
{
    auto recordings = services.recordings->list();
    if (!recordings) {
        report_error(streams.err, recordings.error().message);
        return EXIT_FAILED;
    }

    if (invocation.json) {
        Json listed = Json::array();
        for (const Json& record : recordings.value()) {
            Json entry = Json::object();
            for (const char* key : {"id", "creator_id", "username", "title", "file_path", "file_size", "duration",
                                    "started_at", "ended_at"}) {
                // Raw stored values for scripts to compute with, while "display" below holds the
                // formatted texts that the plain listing shows.
                entry[key] = stored(record, key);
            }
            entry["display"] = Json{{"title", recording_title_text(record)},
                                    {"creator", "@" + recording_username_text(record)},
                                    {"duration", format_duration(number_field(record, "duration"))},
                                    {"size", format_size(number_field(record, "file_size"))},
                                    {"started", format_started(number_field(record, "started_at"))}};
            listed.push_back(std::move(entry));
        }
        print_json(streams.out, Json{{"recordings", std::move(listed)}});
        return EXIT_OK;
    }

    std::vector<std::vector<std::string>> rows;
    for (const Json& record : recordings.value()) {
        // The path stands last, in the column that is not padded, so a long one does not push the
        // others apart.
        rows.push_back({format_started(number_field(record, "started_at")),
                        format_duration(number_field(record, "duration")),
                        format_size(number_field(record, "file_size")), "@" + recording_username_text(record),
                        recording_title_text(record), text_field(record, "file_path")});
    }
    print_columns(streams.out, rows);
    return EXIT_OK;
}

}  // namespace orvella::headless
