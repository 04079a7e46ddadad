/*
 * Checks that an error keeps its identity, text and system code while wrap() adds context around
 * it, and that a Result hands out either its value or its error. Two fixed kinds share one
 * message, so a comparison by text instead of identity would be caught. Reading the value of a
 * failed result is expected to throw an exception that carries the whole wrapped error.
 */
#include "errs/error.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

using namespace tarnwick;

namespace {

inline constexpr errs::Kind KindA{"kind a"};
inline constexpr errs::Kind KindB{"kind a"};  // same message, different kind

TEST(Error, EmptyMeansSuccess) {
    errs::Error e;
    EXPECT_TRUE(e.ok());
    EXPECT_EQ(e.message(), "");
    EXPECT_FALSE(e.is(KindA));
}

TEST(Error, KindsCompareByIdentityThroughWrapping) {
    // Each wrap puts the text so far where its %w stands: "kind a" becomes "outer: kind a", then
    // "top outer: kind a!".
    errs::Error e = errs::Error::of(KindA).wrap("outer: %w").wrap("top %w!");
    EXPECT_FALSE(e.ok());
    EXPECT_EQ(e.message(), "top outer: kind a!");
    EXPECT_TRUE(e.is(KindA));
    EXPECT_FALSE(e.is(KindB));
    EXPECT_FALSE(errs::Error::make("kind a").is(KindA));
}

// A wrap format is a literal; runtime text is passed beside it and copied as
// written, even when it holds the format's own markers.
static_assert(!std::is_convertible_v<std::string, errs::WrapFormat<0>>);
static_assert(!std::is_convertible_v<std::string_view, errs::WrapFormat<1>>);

TEST(Error, RuntimeTextInAWrapStaysAsWritten) {
    // If inserted text were scanned again, the %w and %s in this value would be taken for places
    // in the format.
    const std::string nodeID = "n%w%s";
    errs::Error e = errs::Error::of(KindA).wrap("node %s: %w (%s)", nodeID, std::string_view("dir %w"));
    EXPECT_EQ(e.message(), "node n%w%s: kind a (dir %w)");
    EXPECT_TRUE(e.is(KindA));
    EXPECT_EQ(errs::Error::of(KindA).wrap("gone %s", "%w").message(), "gone %w");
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
    EXPECT_TRUE(good.error().ok());
    errs::Result<int> bad(errs::Error::of(KindA));
    EXPECT_FALSE(bad.ok());
    EXPECT_TRUE(bad.error().is(KindA));
}

TEST(Result, ValueOfAFailedResultFailsWithTheErrorsMessage) {
    errs::Result<std::string> bad(errs::Error::of(KindA).wrap("load: %w"));
    try {
        (void)bad.value();
        FAIL() << "value() of a failed result returned";
    } catch (const errs::BadResultAccess& e) {
        EXPECT_STREQ(e.what(), "load: kind a");
        EXPECT_TRUE(e.error().is(KindA));
    }
    EXPECT_THROW((void)*bad, errs::BadResultAccess);
    // This check comes last because it reads bad as an rvalue, which may leave it without its
    // error.
    EXPECT_THROW((void)std::move(bad).value(), errs::BadResultAccess);
}

// An empty error carries no failure, so a result made from one would be
// neither a value nor an error.
TEST(Result, CannotBeMadeFromAnEmptyError) {
#ifdef NDEBUG
    // With NDEBUG the result replaces the empty error by ErrEmptyError; in other builds the
    // construction ends the process, which EXPECT_DEATH observes in a child process.
    errs::Result<int> r{errs::Error{}};
    EXPECT_FALSE(r.ok());
    EXPECT_TRUE(r.error().is(errs::ErrEmptyError));
    EXPECT_FALSE(r.error().message().empty());
#else
    EXPECT_DEATH({ errs::Result<int> r{errs::Error{}}; }, "non-empty error");
#endif
}

}  // namespace
