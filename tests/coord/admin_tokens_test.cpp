// Admin tokens in the store: which texts they admit, revocation, and that
// the state file keeps no secret.
#include "coord/errors.h"
#include "coord/store.h"
#include "support/keys.h"
#include "support/state_dir.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using testsupport::publicKeyFor;
using testsupport::readAll;
using testsupport::TempDir;

coord::NewAdminToken create(coord::Store& store, std::string_view note = "") {
    auto made = store.CreateAdminToken(note);
    EXPECT_TRUE(made.ok()) << made.error().message();
    return made.ok() ? *made : coord::NewAdminToken{};
}

// Only the token's own secret passes: not a node's token, not the network's
// join key nor a key of its own, not another token's secret changed in one
// digit, and not once the token is revoked, before or after reopening.
TEST(AdminTokens, OnlyTheLiveTokensOwnSecretPasses) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    ASSERT_TRUE(store->EnsureJoinKey("network-key").ok());
    const coord::NewAdminToken first = create(*store, "laptop");
    const coord::NewAdminToken second = create(*store);
    auto node = store->Join({.publicKey = publicKeyFor(1), .hostname = "h"}, "network-key");
    ASSERT_TRUE(node.ok());
    auto key = store->CreateJoinKey({});
    ASSERT_TRUE(key.ok());

    EXPECT_EQ(store->AuthorizeAdmin(first.secret), first.record.ID);
    EXPECT_EQ(store->AuthorizeAdmin(second.secret), second.record.ID);
    std::string oneDigitOff = first.secret;
    oneDigitOff.back() = oneDigitOff.back() == '0' ? '1' : '0';
    for (const std::string& refused : {std::string((*node)->token.text()), std::string("network-key"), key->secret,
                                       oneDigitOff, std::string("ta-"), std::string(), first.secret + " "}) {
        EXPECT_FALSE(store->AuthorizeAdmin(refused)) << refused;
    }

    ASSERT_TRUE(store->RevokeAdminToken(first.record.ID).ok());
    EXPECT_FALSE(store->AuthorizeAdmin(first.secret));
    EXPECT_TRUE(store->RevokeAdminToken("0000000000000000").is(coord::ErrNoAdminToken));

    store.reset();
    const std::string saved = readAll(tmp.path() + "/state.json");
    EXPECT_NE(saved.find(first.record.ID), std::string::npos);
    EXPECT_EQ(saved.find(first.secret.substr(3)), std::string::npos);
    EXPECT_EQ(saved.find(second.secret.substr(3)), std::string::npos);

    store = testsupport::openStore(tmp.path());
    const std::vector<coord::DiskAdminToken> tokens = store->AdminTokens();
    ASSERT_EQ(tokens.size(), 2u);
    EXPECT_EQ(tokens[0].Note, "laptop");
    EXPECT_TRUE(tokens[0].Revoked);
    EXPECT_FALSE(tokens[1].Revoked);
    EXPECT_FALSE(store->AuthorizeAdmin(first.secret));
    EXPECT_EQ(store->AuthorizeAdmin(second.secret), second.record.ID);
}

TEST(AdminTokens, NotesThatAreTooLongOrNotTextAreRefused) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    EXPECT_FALSE(store->CreateAdminToken(std::string(coord::MaxAdminTokenNoteBytes + 1, 'n')).ok());
    EXPECT_FALSE(store->CreateAdminToken("\xff\xfe").ok());
    EXPECT_TRUE(store->AdminTokens().empty());
    EXPECT_TRUE(store->CreateAdminToken(std::string(coord::MaxAdminTokenNoteBytes, 'n')).ok());
}

}  // namespace
