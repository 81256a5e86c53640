#include "gui/screens/recordings_list.hpp"

#include <algorithm>
#include <cmath>
#include <ctime>
#include <set>
#include <utility>

#include <QList>

#include "core/base/display_format.hpp"

namespace orvella::gui {
namespace {

const QString EM_DASH = QStringLiteral("\u2014");

std::u32string lower_key(const std::string& name)
{
    const QList<uint> points = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size())).toLower().toUcs4();
    return {points.begin(), points.end()};
}

std::string_view sort_field(std::string_view label)
{
    for (const auto& option : SORT_OPTIONS) {
        if (option.label == label) {
            return option.field;
        }
    }
    return SORT_OPTIONS[0].field;
}

}  // namespace

std::optional<double> number_field(const Json& record, std::string_view key)
{
    if (!record.is_object()) {
        return std::nullopt;
    }
    const auto found = record.find(key);
    if (found == record.end() || !found->is_number()) {
        return std::nullopt;
    }
    const double value = found->get<double>();
    return std::isfinite(value) ? std::optional<double>(value) : std::nullopt;
}

std::vector<std::string> creator_filter_names(const std::vector<Json>& recordings)
{
    std::set<std::string> distinct;
    for (const Json& record : recordings) {
        if (const std::string* name = string_field(record, "username"); name != nullptr && !name->empty()) {
            distinct.insert(*name);
        }
    }
    std::vector<std::pair<std::u32string, std::string>> keyed;
    keyed.reserve(distinct.size());
    for (const auto& name : distinct) {
        keyed.emplace_back(lower_key(name), name);
    }
    std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<std::string> names;
    names.reserve(keyed.size());
    for (auto& [key, name] : keyed) {
        names.push_back(std::move(name));
    }
    return names;
}

std::vector<Json> filter_and_sort_recordings(std::vector<Json> recordings, std::optional<std::string_view> creator,
                                             std::string_view sort_label)
{
    const std::string_view field = sort_field(sort_label);
    std::vector<std::pair<double, Json>> kept;
    kept.reserve(recordings.size());
    for (Json& record : recordings) {
        if (creator && text_field(record, "username") != *creator) {
            continue;
        }
        const double key = number_field(record, field).value_or(0.0);
        kept.emplace_back(key, std::move(record));
    }
    std::stable_sort(kept.begin(), kept.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    std::vector<Json> result;
    result.reserve(kept.size());
    for (auto& item : kept) {
        result.push_back(std::move(item.second));
    }
    return result;
}

QString recording_title(const Json& record)
{
    const std::string* title = string_field(record, "title");
    if (title == nullptr || title->empty()) {
        return QStringLiteral("Untitled");
    }
    return QString::fromStdString(*title);
}

QString format_started(std::optional<double> started_at)
{
    // Beyond a few thousand years the value is no real start time.
    if (!started_at || *started_at == 0.0 || std::abs(*started_at) > 1.0e11) {
        return EM_DASH;
    }
    const auto seconds = static_cast<std::time_t>(*started_at);
    std::tm local{};
#ifdef _WIN32
    if (localtime_s(&local, &seconds) != 0) {
        return EM_DASH;
    }
#else
    if (localtime_r(&seconds, &local) == nullptr) {
        return EM_DASH;
    }
#endif
    char text[32];
    if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M", &local) == 0) {
        return EM_DASH;
    }
    return QString::fromLatin1(text);
}

QString recording_meta_line(const Json& record)
{
    // A name that is missing, empty or not text shows as "?".
    const std::string* name = string_field(record, "username");
    const QString username = name == nullptr || name->empty() ? QStringLiteral("?") : QString::fromStdString(*name);
    const QString separator = QStringLiteral(" \u00b7 ");
    return QStringLiteral("@") + username + separator +
           QString::fromStdString(format_duration(number_field(record, "duration"))) + separator +
           QString::fromStdString(format_size(number_field(record, "file_size"))) + separator +
           format_started(number_field(record, "started_at"));
}

}  // namespace orvella::gui
