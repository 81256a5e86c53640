// A backend reply body turned into the envelope the callers test field by
// field. The first byte picks the HTTP status, the rest is the body.
#include <array>

#include "core/services/api_client.hpp"
#include "fuzz/fuzz_check.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace orvella;
    if (size == 0) {
        return 0;
    }
    static constexpr std::array<long, 8> STATUSES{200, 204, 302, 399, 400, 404, 500, 0};
    const long status = STATUSES[data[0] % STATUSES.size()];
    const std::string_view body = fuzz::as_text(data + 1, size - 1);
    fuzz::never_throws([&] {
        const api::Envelope envelope = api::envelope_from_response(status, body);
        FUZZ_CHECK(envelope.is_object());
        FUZZ_CHECK(envelope.contains("ok"));
        FUZZ_CHECK(envelope.contains("_status_code") && envelope["_status_code"] == status);
        FUZZ_CHECK(!envelope.contains("error") || envelope.contains("ok"));
        if (body.empty()) {
            FUZZ_CHECK(envelope.size() == 2 && envelope["ok"] == (status >= 200 && status <= 399));
        }
        if (envelope.value("error", nlohmann::ordered_json()) == "Unexpected response" && envelope.size() == 3) {
            FUZZ_CHECK(envelope["ok"] == false);
        }
        // The envelope is logged and shown: it must always write back out.
        const std::string text = envelope.dump();
        FUZZ_CHECK(fuzz::is_utf8(text));

        // "Is this field set": absent keys never are; present ones follow truthiness.
        FUZZ_CHECK(!api::is_set(envelope, "\x01no such key"));
        FUZZ_CHECK(!api::is_set(nlohmann::ordered_json::array(), "ok"));
        for (const auto& [key, value] : envelope.items()) {
            FUZZ_CHECK(api::is_set(envelope, key) == api::is_truthy(value));
        }
        FUZZ_CHECK(api::is_set(envelope, "_status_code") == (status != 0));
    });
    return 0;
}
