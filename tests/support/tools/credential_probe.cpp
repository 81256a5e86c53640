// Runs one set / get / remove cycle against the platform's credential store
// and prints each outcome on a line of its own, so that a test can look at
// how the store behaves in an environment it cannot set up in-process.
#include <cstdio>
#include <string>

#include "core/services/credentials.hpp"

int main(int argc, char** argv)
{
    const std::string service = argc > 1 ? argv[1] : "OrvellaProbe";
    auto store = orvella::make_platform_credential_store(service);

    auto set = store->set("probe", "secret");
    std::printf("set: %s\n", set ? "ok" : set.error().message.c_str());
    auto got = store->get("probe");
    std::printf("get: %s\n", got ? (got.value() ? got.value()->c_str() : "absent") : got.error().message.c_str());
    auto removed = store->remove("probe");
    std::printf("remove: %s\n", removed ? "ok" : removed.error().message.c_str());
    return 0;
}
