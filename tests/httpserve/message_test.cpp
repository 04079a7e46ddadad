/*
 * Checks the request and response types that handlers work with: splitting and decoding a request
 * target, looking up headers and query values, and setting response headers. Header names match in
 * any case, while query keys must match exactly.
 */
#include "httpserve/message.h"

#include <gtest/gtest.h>

using namespace tarnwick;

namespace {

using httpserve::Request;
using httpserve::Response;

TEST(HttpRequest, SplitsTargetIntoDecodedPathAndQuery) {
    struct Case {
        const char* target;
        bool ok;
        const char* path;   // percent-decoded
        const char* query;  // as sent
    };
    // The target is split at the first '?' before anything is decoded, so the %3F in "/a%3Fb" ends
    // up in the path and starts no query. In the absolute form the scheme may have any case, the
    // host is dropped, and a missing path becomes "/".
    const Case cases[] = {
        {"/v1/netmap?node=ab?c&x", true, "/v1/netmap", "node=ab?c&x"},
        {"/v1/network", true, "/v1/network", ""},
        {"/v1/netw%6Frk?n=%41", true, "/v1/network", "n=%41"},
        {"/a%2Fb+c%20d", true, "/a/b+c d", ""},  // '+' is itself in a path
        {"http://example.com:8080/v1/network?x=1", true, "/v1/network", "x=1"},
        {"HTTPS://example.com/a%3Fb", true, "/a?b", ""},
        {"http://example.com", true, "/", ""},
        {"http://example.com?q", true, "/", "q"},
        {"/a%zz", false, "", ""},
        {"/a%4", false, "", ""},
        {"a/b", false, "", ""},
        {"*", false, "", ""},
        {"ftp://example.com/a", false, "", ""},
        {"http:/a", false, "", ""},
    };
    for (const Case& c : cases) {
        Request request;
        EXPECT_EQ(request.setTarget(c.target), c.ok) << c.target;
        // What a refused target leaves in the fields is not pinned down.
        if (!c.ok) continue;
        EXPECT_EQ(request.target, c.target);
        EXPECT_EQ(request.path, c.path) << c.target;
        EXPECT_EQ(request.query, c.query) << c.target;
    }
}

TEST(HttpRequest, HeaderTakesFirstValueWhateverTheCase) {
    Request request;
    request.headers = {{"Authorization", "Bearer one"}, {"AUTHORIZATION", "Bearer two"}};
    EXPECT_EQ(request.header("authorization"), "Bearer one");
    EXPECT_EQ(request.header("Content-Type"), "");
}

TEST(HttpRequest, QueryValueDecodesTheFirstGoodPair) {
    struct Case {
        const char* query;
        const char* key;
        const char* want;
    };
    // Here '+' means a space, unlike in a path: "%41%2f+b" gives "A", "/", " " and "b". Keys are
    // decoded before they are compared. A key without a value and a missing key both give an empty
    // string, so a caller cannot tell them apart.
    const Case cases[] = {
        {"node=abc&x=1", "node", "abc"},
        {"node=1&node=2", "node", "1"},
        {"n=%41%2f+b", "n", "A/ b"},
        {"%6Eode=k", "node", "k"},
        {"n=%zz&n=good", "n", "good"},    // bad escape: pair skipped
        {"n=%4&n=good", "n", "good"},     // cut-off escape
        {"n=1;x=2&n=good", "n", "good"},  // a ';' anywhere in the pair skips it
        {"&&n=good", "n", "good"},
        {"flag&n=1", "flag", ""},
        {"", "n", ""},
        {"N=1", "n", ""},                 // keys are case-sensitive
    };
    for (const Case& c : cases) {
        Request request;
        request.query = c.query;
        EXPECT_EQ(request.queryValue(c.key), c.want) << "query " << c.query << ", key " << c.key;
    }
}

TEST(HttpResponse, SetReplacesEarlierValuesOfAnyCase) {
    Response response;
    response.set("Content-Type", "text/plain");
    response.set("X-Other", "kept");
    response.set("content-type", "application/json");
    ASSERT_EQ(response.headers.size(), 2u);
    // The new value goes to the end instead of taking the old one's place, and it brings its own
    // spelling of the name.
    EXPECT_EQ(response.headers[0].name, "X-Other");
    EXPECT_EQ(response.headers[1].name, "content-type");
    EXPECT_EQ(response.headers[1].value, "application/json");
}

}  // namespace
