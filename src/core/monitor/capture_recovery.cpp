// Captures that a crash or a power cut left behind become recordings at the
// next start, like any other.

#include <ctime>
#include <regex>
#include <system_error>
#include <unordered_map>

#include "core/base/config.hpp"
#include "core/base/text.hpp"
#include "core/capture/recorder.hpp"
#include "core/monitor/monitor_state.hpp"
#include "core/platform/uuid.hpp"
#include "core/services/binaries.hpp"
#include "core/services/capture_journal.hpp"
#include "core/services/creator_store.hpp"
#include "core/services/html_unescape.hpp"

namespace orvella {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view CAPTURE_SUFFIX = ".part.ts";
// A capture that grows across this wait is still being written by someone.
constexpr int SETTLE_SECONDS = 2;

// What the file name tells when the journal does not: the username and the
// local time at which the job began.
struct NameParts {
    std::string username;
    std::optional<std::int64_t> started_at;
};

NameParts parse_name(const std::string& file_name)
{
    static const std::regex pattern(R"(^tiktok_(.+)_(\d{8})_(\d{6})(?:_\d+)?\.part\.ts$)");
    std::smatch match;
    if (!std::regex_match(file_name, match, pattern)) {
        return NameParts{};
    }
    NameParts parts{match[1].str(), std::nullopt};
    const std::string day = match[2].str();
    const std::string time = match[3].str();
    std::tm local{};
    local.tm_year = std::stoi(day.substr(0, 4)) - 1900;
    local.tm_mon = std::stoi(day.substr(4, 2)) - 1;
    local.tm_mday = std::stoi(day.substr(6, 2));
    local.tm_hour = std::stoi(time.substr(0, 2));
    local.tm_min = std::stoi(time.substr(2, 2));
    local.tm_sec = std::stoi(time.substr(4, 2));
    local.tm_isdst = -1;
    if (const std::time_t at = std::mktime(&local); at != static_cast<std::time_t>(-1)) {
        parts.started_at = static_cast<std::int64_t>(at);
    }
    return parts;
}

std::int64_t modified_at(const fs::path& file)
{
    std::error_code ec;
    const auto written = fs::last_write_time(file, ec);
    if (ec) {
        return static_cast<std::int64_t>(std::time(nullptr));
    }
    const auto system = std::chrono::file_clock::to_sys(written);
    return std::chrono::duration_cast<std::chrono::seconds>(system.time_since_epoch()).count();
}

std::string creator_id_of(MonitorState& state, const std::string& username)
{
    auto listed = state.creators->list();
    if (!listed) {
        return {};
    }
    for (const auto& creator : listed.value()) {
        if (text::lower(text_field(creator, "username")) == text::lower(username)) {
            return text_field(creator, "id");
        }
    }
    return {};
}

// The record the job would have written, from the journal's entry where
// there is one and from the file otherwise.
Json recovered_record(MonitorState& state, const fs::path& capture, const fs::path& target,
                      const std::optional<Json>& entry, std::uintmax_t size)
{
    const NameParts name = parse_name(capture.filename().string());
    const std::string username = entry ? text_field(*entry, "username", name.username) : name.username;
    const std::int64_t ended_at = modified_at(capture);
    std::int64_t started_at = entry ? integer_field(*entry, "started_at", 0) : 0;
    if (started_at == 0) {
        started_at = name.started_at.value_or(ended_at);
    }
    std::string live_id = entry ? text_field(*entry, "live_id") : std::string();
    if (live_id.empty()) {
        live_id = uuid::make_v4().value_or(capture.filename().string());
    }
    Json record = Json::object();
    if (auto id = uuid::make_v4(); id) {
        record["id"] = id.value();
    }
    record["creator_id"] = entry ? text_field(*entry, "creator_id") : creator_id_of(state, username);
    record["platform"] = std::string(config::PLATFORM);
    record["username"] = username;
    const std::string title = entry ? text_field(*entry, "title") : std::string();
    record["title"] = title.empty() ? std::string("Untitled") : html_unescape(title);
    record["file_path"] = target.string();
    record["file_size"] = static_cast<std::int64_t>(size);
    record["duration"] = FFMPEGRecorder::get_duration(target, std::max<std::int64_t>(0, ended_at - started_at));
    record["started_at"] = started_at;
    record["ended_at"] = ended_at;
    record["status"] = "completed";
    record["live_id"] = live_id;
    record["part"] = entry ? std::max<std::int64_t>(1, integer_field(*entry, "part", 1)) : 1;
    record["recovered"] = true;
    return record;
}

// True when the capture became a recording of the library.
bool recover_one(MonitorState& state, const fs::path& ffmpeg, const fs::path& capture)
{
    std::string target_text = capture.string();
    target_text.replace(target_text.size() - CAPTURE_SUFFIX.size(), CAPTURE_SUFFIX.size(), ".mp4");
    fs::path target(target_text);
    std::optional<Json> entry;
    if (state.options.journal) {
        if (auto found = state.options.journal->find(capture); found) {
            entry = found.value();
        }
    }
    // Whatever holds the name already was not written here, even an MP4
    // that looks cut off: it may be a recording of its own, so the capture
    // becomes a recording under a free name instead.
    std::error_code ec;
    bool claimed = false;
    if (fs::exists(fs::symlink_status(target, ec))) {
        auto free = claim_free_recording_path(target);
        if (!free) {
            state.log->warn("Could not recover the capture {}: {}; it is kept", capture.string(), free.error().message);
            return false;
        }
        state.log->info("Recovering the capture {} into {}: {} is already there", capture.string(),
                        free.value().string(), target.string());
        target = free.value();
        claimed = true;
    }
    const bool remuxed = FFMPEGRecorder::_remux_to_mp4(ffmpeg, capture, target);
    if (claimed) {
        release_name_claim(target);
    }
    if (!remuxed) {
        fs::remove(target, ec);  // the name was free, so what is there was written here
        state.log->warn("Could not recover the capture {}: it cannot be remuxed, so it is kept", capture.string());
        return false;
    }
    const auto size = fs::file_size(target, ec);
    if (ec) {
        state.log->warn("Could not recover the capture {}: {}; it is kept", capture.string(), ec.message());
        return false;
    }
    const Json record = recovered_record(state, capture, target, entry, size);
    const std::string username = text_field(record, "username");
    state.log->info("Recovered the capture {} of {} left by an earlier run", capture.string(), username);
    if (!save_recording(state, record, username)) {
        // The capture stays for the next start; the MP4 made from it here
        // would only hold the name it will need then.
        fs::remove(target, ec);
        return false;
    }
    fs::remove(capture, ec);
    if (state.options.journal) {
        (void)state.options.journal->forget(capture);
    }
    return true;
}

}  // namespace

void recover_captures(const std::shared_ptr<MonitorState>& state)
{
    auto dir = state->recordings_dir();
    if (!dir) {
        state->log->warn("Cannot look for unsaved captures: {}", dir.error().message);
        return;
    }
    std::unordered_map<std::string, std::uintmax_t> sizes;
    std::error_code ec;
    for (const auto& item : fs::directory_iterator(dir.value(), ec)) {
        const std::string name = item.path().filename().string();
        if (!name.ends_with(CAPTURE_SUFFIX) || !item.is_regular_file(ec)) {
            continue;
        }
        {
            const StateGuard guard(state->lock);
            if (state->owned_captures.contains(item.path().string())) {
                continue;
            }
        }
        const auto size = item.file_size(ec);
        if (!ec) {
            sizes.emplace(item.path().string(), size);
        }
    }
    if (sizes.empty()) {
        return;
    }
    if (state->stop_event.wait_for(std::chrono::seconds(SETTLE_SECONDS))) {
        return;
    }
    const auto ffmpeg = binaries::ffmpeg_path();
    if (!ffmpeg || !ffmpeg.value()) {
        state->log->warn("Cannot recover {} capture(s) in {}: Video encoding component not found", sizes.size(),
                         dir.value().string());
        return;
    }
    int recovered = 0;
    int kept = 0;
    for (const auto& [path, size] : sizes) {
        if (state->stop_event.is_set()) {
            return;
        }
        {
            // The first checks run meanwhile: a job may have just claimed
            // this name.
            const StateGuard guard(state->lock);
            if (state->owned_captures.contains(path)) {
                continue;
            }
        }
        const auto now = fs::file_size(path, ec);
        if (ec) {
            continue;  // saved or removed meanwhile
        }
        if (now != size) {
            state->log->info("Leaving the capture {} alone: another program is still writing it", path);
            ++kept;
            continue;
        }
        if (size == 0) {
            // A name claimed by a job that never wrote to it: no footage.
            fs::remove(path, ec);
            continue;
        }
        if (recover_one(*state, *ffmpeg.value(), path)) {
            ++recovered;
        } else {
            ++kept;
        }
    }
    // The checks run alongside, so the end of the recovery is said apart.
    if (recovered + kept > 0) {
        state->log->info("Captures left by an earlier run: {} recovered, {} kept", recovered, kept);
    }
}

}  // namespace orvella
