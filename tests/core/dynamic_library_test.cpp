/*
 * Exercises the dynamic library helpers against the C library and against a library name that does
 * not exist. Opening yields a raw handle and binding fills a typed function pointer from it, while
 * load does both at once and keeps either a filled table or the reason for failure, which api_of
 * then hands out. The library names and the expected loader wording tie these tests to Linux with
 * glibc.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/platform/dynamic_library.hpp"

namespace orvella {
namespace {

TEST(DynamicLibrary, OpensASystemLibraryAndBindsItsFunctions)
{
    std::string failure;
    void* library = dynamic_library::open("libc.so.6", failure);
    ASSERT_NE(library, nullptr) << failure;
    EXPECT_TRUE(failure.empty());

    using Strlen = std::size_t (*)(const char*);
    Strlen length = nullptr;
    ASSERT_TRUE(dynamic_library::bind(library, "strlen", length));
    EXPECT_EQ(length("orvella"), 7U);

    // A failed bind must leave the pointer null, so a caller can test the pointer as well as the
    // result.
    Strlen missing = nullptr;
    EXPECT_FALSE(dynamic_library::bind(library, "orvella_no_such_function", missing));
    EXPECT_EQ(missing, nullptr);
}

TEST(DynamicLibrary, AMissingLibrarySaysWhichAndWhy)
{
    std::string failure;
    EXPECT_EQ(dynamic_library::open("liborvella-absent.so.9", failure), nullptr);
    // rfind from position 0 can match only at the start, so this is a prefix check; the next line
    // looks for the loader's own reason anywhere in the text.
    EXPECT_EQ(failure.rfind("liborvella-absent.so.9 cannot be loaded: ", 0), 0U) << failure;
    EXPECT_NE(failure.find("liborvella-absent.so.9: cannot open shared object file"), std::string::npos) << failure;
}

struct StrlenApi {
    std::size_t (*length)(const char*) = nullptr;
};

TEST(DynamicLibrary, LoadsAnEntryPointTableOrSaysWhyNot)
{
    const auto bind_strlen = [](void* library, StrlenApi& api) {
        return dynamic_library::bind(library, "strlen", api.length) ? std::string()
                                                                    : dynamic_library::MISSING_ENTRY_POINT;
    };
    const auto loaded = dynamic_library::load<StrlenApi>("libc.so.6", bind_strlen);
    // The marker text shows that api_of leaves the caller's string alone on success; an empty
    // string could not tell untouched from cleared.
    std::string failure = "untouched";
    const StrlenApi* api = dynamic_library::api_of(loaded, &failure);
    ASSERT_NE(api, nullptr);
    EXPECT_EQ(failure, "untouched");
    EXPECT_EQ(api->length("orvella"), 7U);

    struct Case {
        const char* library;
        const char* function;
        const char* failure_start;
    };
    const Case cases[] = {
        {"libc.so.6", "orvella_no_such_function", "libc.so.6 lacks an entry point the program needs"},
        {"liborvella-absent.so.9", "strlen", "liborvella-absent.so.9 cannot be loaded: "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.library);
        const auto bind_one = [&c](void* library, StrlenApi& table) {
            return dynamic_library::bind(library, c.function, table.length) ? std::string()
                                                                            : dynamic_library::MISSING_ENTRY_POINT;
        };
        const auto broken = dynamic_library::load<StrlenApi>(c.library, bind_one);
        EXPECT_EQ(broken.api.length, nullptr);
        std::string why;
        EXPECT_EQ(dynamic_library::api_of(broken, &why), nullptr);
        EXPECT_EQ(why.rfind(c.failure_start, 0), 0U) << why;
        // The reason is optional: a null pointer for it is accepted and the answer is still null.
        EXPECT_EQ(dynamic_library::api_of(broken, nullptr), nullptr);
    }
}

}  // namespace
}  // namespace orvella
