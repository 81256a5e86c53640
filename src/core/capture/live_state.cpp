#include "core/capture/live_state.hpp"

#include <initializer_list>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base/text.hpp"

namespace orvella::live_state {
namespace {

using nlohmann::json;

// The reader's message quotes the token it stopped in, which can be a whole
// page; the log line keeps its start.
constexpr std::size_t MAX_ERROR_TEXT = 300;

// "[json.exception.parse_error.101] parse error at ..." without the bracket.
std::string short_json_error(const json::exception& e)
{
    std::string text = e.what();
    if (text.starts_with("[json.exception.")) {
        if (const auto end = text.find("] "); end != std::string::npos) {
            text.erase(0, end + 2);
        }
    }
    return text::shorten(text::valid_utf8(text), MAX_ERROR_TEXT);
}

// Deeper than anything read here: values below it are dropped while
// parsing, so a hostile document builds no tree of a million levels.
constexpr int MAX_DEPTH = 64;

// A stray byte that is not UTF-8 (in a bio, say) must not make a live
// creator unreadable: such bytes become U+FFFD before parsing.
Result<json> parse_json(std::string_view text, std::string_view what, const json::parser_callback_t& filter = nullptr)
{
    const json::parser_callback_t keep = [&filter](int depth, json::parse_event_t event, json& parsed) {
        return depth <= MAX_DEPTH && (!filter || filter(depth, event, parsed));
    };
    try {
        return json::parse(text::valid_utf8(text), keep);
    } catch (const json::exception& e) {
        return Error{std::string(what) + " is not valid JSON: " + short_json_error(e)};
    }
}

// The page state carries the whole app's data (often megabytes); only these
// top-level entries are read, so the others are dropped while parsing
// instead of being built and thrown away.
bool keep_room_entries(int depth, json::parse_event_t event, json& parsed)
{
    if (depth != 1 || event != json::parse_event_t::key) {
        return true;
    }
    const auto& key = parsed.get_ref<const std::string&>();
    return key == "LiveRoom" || key == "CurrentRoom";
}

std::string joined(std::string_view base, std::string_view key)
{
    return base.empty() ? std::string(key) : std::string(base) + "." + std::string(key);
}

// Follows `keys` from `root`, which the message calls `where`. Every step
// must be an object holding the next key.
Result<const json*> walk(const json& root, std::string where, std::initializer_list<std::string_view> keys)
{
    const json* node = &root;
    for (const auto key : keys) {
        if (!node->is_object()) {
            return Error{where + " is not an object"};
        }
        const auto found = node->find(key);
        where = joined(where, key);
        if (found == node->end()) {
            return Error{"missing " + where};
        }
        node = &*found;
    }
    return node;
}

Result<const json*> walk_object(const json& root, const std::string& where,
                                std::initializer_list<std::string_view> keys)
{
    auto node = walk(root, where, keys);
    if (node && !node.value()->is_object()) {
        std::string path = where;
        for (const auto key : keys) {
            path = joined(path, key);
        }
        return Error{path + " is not an object"};
    }
    return node;
}

// An optional text: missing or null gives null, text gives itself (empty
// text is no value), anything else is an error.
Result<std::optional<std::string>> optional_text(const json& object, std::string_view key, const std::string& where)
{
    const auto found = object.find(key);
    if (found == object.end() || found->is_null()) {
        return std::optional<std::string>{};
    }
    if (!found->is_string()) {
        return Error{joined(where, key) + " is not text"};
    }
    const auto& text = found->get_ref<const std::string&>();
    return text.empty() ? std::optional<std::string>{} : std::optional<std::string>{text};
}

// Finds the original text of the number at an object-key path, for numbers
// that the JSON reader keeps only as a double. The last value written at
// the path counts, as in the parsed document.
class NumberTextFinder final {
public:
    using number_integer_t = json::number_integer_t;
    using number_unsigned_t = json::number_unsigned_t;
    using number_float_t = json::number_float_t;
    using string_t = json::string_t;
    using binary_t = json::binary_t;

    explicit NumberTextFinder(std::vector<std::string> path) : path_(std::move(path)) {}

    bool null() { return other(); }
    bool boolean(bool /*value*/) { return other(); }
    bool number_integer(number_integer_t /*value*/) { return other(); }
    bool number_unsigned(number_unsigned_t /*value*/) { return other(); }
    bool number_float(number_float_t /*value*/, const string_t& text)
    {
        if (at_path()) {
            found_ = text;
        }
        return true;
    }
    bool string(string_t& /*value*/) { return other(); }
    bool binary(binary_t& /*value*/) { return other(); }
    bool start_object(std::size_t /*size*/) { return enter(false); }
    bool key(string_t& name)
    {
        if (below_ == 0) {
            levels_.back().key = name;
        }
        return true;
    }
    bool end_object() { return leave(); }
    bool start_array(std::size_t /*size*/) { return enter(true); }
    bool end_array() { return leave(); }
    bool parse_error(std::size_t /*position*/, const std::string& /*token*/, const json::exception& /*e*/)
    {
        return false;
    }

    [[nodiscard]] const std::optional<std::string>& found() const { return found_; }

private:
    struct Level {
        bool array;
        std::string key;
    };

    bool other()
    {
        if (at_path()) {
            found_.reset();
        }
        return true;
    }
    // Levels deeper than the path are only counted, however many there are.
    bool enter(bool array)
    {
        other();
        if (levels_.size() > path_.size()) {
            ++below_;
        } else {
            levels_.push_back({array, {}});
        }
        return true;
    }
    bool leave()
    {
        if (below_ > 0) {
            --below_;
        } else {
            levels_.pop_back();
        }
        return true;
    }
    [[nodiscard]] bool at_path() const
    {
        if (below_ > 0 || levels_.size() != path_.size()) {
            return false;
        }
        for (std::size_t i = 0; i < path_.size(); ++i) {
            if (levels_[i].array || levels_[i].key != path_[i]) {
                return false;
            }
        }
        return true;
    }

    std::vector<std::string> path_;
    std::vector<Level> levels_;
    std::size_t below_ = 0;  // levels open below the deepest one kept
    std::optional<std::string> found_;
};

Result<std::string> room_id_text(const json& user, std::string_view state_text)
{
    const auto found = user.find("roomId");
    if (found == user.end()) {
        return Error{"missing LiveRoom.liveRoomUserInfo.user.roomId"};
    }
    if (found->is_string()) {
        return found->get<std::string>();
    }
    if (found->is_number_integer()) {
        return found->dump();  // 64-bit integers are kept exactly
    }
    if (found->is_number_float()) {
        // Beyond 64 bits, or written with a fraction or exponent: take the page's own digits.
        NumberTextFinder finder({"LiveRoom", "liveRoomUserInfo", "user", "roomId"});
        json::sax_parse(text::valid_utf8(state_text), &finder);
        if (finder.found()) {
            return *finder.found();
        }
        return found->dump();
    }
    return Error{"LiveRoom.liveRoomUserInfo.user.roomId is neither a number nor text"};
}

Result<Reading> read_page_stream(const json& live_room, Reading reading)
{
    const std::string where = "LiveRoom.liveRoomUserInfo.liveRoom";
    auto text = walk(live_room, where, {"streamData", "pull_data", "stream_data"});
    if (!text) {
        return text.error();
    }
    if (!text.value()->is_string()) {
        return Error{where + ".streamData.pull_data.stream_data is not text"};
    }
    auto document = parse_json(text.value()->get_ref<const std::string&>(), "stream data");
    if (!document) {
        return document.error();
    }
    auto qualities = walk_object(document.value(), "stream data", {"data"});
    if (!qualities) {
        return qualities.error();
    }
    for (const std::string_view quality : {"hd", "origin"}) {
        const auto found = qualities.value()->find(quality);
        if (found == qualities.value()->end()) {
            continue;
        }
        // The first quality present decides; a broken one is not skipped.
        const std::string quality_where = "stream data.data." + std::string(quality);
        auto main = walk_object(*found, quality_where, {"main"});
        if (!main) {
            return main.error();
        }
        // Null means "nothing to record"; a missing key means the page changed.
        if (!main.value()->contains("flv")) {
            return Error{"missing " + quality_where + ".main.flv"};
        }
        auto url = optional_text(*main.value(), "flv", quality_where + ".main");
        if (!url) {
            return url.error();
        }
        reading.stream_url = std::move(url.value());
        break;
    }
    auto title = optional_text(live_room, "title", where);
    if (!title) {
        return title.error();
    }
    reading.title = std::move(title.value());
    reading.verdict = Verdict::Live;
    return reading;
}

}  // namespace

std::optional<std::string_view> extract_state(std::string_view page)
{
    const auto open = page.find(STATE_SCRIPT_TAG);
    if (open == std::string_view::npos) {
        return std::nullopt;
    }
    const auto start = open + STATE_SCRIPT_TAG.size();
    const auto end = page.find("</script>", start);
    if (end == std::string_view::npos) {
        return std::nullopt;
    }
    return page.substr(start, end - start);
}

Result<Reading> read_state(std::string_view state_text)
{
    auto parsed = parse_json(state_text, "page state", keep_room_entries);
    if (!parsed) {
        return parsed.error();
    }
    const json& state = parsed.value();
    if (!state.is_object()) {
        return Error{"page state is not an object"};
    }
    Reading reading;
    if (!state.contains("LiveRoom") && state.contains("CurrentRoom")) {
        reading.verdict = Verdict::NoLiveRoom;
        return reading;
    }
    auto live_room = walk_object(state, "", {"LiveRoom", "liveRoomUserInfo", "liveRoom"});
    if (!live_room) {
        return live_room.error();
    }
    auto status = walk(*live_room.value(), "LiveRoom.liveRoomUserInfo.liveRoom", {"status"});
    if (!status) {
        return status.error();
    }
    // Only the number 2 means live; the text "2" does not.
    if (!status.value()->is_number() || *status.value() != 2) {
        reading.verdict = Verdict::NotStreaming;
        return reading;
    }
    if (live_room.value()->contains("streamData")) {
        return read_page_stream(*live_room.value(), std::move(reading));
    }
    auto user = walk_object(state, "", {"LiveRoom", "liveRoomUserInfo", "user"});
    if (!user) {
        return user.error();
    }
    auto room_id = room_id_text(*user.value(), state_text);
    if (!room_id) {
        return room_id.error();
    }
    reading.room_id = std::move(room_id.value());
    reading.verdict = Verdict::NeedsRoomInfo;
    return reading;
}

Result<RoomInfo> read_room_info(std::string_view body)
{
    auto parsed = parse_json(body, "room info answer");
    if (!parsed) {
        return parsed.error();
    }
    const json& answer = parsed.value();
    if (!answer.is_object()) {
        return Error{"room info answer is not an object"};
    }
    static const json empty = json::object();
    const auto member = [](const json& object, std::string_view key, const std::string& where) -> Result<const json*> {
        const auto found = object.find(key);
        if (found == object.end()) {
            return &empty;
        }
        if (!found->is_object()) {
            return Error{joined(where, key) + " is not an object"};
        }
        return &*found;
    };
    const auto failed = [](const Error& error) { return Error{"room info answer: " + error.message}; };
    auto data = member(answer, "data", "");
    if (!data) {
        return failed(data.error());
    }
    auto stream = member(*data.value(), "stream_url", "data");
    if (!stream) {
        return failed(stream.error());
    }
    auto url = optional_text(*stream.value(), "rtmp_pull_url", "data.stream_url");
    if (!url) {
        return failed(url.error());
    }
    auto title = optional_text(*data.value(), "title", "data");
    if (!title) {
        return failed(title.error());
    }
    return RoomInfo{std::move(url.value()), std::move(title.value())};
}

Result<WebcastRoom> read_webcast_room_info(std::string_view body)
{
    if (body.size() > MAX_WEBCAST_ANSWER_BYTES) {
        return Error{"webcast room info answer is larger than " + std::to_string(MAX_WEBCAST_ANSWER_BYTES) + " bytes"};
    }
    auto parsed = parse_json(body, "webcast room info answer");
    if (!parsed) {
        return parsed.error();
    }
    if (!parsed.value().is_object()) {
        return Error{"webcast room info answer is not an object"};
    }
    // Anything but an object of the expected name is no member at all.
    const auto object_at = [](const json& parent, std::string_view key) -> const json* {
        if (!parent.is_object()) {
            return nullptr;
        }
        const auto found = parent.find(key);
        return found != parent.end() && found->is_object() ? &*found : nullptr;
    };
    const auto text_at = [](const json* parent, std::string_view key) -> std::optional<std::string> {
        if (parent == nullptr) {
            return std::nullopt;
        }
        const auto found = parent->find(key);
        if (found == parent->end() || !found->is_string() || found->get_ref<const std::string&>().empty()) {
            return std::nullopt;
        }
        return found->get<std::string>();
    };

    WebcastRoom room;
    const json* data = object_at(parsed.value(), "data");
    if (data == nullptr) {
        return room;
    }
    if (const auto status = data->find("status"); status != data->end() && status->is_number()) {
        room.live = *status == 2;
    }
    room.title = text_at(data, "title");
    const json* stream = object_at(*data, "stream_url");
    if (const json* flv = stream != nullptr ? object_at(*stream, "flv_pull_url") : nullptr) {
        for (const std::string_view quality : {"FULL_HD1", "HD1", "SD1", "SD2"}) {
            if (auto url = text_at(flv, quality)) {
                room.stream_url = std::move(url);
                break;
            }
        }
        // A quality name we do not know still beats the RTMP address.
        for (auto it = flv->begin(); !room.stream_url && it != flv->end(); ++it) {
            room.stream_url = text_at(flv, it.key());
        }
    }
    if (!room.stream_url) {
        room.stream_url = text_at(stream, "rtmp_pull_url");
    }
    return room;
}

}  // namespace orvella::live_state
