#include "frame/session_proof.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec/hex.h"
#include "support/proof_example.h"

using namespace tarnwick;

namespace {

namespace example = testsupport::proofexample;
using Bytes = std::vector<std::uint8_t>;

// The example that node authors check against, byte for byte: the message
// the MAC covers, the payload, and the whole datagram, which also parses back
// into its fields.
TEST(SessionProof, WorkedExample) {
    const frame::ID id = *frame::parseID(example::NodeID);
    EXPECT_EQ(codec::hexEncode(frame::proofMessage(id, example::Stamp, example::Counter)), example::MessageHex);

    auto payload = frame::sessionProofPayload(id, example::Token, example::Stamp, example::Counter);
    ASSERT_TRUE(payload.ok()) << payload.error().message();
    const Bytes datagram = frame::encode({frame::TypeSession, id, {}, *payload});
    EXPECT_EQ(codec::hexEncode(datagram), example::FrameHex);
    EXPECT_EQ(datagram.size(), frame::HeaderLen + frame::ProofLen);

    auto proof = frame::parseSessionProof(*payload);
    ASSERT_TRUE(proof);
    EXPECT_EQ(proof->stamp, example::Stamp);
    EXPECT_EQ(proof->counter, example::Counter);
    EXPECT_EQ(codec::hexEncode(proof->mac), example::MacHex);
}

// Stamps and counters use all 64 bits, most significant byte first.
TEST(SessionProof, FieldsRoundTripAtTheirLimits) {
    const frame::ID id{};
    for (auto [stamp, counter] : {std::pair<std::uint64_t, std::uint64_t>{0, 0},
                                  {0xffffffffffffffff, 0x0102030405060708}, {0x8000000000000000, 0xff}}) {
        auto payload = frame::sessionProofPayload(id, "k", stamp, counter);
        ASSERT_TRUE(payload.ok());
        auto proof = frame::parseSessionProof(*payload);
        ASSERT_TRUE(proof);
        EXPECT_EQ(proof->stamp, stamp);
        EXPECT_EQ(proof->counter, counter);
    }
    auto payload = frame::sessionProofPayload(id, "k", 0, 0x0102030405060708);
    EXPECT_EQ(codec::hexEncode(std::span(*payload).subspan(9, 8)), "0102030405060708");
}

// A token is text and never looks like a proof; a payload that starts like a
// proof but has another length is no proof either.
TEST(SessionProof, FormIsToldApartFromTokens) {
    const std::string token(example::Token);
    EXPECT_FALSE(frame::isSessionProof(crypto::bytesOf(token)));
    EXPECT_FALSE(frame::isSessionProof({}));

    auto payload = *frame::sessionProofPayload(frame::ID{}, example::Token, 1, 2);
    EXPECT_TRUE(frame::isSessionProof(payload));
    const Bytes wrong[] = {
        Bytes(payload.begin(), payload.end() - 1),
        [&] {
            Bytes longer = payload;
            longer.push_back(0);
            return longer;
        }(),
        [&] {
            Bytes marked = payload;
            marked[0] = 0x02;
            return marked;
        }(),
        Bytes{frame::ProofMarker},
    };
    for (const Bytes& w : wrong) EXPECT_FALSE(frame::parseSessionProof(w)) << codec::hexEncode(w);
}

}  // namespace
