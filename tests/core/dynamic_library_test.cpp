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

    Strlen missing = nullptr;
    EXPECT_FALSE(dynamic_library::bind(library, "orvella_no_such_function", missing));
    EXPECT_EQ(missing, nullptr);
}

TEST(DynamicLibrary, AMissingLibrarySaysWhichAndWhy)
{
    std::string failure;
    EXPECT_EQ(dynamic_library::open("liborvella-absent.so.9", failure), nullptr);
    EXPECT_EQ(failure.rfind("liborvella-absent.so.9 cannot be loaded: ", 0), 0U) << failure;
    EXPECT_NE(failure.find("liborvella-absent.so.9: cannot open shared object file"), std::string::npos) << failure;
}

}  // namespace
}  // namespace orvella
