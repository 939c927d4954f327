#include "base/Spares.h"

#include <gtest/gtest.h>

#include <string>

namespace orvanta::base {
namespace {

// Spares stay bounded: the newest few are kept, one that fits is handed out, and those of a size
// no longer asked for go at the next ask.
TEST(SparesTest, KeepsTheNewestFewAndDropsWhatIsNoLongerAskedFor) {
    Spares<std::string> spares(2);
    spares.put("aa");
    spares.put("bb");
    spares.put("cc");  // "aa", the oldest, goes
    const auto twoLong = [](const std::string& kept) { return kept.size() == 2; };
    EXPECT_EQ(spares.take(twoLong), "cc");
    EXPECT_EQ(spares.take(twoLong), "bb");
    EXPECT_EQ(spares.take(twoLong), std::nullopt);

    spares.put("dd");
    EXPECT_EQ(spares.take([](const std::string& kept) { return kept.size() == 3; }), std::nullopt);
    EXPECT_EQ(spares.take(twoLong), std::nullopt) << "the spare of the old size went at the last ask";
}

}  // namespace
}  // namespace orvanta::base
