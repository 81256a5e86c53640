// Changes creators.json through CreatorStore in an endless loop, announcing
// each change on standard output before making it ("add NAME", "remove ID",
// "monitor ID 0|1") and confirming it afterwards ("ok" or "ok ID"). A test
// kills it at random moments and checks the file against the announcements.
#include <cstdio>
#include <string>
#include <string_view>

#include <unistd.h>

#include "core/services/creator_store.hpp"

namespace {

// Unbuffered, so every announcement is out before the change begins.
void say(std::string_view line)
{
    std::string text(line);
    text.push_back('\n');
    std::string_view rest = text;
    while (!rest.empty()) {
        const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
        if (written <= 0) {
            return;
        }
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
}

int fail(const orvella::Error& error)
{
    say("error " + error.message);
    return 1;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: creator_store_churn CREATORS_JSON\n");
        return 2;
    }
    orvella::CreatorStore store{std::filesystem::path(argv[1])};
    const std::string prefix = "u" + std::to_string(::getpid()) + "-";
    for (unsigned long step = 0;; ++step) {
        auto creators = store.list();
        if (!creators) {
            return fail(creators.error());
        }
        const auto& list = creators.value();
        if (list.size() >= 12) {
            const std::string id = orvella::text_field(list.front(), "id");
            say("remove " + id);
            if (auto removed = store.remove(id); !removed) {
                return fail(removed.error());
            }
            say("ok");
        } else if (step % 3 == 2 && !list.empty()) {
            const std::string id = orvella::text_field(list.back(), "id");
            const bool on = !orvella::bool_field(list.back(), "monitoring");
            say("monitor " + id + (on ? " 1" : " 0"));
            if (auto set = store.set_monitoring(id, on); !set) {
                return fail(set.error());
            }
            say("ok");
        } else {
            const std::string name = prefix + std::to_string(step);
            say("add " + name);
            auto added = store.add("tiktok", name);
            if (!added) {
                return fail(added.error());
            }
            say("ok " + orvella::text_field(added.value(), "id"));
        }
    }
}
