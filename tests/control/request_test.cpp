/*
 * Checks the text forms of the control protocol in both directions: request lines against parsed
 * requests, and answers against their JSON text. The first test drives a table of lines through
 * the parser, and sends each accepted request back through the formatter to get the same line
 * again. The second formats answers, compares them byte for byte, and parses one back. The tests
 * touch no socket or store, so a failure here lies in the text forms themselves.
 */
#include "control/answer.h"
#include "control/request.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using control::Op;
using control::Request;

// 32 hex digits, the length a node ID must have. The refused rows derive from it: substr(1) leaves
// 31 digits, a further "0" makes 33, and substr(1) + "g" has the right length but one character
// that is no hex digit.
const std::string SomeID = "0123456789abcdef0123456789abcdef";

// The note sits in the nested token member, so it is set after construction; the table's other
// rows can fill their requests in place.
Request adminTokenCreation(std::string note) {
    Request r{Op::CreateAdminToken, ""};
    r.token.note = std::move(note);
    return r;
}

// Matching is exact: letter case, single blanks and one closing newline all count, and a second
// line after the first refuses the whole text. Upper-case hex in a node ID is accepted and kept as
// given.
TEST(ControlRequest, TheKnownLinesAndNothingElse) {
    struct Case {
        std::string line;
        bool ok;
        // Compared only when ok is true; refused rows leave it as {}.
        Request want;
    };
    // Key and admin token IDs have 16 digits, so 15, 17 and a node ID's 32 are refused. The last
    // row passes the length 11 explicitly, since the literal would otherwise end at its NUL and
    // repeat the row that merely lacks a newline.
    const Case cases[] = {
        {"nodes list\n", true, {Op::ListNodes, ""}},
        {"key show\n", true, {Op::ShowKey, ""}},
        {"key rotate\n", true, {Op::RotateKey, ""}},
        {"server identity\n", true, {Op::ServerIdentity, ""}},
        {"events list logfmt\n", true, control::Request::ofEvents(Op::ListEvents, false)},
        {"events list json\n", true, control::Request::ofEvents(Op::ListEvents, true)},
        {"events follow logfmt\n", true, control::Request::ofEvents(Op::FollowEvents, false)},
        {"events follow json\n", true, control::Request::ofEvents(Op::FollowEvents, true)},
        {"events list\n", false, {}},
        {"events follow\n", false, {}},
        {"events follow JSON\n", false, {}},
        {"events follow json \n", false, {}},
        {"nodes remove " + SomeID + "\n", true, {Op::RemoveNode, SomeID}},
        {"nodes remove 0123456789ABCDEF0123456789ABCDEF\n", true,
         {Op::RemoveNode, "0123456789ABCDEF0123456789ABCDEF"}},
        {"nodes prune 3600\n", true, Request::ofPrune(3600, false)},
        {"nodes prune 60 dry-run\n", true, Request::ofPrune(60, true)},
        {"nodes prune 0\n", false, {}},
        {"nodes prune 060\n", false, {}},
        {"nodes prune -5\n", false, {}},
        {"nodes prune 1234567890123\n", false, {}},
        {"nodes prune 60 dry-run dry-run\n", false, {}},
        {"nodes prune dry-run\n", false, {}},
        {"nodes prune \n", false, {}},
        {"key list\n", true, {Op::ListKeys, ""}},
        {"key disable\n", true, {Op::DisableKey, ""}},
        {"key revoke 0123456789abcdef\n", true, {Op::RevokeKey, "", "0123456789abcdef"}},
        {"key create {\"uses\":3,\"reusable\":false,\"expiresIn\":60,\"ephemeral\":true,\"note\":\"a\\nb\"}\n", true,
         {Op::CreateKey, "", "", {3, false, 60, true, "a\nb"}}},
        {"key revoke 0123456789abcde\n", false, {}},
        {"key revoke 0123456789abcdefg\n", false, {}},
        {"key revoke " + SomeID + "\n", false, {}},
        {"key create\n", false, {}},
        {"key create {}\nkey list\n", false, {}},
        {"key create {\"uses\":\"3\"}\n", false, {}},
        {"key create [1]\n", false, {}},
        {"admin token list\n", true, {Op::ListAdminTokens, ""}},
        {"admin token revoke 0123456789abcdef\n", true, {Op::RevokeAdminToken, "", "0123456789abcdef"}},
        {"admin token create {\"note\":\"ops laptop\"}\n", true, adminTokenCreation("ops laptop")},
        {"admin token revoke " + SomeID + "\n", false, {}},
        {"admin token create\n", false, {}},
        {"admin token create {\"note\":1}\n", false, {}},
        {"admin token list \n", false, {}},
        {"admin token\n", false, {}},
        {"", false, {}},
        {"nodes list", false, {}},
        {"nodes list\r\n", false, {}},
        {"nodes list\n\n", false, {}},
        {"nodes  list\n", false, {}},
        {" nodes list\n", false, {}},
        {"NODES LIST\n", false, {}},
        {"nodes list --json\n", false, {}},
        {"key\n", false, {}},
        {"server\n", false, {}},
        {"server identity \n", false, {}},
        {"nodes remove\n", false, {}},
        {"nodes remove " + SomeID.substr(1) + "\n", false, {}},
        {"nodes remove " + SomeID + "0\n", false, {}},
        {"nodes remove " + SomeID.substr(1) + "g\n", false, {}},
        {"nodes remove " + SomeID + " \n", false, {}},
        {"nodes remove " + SomeID + "\r", false, {}},
        {std::string("nodes list\0", 11), false, {}},
    };
    for (const Case& c : cases) {
        auto got = control::parseRequest(c.line);
        // Must stop the test on a mismatch: the branches below read the value or the error
        // according to c.ok, not got.ok().
        ASSERT_EQ(got.ok(), c.ok) << c.line;
        if (c.ok) {
            EXPECT_EQ(*got, c.want) << c.line;
            // Holds only while each accepted line is in the one spelling the formatter writes, so
            // a new row with ok set must use its member order and spacing for JSON.
            EXPECT_EQ(control::formatRequest(*got), c.line);
        } else {
            EXPECT_TRUE(got.error().is(control::ErrBadRequest));
        }
    }
}

TEST(ControlAnswer, NodesInTheListedMemberOrderAndBack) {
    control::Answer a;
    // The first node has empty values and the second filled ones, which shows that empty strings,
    // an empty list and false are written out, not left out.
    a.nodes = {{SomeID, "laptop", "100.64.0.1", "", {}, "", false, "network", false},
               {SomeID, "<b>", "100.64.0.2", "1.2.3.4:5", {"10.0.0.1:5", ""}, "2026-12-17T03:42:43Z", true,
                "0123456789abcdef", true}};
    const std::string text = control::formatAnswer(a);
    EXPECT_EQ(text,
              "{\"nodes\":[{\"id\":\"" + SomeID +
                  "\",\"hostname\":\"laptop\",\"address\":\"100.64.0.1\",\"public\":\"\",\"local\":[],"
                  "\"lastSeen\":\"\",\"relay\":false,\"joinKey\":\"network\",\"ephemeral\":false},{\"id\":\"" +
                  SomeID +
                  "\",\"hostname\":\"\\u003cb\\u003e\",\"address\":\"100.64.0.2\",\"public\":\"1.2.3.4:5\","
                  "\"local\":[\"10.0.0.1:5\",\"\"],\"lastSeen\":\"2026-12-17T03:42:43Z\",\"relay\":true,"
                  "\"joinKey\":\"0123456789abcdef\",\"ephemeral\":true}]}\n");
    auto back = control::parseAnswer(text);
    ASSERT_TRUE(back.ok());
    // Asserted, not expected, because nodes[1] is indexed next.
    ASSERT_EQ(back->nodes.size(), 2u);
    EXPECT_EQ(back->nodes[1].hostname, "<b>");
    // The empty second entry must survive, so the list comes back with two elements.
    EXPECT_EQ(back->nodes[1].local, a.nodes[1].local);
    EXPECT_TRUE(back->nodes[1].relay);
    EXPECT_EQ(back->nodes[1].joinKey, "0123456789abcdef");
    EXPECT_TRUE(back->nodes[1].ephemeral);

    // With no nodes set, the text holds just the key members, as the text above held just nodes.
    control::Answer key;
    key.key = "k";
    key.keyFromOverride = true;
    EXPECT_EQ(control::formatAnswer(key), "{\"key\":\"k\",\"keyFromOverride\":true}\n");
    EXPECT_EQ(control::formatError("no"), "{\"error\":\"no\"}\n");
    // The key is complete but the closing brace is missing, and the whole answer is refused.
    EXPECT_FALSE(control::parseAnswer("{\"key\":\"k\"").ok());
}

}  // namespace
