#include "core/services/recording_text.hpp"

#include "core/base/display_format.hpp"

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

std::string recording_meta_text(const Json& record)
{
    const std::string separator = " \u00b7 ";
    return "@" + recording_username_text(record) + separator + format_duration(number_field(record, "duration")) +
           separator + format_size(number_field(record, "file_size")) + separator +
           format_started(number_field(record, "started_at"));
}

}  // namespace orvella
