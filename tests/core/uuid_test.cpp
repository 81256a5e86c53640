/*
 * Checks that generated ids are distinct and pass the module's own form check, then tests that
 * check against fixed good and bad strings.
 */
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/platform/uuid.hpp"

namespace orvella::uuid {
namespace {

TEST(Uuid, MakesDistinctCanonicalVersionFourIds)
{
    std::set<std::string> seen;
    for (int i = 0; i < 1000; ++i) {
        const auto id = make_v4();
        ASSERT_TRUE(id.ok()) << id.error().message;
        EXPECT_TRUE(is_canonical_v4(id.value())) << id.value();
        seen.insert(id.value());
    }
    // The set drops duplicates, so a single repeated id would leave 999 entries.
    EXPECT_EQ(seen.size(), 1000U);
}

TEST(Uuid, CanonicalFormCheck)
{
    // The first digit of the fourth group may be 9 or b here, but not c. The misplaced hyphen
    // keeps the length at 36, so counting characters is not enough.
    const std::pair<const char*, bool> cases[] = {
        {"3f2504e0-4f89-41d3-9a0c-0305e82c3301", true},  {"3f2504e0-4f89-41d3-bfff-0305e82c3301", true},
        {"3F2504E0-4F89-41D3-9A0C-0305E82C3301", false},  // upper case
        {"3f2504e0-4f89-11d3-9a0c-0305e82c3301", false},  // version 1
        {"3f2504e0-4f89-41d3-ca0c-0305e82c3301", false},  // wrong variant
        {"3f2504e04f8941d39a0c0305e82c3301", false},      // no hyphens
        {"3f2504e0-4f89-41d3-9a0c-0305e82c330", false},   // short
        {"3f2504e0-4f8941d3--9a0c-0305e82c3301", false},  // hyphen misplaced
        {"3f2504e0-4f89-41d3-9a0c-0305e82c330g", false},  // not hexadecimal
    };
    for (const auto& [text, valid] : cases) {
        EXPECT_EQ(is_canonical_v4(text), valid) << text;
    }
}

}  // namespace
}  // namespace orvella::uuid
