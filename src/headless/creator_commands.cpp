/*
 * Carries out add, remove, start and pause on the creator list and returns the exit status. Names
 * pass through usernames_of, and for creators already listed also through creators_named, which
 * matches them against one reading of the list. Both go through all the names before giving up,
 * and the store is changed after they succeed. Adding and switching by name then work creator by
 * creator, so a failure part-way keeps the changes already made and printed, whereas remove hands
 * over the ids in one call.
 */
#include "headless/creator_commands.hpp"

#include <set>
#include <string>
#include <vector>

#include "core/base/config.hpp"
#include "core/base/text.hpp"
#include "core/capture/tiktok.hpp"
#include "core/services/creator_store.hpp"

namespace orvella::headless {
namespace {

// The Creators screen's text for an entry that gives no username.
constexpr std::string_view NO_USERNAME = "Enter a TikTok username or profile URL.";

// The form in which names are compared, so that "Bob " and "bob" stand for the same creator.
std::string name_key(std::string_view username)
{
    return text::lower(text::trim(username));
}

// Keeps a creator of another platform from being matched by name, even when the username is the
// same.
bool is_ours(const Json& creator)
{
    return text::lower(text::trim(text_field(creator, "platform"))) == config::PLATFORM;
}

// The usernames in `inputs`, in order; every input that gives none is
// reported. Adding holds a name to the site's rules (creator_username);
// naming a listed creator takes any name, so that one stored before those
// rules can still be named.
std::optional<std::vector<std::string>> usernames_of(const std::vector<std::string>& inputs, std::ostream& err,
                                                     bool for_adding)
{
    // On success this holds one username per input at the same index, duplicates included;
    // creators_named relies on that to quote the input as it was typed.
    std::vector<std::string> usernames;
    bool all_usable = true;
    for (const auto& input : inputs) {
        if (for_adding) {
            if (auto username = creator_username(input)) {
                usernames.push_back(std::move(username).value());
            } else {
                report_error(err, "'" + input + "': " + username.error().message);
                // Noted rather than returned at once, so that one run reports all the bad names.
                all_usable = false;
            }
        } else if (auto username = parse_creator_input(input)) {
            usernames.push_back(std::move(*username));
        } else {
            report_error(err, "'" + input + "': " + std::string(NO_USERNAME));
            all_usable = false;
        }
    }
    if (!all_usable) {
        return std::nullopt;
    }
    return usernames;
}

// The listed creators the names stand for, in list order; a list that
// cannot be read and every name that matches none are reported.
std::optional<std::vector<Json>> creators_named(const CreatorStore& store, const std::vector<std::string>& inputs,
                                                std::ostream& err)
{
    const auto usernames = usernames_of(inputs, err, false);
    if (!usernames) {
        return std::nullopt;
    }
    // Read once, so that the names are checked and the records picked from the same list.
    const auto listed = store.list();
    if (!listed) {
        report_error(err, listed.error().message);
        return std::nullopt;
    }
    const std::vector<Json>& creators = listed.value();
    std::set<std::string> wanted;
    bool all_found = true;
    for (std::size_t i = 0; i < usernames->size(); ++i) {
        const std::string key = name_key((*usernames)[i]);
        bool found = false;
        for (const Json& creator : creators) {
            found = found || (is_ours(creator) && name_key(text_field(creator, "username")) == key);
        }
        if (!found) {
            report_error(err, "no creator named '" + inputs[i] + "'");
            all_found = false;
        }
        // A set, so that a creator named twice, as bob and BOB, is still returned once.
        wanted.insert(key);
    }
    if (!all_found) {
        return std::nullopt;
    }
    std::vector<Json> named;
    // Walking the list rather than the names gives list order. A record without a string id is
    // left out, as the callers reach the store by id.
    for (const Json& creator : creators) {
        if (is_ours(creator) && wanted.contains(name_key(text_field(creator, "username"))) &&
            string_field(creator, "id") != nullptr) {
            named.push_back(creator);
        }
    }
    return named;
}

// Returns the status so that callers can report and leave in one statement.
int could_not_save(std::ostream& err, const Error& error)
{
    report_error(err, "Could not save: " + error.message);
    return EXIT_FAILED;
}

}  // namespace

void report_error(std::ostream& err, std::string_view message)
{
    std::string line(message);
    // Line breaks turn into spaces first, so that they separate words instead of being left to the
    // escaping below.
    for (char& c : line) {
        if (c == '\n' || c == '\r') {
            c = ' ';
        }
    }
    err << PROGRAM << ": " << text::escape_controls(line) << '\n';
}

int add_creators(const AppServices& services, const Invocation& invocation, Streams streams)
{
    const auto usernames = usernames_of(invocation.names, streams.err, true);
    if (!usernames) {
        return EXIT_FAILED;
    }
    // Whether each is new comes from the store's own locked change, so a
    // command adding the same name at the same time cannot make it wrong.
    for (const auto& username : *usernames) {
        auto added = services.creators->add_creator(config::PLATFORM, username, !invocation.paused);
        if (!added) {
            return could_not_save(streams.err, added.error());
        }
        const Json& record = added.value().record;
        // Name and state come from the stored record, not from the arguments: for a creator
        // already listed with monitoring on, "add --paused" prints "on".
        const std::string stored_name = text::escape_controls(text_field(record, "username"));
        const char* state = is_monitoring(record) ? "on" : "off";
        if (added.value().is_new) {
            streams.out << "Added @" << stored_name << ", monitoring " << state << '\n';
        } else {
            streams.out << "@" << stored_name << " is already in the list, monitoring " << state << '\n';
        }
    }
    return EXIT_OK;
}

int remove_creators(const AppServices& services, const Invocation& invocation, Streams streams)
{
    const auto named = creators_named(*services.creators, invocation.names, streams.err);
    if (!named) {
        return EXIT_FAILED;
    }
    std::vector<std::string> ids;
    for (const Json& creator : *named) {
        ids.push_back(text_field(creator, "id"));
    }
    auto removed = services.creators->remove_many(ids);
    if (!removed) {
        return could_not_save(streams.err, removed.error());
    }
    // One removed meanwhile by another program is gone all the same.
    for (const Json& creator : *named) {
        streams.out << "Removed @" << text::escape_controls(text_field(creator, "username")) << '\n';
    }
    return EXIT_OK;
}

int switch_monitoring(const AppServices& services, const Invocation& invocation, bool on, Streams streams)
{
    const char* state = on ? "on" : "off";
    // Needs no list reading or name matching here, so this path rests on a single store call.
    if (invocation.all) {
        if (auto switched = services.creators->set_monitoring_all(on); !switched) {
            return could_not_save(streams.err, switched.error());
        }
        streams.out << "Monitoring " << state << " for every creator\n";
        return EXIT_OK;
    }
    const auto named = creators_named(*services.creators, invocation.names, streams.err);
    if (!named) {
        return EXIT_FAILED;
    }
    for (const Json& creator : *named) {
        auto switched = services.creators->set_monitoring(text_field(creator, "id"), on);
        if (!switched) {
            return could_not_save(streams.err, switched.error());
        }
        // The call can succeed and still give false, which means the creator has gone from the
        // list since it was read. The creators after it are then not switched.
        if (!switched.value()) {
            report_error(streams.err, "@" + text_field(creator, "username") + " was removed meanwhile");
            return EXIT_FAILED;
        }
        streams.out << "Monitoring " << state << " for @" << text::escape_controls(text_field(creator, "username"))
                    << '\n';
    }
    return EXIT_OK;
}

}  // namespace orvella::headless
