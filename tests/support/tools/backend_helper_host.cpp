// Answers backend calls as the application's own copy does. BACKEND_HELPER_MODE
// makes it misbehave instead: "garbage" (an answer that is not JSON) or
// "fail" (a log record, then exit status 3).
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "core/services/backend_helper.hpp"

int main(int argc, char** argv)
{
    const char* mode = std::getenv("BACKEND_HELPER_MODE");
    const std::string_view how = mode != nullptr ? mode : "";
    if (how == "garbage") {
        std::printf("<html>not an answer</html>\n");
        return 0;
    }
    if (how == "fail") {
        std::fprintf(stderr, "%s\n", R"({"logger":"api_client","level":"error","message":"broken on purpose"})");
        return 3;
    }
    if (const auto served = orvella::backend_helper::serve_if_asked(argc, argv)) {
        return *served;
    }
    std::fprintf(stderr, "backend_helper_host: not a backend call\n");
    return 64;
}
