/*
 * Runs a table of errors through coord::httpStatus and compares each result with the expected
 * status, both for bare errors and for ones wrapped in further context.
 */
#include "coord/api/error_status.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

TEST(ErrorStatus, EveryStoreKindPlainAndWrapped) {
    struct Case {
        errs::Error err;
        int status;
    };
    // Wrapping must keep the kind findable: ErrPoolFull under two layers still gives 409, while
    // errors made from text alone give 500, wrapped or not.
    const Case cases[] = {
        {errs::Error::of(coord::ErrUnauthorized), 401},
        {errs::Error::of(coord::ErrPoolFull), 409},
        {errs::Error::of(coord::ErrNoRange), 409},
        {errs::Error::of(coord::ErrRangeInUse), 409},
        {errs::Error::of(coord::ErrBadKey), 400},
        {errs::Error::of(coord::ErrBadRange), 400},
        {errs::Error::of(coord::ErrNoNode), 500},
        {errs::Error::make("disk full"), 500},
        {errs::Error::of(coord::ErrPoolFull).wrap("register: %w").wrap("api: %w"), 409},
        {errs::Error::of(coord::ErrUnauthorized).wrap("netmap: %w"), 401},
        {errs::Error::make("save failed").wrap("register: %w"), 500},
    };
    for (const Case& c : cases) EXPECT_EQ(coord::httpStatus(c.err), c.status) << c.err.message();
}

}  // namespace
