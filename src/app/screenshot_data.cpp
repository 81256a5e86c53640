#include "screenshot_data.hpp"

#include <algorithm>
#include <array>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>
#include <system_error>
#include <utility>

#include "core/platform/uuid.hpp"
#include "core/services/json_store.hpp"

namespace orvella::pictures {
namespace {

constexpr std::array<const char*, 41> HANDLES{
    "ava.sings",   "baking_with_ben", "nightowl_dj",    "the.potter.ines", "marco.plays",  "cleo_reads",
    "dani.fit",    "eli_and_the_cat", "farmhouse_fi",   "gabi.gardens",    "hugo_codes",   "isla.paints",
    "jonas.jams",  "kai_on_ice",      "lena.lifts",     "milo.makes",      "nora_knits",   "oscar.outdoors",
    "pia.piano",   "quinn_quizzes",   "rosa.ramen",     "sam.skates",      "tara_travels", "umar.unboxes",
    "vera.vinyl",  "wes_woodworks",   "xena.xylophone", "yuki.yoga",       "zane_zines",   "amara.art",
    "bruno.bakes", "chloe_chess",     "diego.drums",    "emma.embroiders", "finn_fishes",  "greta.games",
    "hana.hikes",  "ivan.illusions",  "juno.juggles",   "kofi.cooks",      "luca.loops",
};

// Monitored besides the live ones; the first rows of the list show every status.
constexpr std::array<std::string_view, 14> MONITORED{
    "bruno.bakes", "dani.fit",   "eli_and_the_cat", "hugo_codes", "jonas.jams",  "lena.lifts",  "nora_knits",
    "pia.piano",   "rosa.ramen", "tara_travels",    "vera.vinyl", "diego.drums", "greta.games", "kofi.cooks",
};

constexpr std::array<const char*, 9> TITLES{
    "Late night studio session",    "Sunday Q&A with the community", "Live from the market",
    "Practice run before the show", "Cooking for 200 viewers",       "First stream of the season",
    "Behind the scenes: new album", "Morning coffee & chat",         "Tournament finals watch party",
};

std::string uuid()
{
    return uuid::make_v4().value_or("00000000-0000-4000-8000-000000000000");
}

}  // namespace

void write_library(const std::filesystem::path& data_dir)
{
    std::error_code ignored;
    std::filesystem::create_directories(data_dir, ignored);
    Json creators = Json::array();
    std::vector<std::pair<std::string, std::string>> ids;
    for (std::size_t i = 0; i < HANDLES.size(); ++i) {
        const std::string handle = HANDLES[i];
        const bool live = std::find(LIVE_CREATORS.begin(), LIVE_CREATORS.end(), handle) != LIVE_CREATORS.end();
        ids.emplace_back(uuid(), handle);
        creators.push_back(
            Json{{"id", ids.back().first},
                 {"platform", "tiktok"},
                 {"username", handle},
                 {"monitoring", live || std::find(MONITORED.begin(), MONITORED.end(), handle) != MONITORED.end()}});
    }
    (void)write_json_file(data_dir / "creators.json", creators);

    // A month of recordings, newest about an hour before the pictures' date.
    constexpr std::int64_t NEWEST = 1765810800;  // 2025-12-15 15:00 UTC
    Json recordings = Json::array();
    for (int i = 0; i < 45; ++i) {
        const auto& [creator_id, handle] = ids[static_cast<std::size_t>((i * 7) % 12)];
        const std::int64_t started = NEWEST - static_cast<std::int64_t>(i) * 15 * 3600 - (i % 4) * 1700;
        const std::int64_t duration = 240 + (i * 977) % 9000;
        recordings.push_back(Json{
            {"id", uuid()},
            {"creator_id", creator_id},
            {"platform", "tiktok"},
            {"username", handle},
            {"title", TITLES[static_cast<std::size_t>(i) % TITLES.size()]},
            {"file_path", "/home/you/Videos/Orvella/tiktok_" + handle + "_" + std::to_string(started) + ".mp4"},
            {"file_size", duration * (180000 + (i % 5) * 45000)},
            {"duration", duration},
            {"started_at", started},
            {"ended_at", started + duration},
            {"status", "completed"},
        });
    }
    // The newest live lost its connection twice: three parts, the last one
    // saved after a crash.
    const auto& [creator_id, handle] = ids[3];
    const std::string live_id = uuid();
    const std::array<std::int64_t, 3> lengths{1260, 2115, 840};
    std::int64_t started = NEWEST + 1800;
    Json parts = Json::array();
    for (std::size_t part = 0; part < lengths.size(); ++part) {
        Json record{
            {"id", uuid()},
            {"creator_id", creator_id},
            {"platform", "tiktok"},
            {"username", handle},
            {"title", "Glazing night: big vases"},
            {"file_path", "/home/you/Videos/Orvella/tiktok_" + handle + "_" + std::to_string(started) + ".mp4"},
            {"file_size", lengths[part] * 215000},
            {"duration", lengths[part]},
            {"started_at", started},
            {"ended_at", started + lengths[part]},
            {"status", "completed"},
            {"live_id", live_id},
            {"part", part + 1},
        };
        if (part + 1 == lengths.size()) {
            record["recovered"] = true;
        }
        parts.insert(parts.begin(), std::move(record));
        started += lengths[part] + 4;
    }
    parts.insert(parts.end(), recordings.begin(), recordings.end());
    (void)write_json_file(data_dir / "recordings.json", parts);
}

struct PictureMonitor::Shared {
    std::mutex mutex;
    std::condition_variable changed;
    bool released = false;
};

namespace {

class PictureCheck final : public LiveCheck {
public:
    LiveCheckResult check(const std::string& username, const SiteRequestGate& /*gate*/) override
    {
        LiveCheckResult result;
        result.live = std::find(LIVE_CREATORS.begin(), LIVE_CREATORS.end(), username) != LIVE_CREATORS.end();
        if (result.live) {
            result.stream_url = "http://127.0.0.1:9/" + username + ".flv";
        }
        result.title = "Live now";
        return result;
    }
};

class HeldRecorder final : public StreamRecorder {
public:
    explicit HeldRecorder(std::shared_ptr<PictureMonitor::Shared> shared) : shared_(std::move(shared)) {}

    std::optional<RecorderResult> run(const CaptureEndListener&) override
    {
        std::unique_lock lock(shared_->mutex);
        shared_->changed.wait(lock, [this] { return shared_->released; });
        return std::nullopt;
    }
    // Returns at once; the capture "finishes" only when the pictures are done.
    void stop() override {}

private:
    std::shared_ptr<PictureMonitor::Shared> shared_;
};

}  // namespace

PictureMonitor::PictureMonitor() : shared_(std::make_shared<Shared>()) {}

PictureMonitor::~PictureMonitor()
{
    release();
}

LiveCheckFactory PictureMonitor::live_checks()
{
    return [] { return std::make_unique<PictureCheck>(); };
}

RecorderFactory PictureMonitor::recorders()
{
    return [shared = shared_](const std::string&, const std::filesystem::path&) {
        return std::make_shared<HeldRecorder>(shared);
    };
}

void PictureMonitor::release()
{
    const std::lock_guard lock(shared_->mutex);
    shared_->released = true;
    shared_->changed.notify_all();
}

}  // namespace orvella::pictures
