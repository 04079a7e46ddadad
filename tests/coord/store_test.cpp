#include "codec/base64.h"
#include "coord/errors.h"
#include "coord/state.h"
#include "coord/store.h"
#include "events/line_format.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"
#include "support/netmap_view.h"
#include "support/keys.h"
#include "support/node_texts.h"
#include "support/tempdir.h"
#include "support/state_dir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <mutex>
#include <cstdio>
#include <vector>

#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

using namespace tarnwick;

namespace {

using testsupport::readAll;
using testsupport::TempDir;
using testsupport::writeAll;

// Windows has no POSIX permission bits: there the store's files get an
// owner-only access list instead (tests/fsys).
#ifdef _WIN32
constexpr bool HasPermissionBits = false;
#else
constexpr bool HasPermissionBits = true;
#endif

unsigned mode(const std::string& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(StoreOpen, CreatesDirectoriesAndWritesNothing) {
    TempDir tmp;
    std::string dir = tmp / "a/b/c";
    auto store = testsupport::openStore(dir);
    ASSERT_TRUE(store);
    if (HasPermissionBits) {
        for (std::string d : {tmp / "a", tmp / "a/b", dir}) EXPECT_EQ(mode(d), 0700u) << d;
    }
    EXPECT_FALSE(std::filesystem::exists(dir + "/state.json"));
    EXPECT_FALSE(store->Range());
}

TEST(StoreOpen, EmptyStates) {
    for (std::string content : {"null", "{}", " {}\n", "{\"unknown\":[1,{\"x\":null}]}"}) {
        TempDir tmp;
        writeAll(tmp / "state.json", content);
        auto store = testsupport::openStore(tmp.path());
        ASSERT_TRUE(store) << content;
        EXPECT_FALSE(store->Range());
    }
}

TEST(StoreOpen, BadFilesFailAndStayUntouched) {
    struct Case {
        std::string content, message;
    };
    const Case cases[] = {
        {"", "read state: json: unexpected end of input"},
        {"{\"cidr\":", "read state: json: unexpected end of input"},
        {"{\"cidr\":5}", "read state: json: cannot read number into member \"cidr\""},
        {"{\"nodes\":{}}", "read state: json: cannot read object into member \"nodes\""},
        {"[]", "read state: json: cannot read array as the top-level value"},
        {"{} {}", "read state: json: invalid character '{' after top-level value"},
    };
    for (const auto& c : cases) {
        TempDir tmp;
        writeAll(tmp / "state.json", c.content);
        auto store = coord::Store::Open(tmp.path());
        ASSERT_FALSE(store.ok()) << c.content;
        EXPECT_EQ(store.error().message(), c.message);
        EXPECT_EQ(readAll(tmp / "state.json"), c.content);
    }
}

TEST(StoreOpen, PathsThatAreNotWhatTheyShouldBe) {
    TempDir tmp;
    writeAll(tmp / "file", "x");
    auto notDir = coord::Store::Open(tmp / "file");
    ASSERT_FALSE(notDir.ok());
    EXPECT_NE(notDir.error().message().find("not a directory"), std::string::npos) << notDir.error().message();

    std::filesystem::create_directory(tmp / "state.json");
    auto isDir = coord::Store::Open(tmp.path());
    ASSERT_FALSE(isDir.ok());
    EXPECT_NE(isDir.error().message().find("is a directory"), std::string::npos) << isDir.error().message();
}

TEST(StoreFile, LayoutAndPermissions) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    ASSERT_TRUE(store->SetRange("100.64.0.5/24").ok());
    EXPECT_EQ(readAll(tmp / "state.json"), "{\n  \"cidr\": \"100.64.0.0/24\"\n}\n");
    if (HasPermissionBits) {
        EXPECT_EQ(mode(tmp / "state.json"), 0600u);
    }
    EXPECT_FALSE(std::filesystem::exists(tmp / "state.json.tmp"));
}

TEST(StoreFile, LeftoverTemporaryFileNeverWidensTheStateFile) {
    // A save interrupted by a crash, or a file put there by hand, leaves
    // state.json.tmp with whatever mode it has; the next save replaces it.
    for (std::filesystem::perms leftover : {std::filesystem::perms(0644), std::filesystem::perms(0666),
                                            std::filesystem::perms(0777), std::filesystem::perms(0400)}) {
        TempDir tmp;
        writeAll(tmp / "state.json.tmp", "{\"cidr\": \"10.0.0.0/8\", \"authKey\": \"old\"}");
        std::filesystem::permissions(tmp / "state.json.tmp", leftover);
        auto store = testsupport::openStore(tmp.path());
        EXPECT_FALSE(store->Range());  // never read
        ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok()) << static_cast<unsigned>(leftover);
        EXPECT_EQ(readAll(tmp / "state.json"), "{\n  \"cidr\": \"100.64.0.0/24\"\n}\n");
        if (HasPermissionBits) {
            EXPECT_EQ(mode(tmp / "state.json"), 0600u) << "leftover mode " << std::oct << static_cast<unsigned>(leftover);
        }
        EXPECT_FALSE(std::filesystem::exists(tmp / "state.json.tmp"));
    }
}

TEST(StoreFile, MembersSpeltAnyCaseLoadAndAreRewrittenCanonically) {
    TempDir tmp;
    writeAll(tmp / "state.json",
             R"({"CIDR":"100.64.0.0/24","AuthKey":"k","Extra":true,"Nodes":[{"ID":"i","TOKEN":"t","hostname":"h",)"
             R"("publickey":"p","Address":"100.64.0.1","local":["1.2.3.4:5"]}]})");
    auto store = testsupport::openStore(tmp.path());
    auto r = store->Range();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->cidr, "100.64.0.0/24");
    EXPECT_EQ(r->used, 1);
    EXPECT_EQ(r->free, 253);
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    EXPECT_EQ(readAll(tmp / "state.json"),
              "{\n"
              "  \"cidr\": \"100.64.0.0/24\",\n"
              "  \"authKey\": \"k\",\n"
              "  \"nodes\": [\n"
              "    {\n"
              "      \"id\": \"i\",\n"
              "      \"token\": \"t\",\n"
              "      \"hostname\": \"h\",\n"
              "      \"publicKey\": \"p\",\n"
              "      \"address\": \"100.64.0.1\",\n"
              "      \"local\": [\n"
              "        \"1.2.3.4:5\"\n"
              "      ]\n"
              "    }\n"
              "  ]\n"
              "}\n");
}

// An edited file may hold texts of other forms than the store writes, and
// duplicates: they behave as text, compared byte for byte, the first node in
// list order wins, and the next save writes every text back unchanged.
TEST(StoreFile, EditedFilesOddFormsAndDuplicates) {
    TempDir tmp;
    const std::string id(32, 'a'), key = testsupport::publicKeyFor(1), upperID(32, 'B');
    std::string oddKey = testsupport::publicKeyFor(2);
    oddKey[42] = 'B';  // spare bits set: not the canonical text
    const std::string token2(64, '2');
    const std::string content = R"({"cidr":"100.64.0.0/24","authKey":"k","nodes":[)"
                                R"({"id":")" + id + R"(","token":"t1","hostname":"first","publicKey":")" + key +
                                R"(","address":"100.64.0.1"},)"
                                R"({"id":")" + id + R"(","token":"t2","hostname":"second","publicKey":")" + key +
                                R"(","address":"100.64.0.2"},)"
                                R"({"id":"odd id","token":"odd token","hostname":"h","publicKey":"not a key",)"
                                R"("address":"100.64.0.04","public":"x"},)"
                                R"({"id":")" + upperID + R"(","token":")" + token2 + R"(","publicKey":")" + oddKey +
                                R"(","address":"100.64.0.3"}]})";
    writeAll(tmp / "state.json", content);
    auto store = testsupport::openStore(tmp.path());
    static constexpr std::int64_t Now = 1'800'000'000;
    store->UseClock([] { return coord::WallClock::time_point{std::chrono::seconds{Now}}; });

    struct Case {
        std::string id, token;
        bool ok;
    };
    const Case cases[] = {
        {id, "t1", true},           {id, "t2", false},          {"odd id", "odd token", true},
        {"odd id", "odd tokeN", false}, {upperID, token2, true}, {std::string(32, 'b'), token2, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(store->Authorize({.nodeID = c.id, .token = c.token}).has_value(), c.ok) << c.id << " " << c.token;
    }

    // The first node with this key, its token presented.
    auto first = store->Register({.publicKey = key, .hostname = "again", .token = "t1"});
    ASSERT_TRUE(first.ok());
    EXPECT_EQ((*first)->token.text(), "t1");
    EXPECT_EQ((*first)->address.text(), "100.64.0.1");
    // A stored key of another form never equals a canonical one; the odd
    // address occupies nothing, so the new node gets 100.64.0.4.
    auto canonicalOfOdd = store->Register({.publicKey = oddKey, .hostname = "n"});
    ASSERT_TRUE(canonicalOfOdd.ok());
    EXPECT_NE((*canonicalOfOdd)->id.text(), upperID);
    EXPECT_EQ((*canonicalOfOdd)->address.text(), "100.64.0.4");
    auto map = testsupport::netmapOf(*store, testsupport::authorized(*store, "odd id", "odd token"));
    ASSERT_TRUE(map.ok());
    EXPECT_EQ(map->self->address.text(), "100.64.0.04");
    EXPECT_EQ(map->self->publicKey.text(), "not a key");
    EXPECT_EQ(map->peers[2]->id.text(), upperID);
    EXPECT_EQ(map->peers[2]->publicKey.text(), oddKey);

    // Every text written back as it stood (the first node's host name aside),
    // with the time each node that passed a check or registered was seen.
    coord::DiskState expected;
    ASSERT_TRUE(jsontext::readWhole(content, expected).ok());
    expected.Nodes[0].Hostname = "again";
    for (const int seen : {0, 2, 3}) expected.Nodes[seen].LastSeen = Now;
    expected.Nodes.push_back({(*canonicalOfOdd)->id.text(), (*canonicalOfOdd)->token.text(), "n", (*canonicalOfOdd)->publicKey.text(),
                              "100.64.0.4", "", {}, "", false, Now});
    EXPECT_EQ(readAll(tmp / "state.json"), jsontext::toText(expected, jsontext::Layout::Indented));
}

// IDs of an edited file may count up and keys differ only in their last
// bytes: every one is still found, and a new key still gets a new node.
TEST(StoreFile, PatternedIDsAndKeysAreAllFound) {
    TempDir tmp;
    constexpr int kNodes = 20000;
    auto idOf = [](int n) {
        char text[33];
        std::snprintf(text, sizeof text, "%032x", n);
        return std::string(text);
    };
    auto keyOf = [](int n) {
        std::vector<std::uint8_t> bytes(32, 0);
        bytes[30] = static_cast<std::uint8_t>(n >> 8);
        bytes[31] = static_cast<std::uint8_t>(n);
        return codec::base64Encode(bytes);
    };
    std::string content = R"({"cidr":"100.64.0.0/16","authKey":"k","nodes":[)";
    for (int n = 0; n < kNodes; ++n) {
        content += (n ? "," : "");
        content += R"({"id":")" + idOf(n) + R"(","token":"t)" + std::to_string(n) + R"(","hostname":"h","publicKey":")" +
                   keyOf(n) + R"(","address":"100.64.)" + std::to_string((n + 1) / 256) + "." +
                   std::to_string((n + 1) % 256) + R"("})";
    }
    writeAll(tmp / "state.json", content + "]}");
    auto store = testsupport::openStore(tmp.path());
    ASSERT_TRUE(store);

    for (int n = 0; n < kNodes; n += 997) {
        EXPECT_TRUE(store->Authorize({.nodeID = idOf(n), .token = "t" + std::to_string(n)})) << n;
        EXPECT_FALSE(store->Authorize({.nodeID = idOf(n), .token = "t" + std::to_string(n + 1)})) << n;
        auto again = store->Register({.publicKey = keyOf(n), .hostname = "h"});
        ASSERT_TRUE(again.ok());
        EXPECT_EQ((*again)->id.text(), idOf(n));
    }
    auto fresh = store->Register({.publicKey = keyOf(kNodes), .hostname = "h"});
    ASSERT_TRUE(fresh.ok());
    EXPECT_EQ((*fresh)->address.text(), "100.64." + std::to_string((kNodes + 1) / 256) + "." + std::to_string((kNodes + 1) % 256));
}

TEST(StoreRange, ChangesOnlyWhileNoNodeIsRegistered) {
    TempDir tmp;
    writeAll(tmp / "state.json", R"({"cidr":"100.64.0.0/24","nodes":[{"id":"a","address":"100.64.0.1"}]})");
    auto store = testsupport::openStore(tmp.path());
    std::string before = readAll(tmp / "state.json");

    auto err = store->SetRange("10.0.0.0/8");
    EXPECT_TRUE(err.is(coord::ErrRangeInUse));
    EXPECT_EQ(err.message(), "cannot change IP range while clients are registered");
    EXPECT_EQ(readAll(tmp / "state.json"), before);
    EXPECT_EQ(store->Range()->cidr, "100.64.0.0/24");

    EXPECT_TRUE(store->SetRange("100.64.0.0/33").is(coord::ErrBadRange));
    EXPECT_EQ(readAll(tmp / "state.json"), before);

    ASSERT_TRUE(store->SetRange(" 100.64.0.9/24 ").ok());  // same range: accepted and rewritten
    EXPECT_NE(readAll(tmp / "state.json"), before);
}

TEST(StoreRange, NoRangeAndOverfullRange) {
    TempDir tmp;
    writeAll(tmp / "state.json", R"({"nodes":[{"id":"a"},{"id":"b"}]})");
    auto store = testsupport::openStore(tmp.path());
    EXPECT_FALSE(store->Range());
    ASSERT_TRUE(store->SetRange("100.64.0.0/28").ok());  // no range yet: accepted even with nodes
    EXPECT_EQ(store->Range()->free, 12);

    TempDir full;
    std::string nodes;
    for (int i = 0; i < 16; ++i) nodes += std::string(i ? "," : "") + "{\"id\":\"" + std::to_string(i) + "\"}";
    writeAll(full / "state.json", "{\"cidr\":\"100.64.0.0/28\",\"nodes\":[" + nodes + "]}");
    auto r = testsupport::openStore(full.path())->Range();
    ASSERT_TRUE(r);
    EXPECT_EQ(r->used, 16);
    EXPECT_EQ(r->free, 0);
}

TEST(StoreSave, FailureKeepsTheChangeInMemoryAndTheFileIntact) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    std::string before = readAll(tmp / "state.json");

    // The temporary file cannot be created.
    testsupport::makeSavesFail(tmp.path());
    auto err = store->EnsureJoinKey("k1");
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.error().message().find("state.json.tmp"), std::string::npos) << err.error().message();
    EXPECT_EQ(readAll(tmp / "state.json"), before);
    EXPECT_TRUE(store->CheckJoinKey("k1"));

    // A leftover temporary file is simply replaced at the next save.
    testsupport::savesSucceedAgain(tmp.path());
    writeAll(tmp / "state.json.tmp", "garbage");
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    EXPECT_EQ(readAll(tmp / "state.json"), "{\n  \"cidr\": \"100.64.0.0/24\",\n  \"authKey\": \"k1\"\n}\n");
    EXPECT_FALSE(std::filesystem::exists(tmp / "state.json.tmp"));
}

// A large state goes to the file in several pieces; the file holds exactly
// the text of the whole state, whatever form each node's texts have: kept as
// bytes or as they stand (edited), needing escapes, members left out (the
// admitting key, ephemeral and last seen among them).
TEST(StoreSave, LargeStateIsWrittenWhole) {
    TempDir tmp;
    coord::DiskState state;
    state.CIDR = "10.0.0.0/8";
    for (int i = 0; i < 8000; ++i) {
        const std::string n = std::to_string(i);
        const std::string id = i % 3 ? std::string(32 - n.size(), '0') + n : "id \"" + n + "\"";
        const std::string key = i % 4 ? std::string(43, 'K') + "=" : std::string(42, 'A') + "E=";
        std::vector<std::string> local;
        if (i % 5) local = {"192.168.1.1:41641", "\xff"};
        state.Nodes.push_back({id, i % 7 ? std::string(64, 'a') : "<token>", "host <" + n + ">", key,
                               "10.0.0." + n, i % 2 ? "198.51.100.1:41641" : "", local,
                               i % 3 ? "" : "0123456789abcdef", i % 6 == 0, i % 4 ? 0 : 1'800'000'000 + i});
    }
    const std::string text = jsontext::toText(state, jsontext::Layout::Indented);
    ASSERT_GT(text.size(), 2u << 20);
    writeAll(tmp / "state.json", "{\"cidr\": \"10.0.0.0/8\", \"nodes\": " + text.substr(text.find('[')));
    ASSERT_TRUE(testsupport::openStore(tmp.path())->SetRange("10.0.0.0/8").ok());
    // Compared whole rather than with a printed difference, which for texts
    // this long would take more memory than the test has.
    const std::string saved = readAll(tmp / "state.json");
    EXPECT_EQ(saved.size(), text.size());
    EXPECT_TRUE(saved == text) << "the saved file differs from the state's text";
}

#ifndef _WIN32
// A write of the temporary file that fails, as on a full disk (here the
// process may write no byte to any file): the save fails with the system's
// message and the state file keeps its previous content.
TEST(StoreSave, WriteFailureLeavesTheStateFile) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    const std::string before = readAll(tmp / "state.json");
    rlimit limit{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &limit), 0);
    const rlimit noBytes{0, limit.rlim_max};
    // Beyond the limit the system sends SIGXFSZ, which would end the process.
    auto* const oldAction = std::signal(SIGXFSZ, SIG_IGN);
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &noBytes), 0);
    auto err = store->EnsureJoinKey("k1");
    ::setrlimit(RLIMIT_FSIZE, &limit);
    std::signal(SIGXFSZ, oldAction);
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.error().message().find("write"), std::string::npos) << err.error().message();
    EXPECT_EQ(err.error().systemCode(), std::errc::file_too_large) << err.error().message();
    EXPECT_EQ(readAll(tmp / "state.json"), before);
    EXPECT_TRUE(store->CheckJoinKey("k1"));
}
#endif

TEST(StoreSave, RenameFailureLeavesTheTemporaryFile) {
    TempDir tmp;
    auto store = testsupport::openStore(tmp.path());
    std::filesystem::create_directory(tmp / "state.json");
    writeAll(tmp / "state.json/x", "");
    auto err = store->SetRange("100.64.0.0/24");
    ASSERT_FALSE(err.ok());
    EXPECT_NE(err.message().find("rename"), std::string::npos) << err.message();
    EXPECT_TRUE(std::filesystem::exists(tmp / "state.json.tmp"));
    EXPECT_EQ(store->Range()->cidr, "100.64.0.0/24");
}

}  // namespace

namespace {

// The events a store tells, as they come.
struct RecordedEvents : events::Sink {
    std::mutex mu;
    std::vector<events::Event> seen;

    void emit(events::Event e) override {
        std::lock_guard lock(mu);
        seen.push_back(std::move(e));
    }
    std::vector<std::string> lines() {
        std::lock_guard lock(mu);
        std::vector<std::string> out;
        for (const auto& e : seen) out.push_back(events::formatLine(e, events::Format::Logfmt, false));
        return out;
    }
};

}  // namespace

// A registration is told once it is saved, as a join or as a return with or
// without a new token; a registration whose save failed is not, but the
// failed save is, naming the file and no secret.
TEST(StoreEvents, SavedRegistrationsAndFailedSaves) {
    TempDir dir;
    RecordedEvents recorded;
    auto store = std::move(*coord::Store::Open(dir.path()));
    ASSERT_TRUE(store->SetRange("100.64.0.0/24").ok());
    store->TellEvents(&recorded);

    auto a = store->Register({.publicKey = testsupport::publicKeyFor(1), .hostname = "one"});
    ASSERT_TRUE(a.ok());
    const std::string token = (*a)->token.text();
    ASSERT_TRUE(
        store->Register({.publicKey = testsupport::publicKeyFor(1), .hostname = "one again", .token = token}).ok());
    auto replaced =
        store->Register({.publicKey = testsupport::publicKeyFor(1), .hostname = "one", .token = "not its token"});
    ASSERT_TRUE(replaced.ok());
    testsupport::makeSavesFail(dir.path());
    EXPECT_FALSE(store->Register({.publicKey = testsupport::publicKeyFor(2), .hostname = "two"}).ok());
    testsupport::savesSucceedAgain(dir.path());

    const auto lines = recorded.lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], "event=node.joined node=" + (*a)->id.text() + " hostname=one address=100.64.0.1 key=network");
    EXPECT_EQ(lines[1], "event=node.reregistered node=" + (*a)->id.text() + " hostname=\"one again\" token_replaced=false");
    EXPECT_EQ(lines[2], "event=node.reregistered node=" + (*a)->id.text() + " hostname=one token_replaced=true");
    EXPECT_TRUE(lines[3].starts_with("event=save.failed error=\"")) << lines[3];
    EXPECT_NE(lines[3].find("state.json.tmp"), std::string::npos) << lines[3];
    for (const std::string& line : lines) {
        EXPECT_EQ(line.find((*a)->token.text()), std::string::npos);
        EXPECT_EQ(line.find((*replaced)->token.text()), std::string::npos);
    }
    store->TellEvents(nullptr);
}
