#include "errs/error.h"

#include <gtest/gtest.h>

namespace {

inline constexpr errs::Kind KindA{"kind a"};
inline constexpr errs::Kind KindB{"kind a"};  // same message, different kind

TEST(Error, EmptyMeansSuccess) {
    errs::Error e;
    EXPECT_FALSE(e);
    EXPECT_EQ(e.message(), "");
    EXPECT_FALSE(e.is(KindA));
}

TEST(Error, KindsCompareByIdentityThroughWrapping) {
    errs::Error e = errs::Error::of(KindA).wrap("outer: %w").wrap("top %w!");
    EXPECT_TRUE(e);
    EXPECT_EQ(e.message(), "top outer: kind a!");
    EXPECT_TRUE(e.is(KindA));
    EXPECT_FALSE(e.is(KindB));
    EXPECT_FALSE(errs::Error::make("kind a").is(KindA));
}

TEST(Error, SystemErrorKeepsItsCodeWhenWrapped) {
    auto e = errs::Error::system(std::make_error_code(std::errc::permission_denied), "open x")
                 .wrap("read state: %w");
    EXPECT_EQ(e.message(), "read state: open x: permission denied");
    EXPECT_EQ(e.systemCode(), std::errc::permission_denied);
}

TEST(Result, HoldsValueOrError) {
    errs::Result<int> good(7);
    ASSERT_TRUE(good.ok());
    EXPECT_EQ(*good, 7);
    EXPECT_FALSE(good.error());
    errs::Result<int> bad(errs::Error::of(KindA));
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(KindA));
}

}  // namespace
