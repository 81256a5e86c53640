/*
 * Turns a recording's JSON record into display text: a title, a username and a one-line summary.
 * The summary takes its name from the username function and puts the optional pieces last. Nothing
 * is kept between calls, and an unusable title or name gives a fixed fallback instead of an error.
 */
#include "core/services/recording_text.hpp"

#include "core/base/display_format.hpp"
#include "core/services/live_parts.hpp"

namespace orvella {

std::string recording_title_text(const Json& record)
{
    const std::string* title = string_field(record, "title");
    return title == nullptr || title->empty() ? std::string("Untitled") : *title;
}

std::string recording_username_text(const Json& record)
{
    const std::string* name = string_field(record, "username");
    return name == nullptr || name->empty() ? std::string("?") : *name;
}

namespace {

// Only a true flag: a hand-edited "yes" is no claim.
bool recovered(const Json& record)
{
    if (!record.is_object()) {
        return false;
    }
    const auto found = record.find("recovered");
    // The type test must come before get<bool>(), which throws on a value that is not a boolean.
    return found != record.end() && found->is_boolean() && found->get<bool>();
}

}  // namespace

std::string recording_meta_text(const Json& record, PartPlace place)
{
    const std::string separator = " \u00b7 ";
    std::string text = "@" + recording_username_text(record) + separator +
                       format_duration(number_field(record, "duration")) + separator +
                       format_size(number_field(record, "file_size")) + separator +
                       format_started(number_field(record, "started_at"));
    // Place 2 with count 3 adds "part 2 of 3"; a lone part adds nothing.
    if (place.count > 1) {
        text += separator + "part " + std::to_string(place.place) + " of " + std::to_string(place.count);
    }
    if (recovered(record)) {
        text += separator + "recovered";
    }
    return text;
}

}  // namespace orvella
