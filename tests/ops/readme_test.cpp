// Runs the documents' commands as a reader pastes them: every fenced sh block
// of README.md and of the operator's and node author's guides under docs/, in
// order, as one shell script per document in a fresh directory, with the built
// program first on PATH. The ports of the examples are replaced by free ones,
// so the test never needs a fixed port. A block that follows a line
// `<!-- not run: REASON -->` is left out; the reason says which test runs it
// instead.
#include "support/loopback_socket.h"
#include "support/process.h"
#include "support/proof_example.h"
#include "support/tempdir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

using namespace tarnwick;

namespace {

using namespace std::chrono_literals;

struct Block {
    std::string text;
    bool run = true;
};

// The fenced blocks of a Markdown text whose info string is sh.
std::vector<Block> shellBlocks(const std::string& markdown) {
    std::vector<Block> blocks;
    std::istringstream in(markdown);
    std::string line;
    bool skipNext = false;
    while (std::getline(in, line)) {
        if (line.starts_with("<!-- not run:")) {
            skipNext = true;
            continue;
        }
        if (!line.starts_with("```")) {
            if (!line.empty()) skipNext = false;
            continue;
        }
        const bool shell = line == "```sh";
        Block block{"", shell && !skipNext};
        skipNext = false;
        while (std::getline(in, line) && !line.starts_with("```")) block.text += line + "\n";
        if (shell) blocks.push_back(std::move(block));
    }
    return blocks;
}

void replaceAll(std::string& text, const std::string& from, const std::string& to) {
    for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
        text.replace(at, from.size(), to);
    }
}

std::string readFile(const std::string& path) {
    std::ifstream in(path);
    std::stringstream all;
    all << in.rdbuf();
    return all.str();
}

// A test's name for a document: its file name without the extension
// (README, operating, api).
std::string docName(const std::string& path) { return std::filesystem::path(path).stem().string(); }

TEST(Readme, FindsShellBlocksAndHonoursNotRun) {
    const auto blocks = shellBlocks(
        "text\n```sh\necho one\n```\n<!-- not run: needs root -->\n```sh\necho two\n```\n"
        "```yaml\nkey: value\n```\n```sh\necho three\n```\n");
    ASSERT_EQ(blocks.size(), 3u);
    EXPECT_EQ(blocks[0].text, "echo one\n");
    EXPECT_TRUE(blocks[0].run);
    EXPECT_FALSE(blocks[1].run);
    EXPECT_TRUE(blocks[2].run);
}

// The worked example of a proof-form session frame, as the documents show it
// (groups of hex digits separated by blanks), is the one the relay's tests
// check byte for byte.
class ProofExample : public ::testing::TestWithParam<std::string> {};

TEST_P(ProofExample, IsTheOneTheRelayChecks) {
    const std::string doc = readFile(TARNWICK_SOURCE_DIR "/" + GetParam());
    ASSERT_FALSE(doc.empty()) << GetParam();
    std::string hexRuns;  // every code span, blanks removed
    const std::regex span("`([0-9a-f ]+)`");
    for (std::sregex_iterator it(doc.begin(), doc.end(), span), end; it != end; ++it) {
        std::string run = (*it)[1];
        std::erase(run, ' ');
        hexRuns += run + "\n";
    }
    namespace example = testsupport::proofexample;
    EXPECT_NE(hexRuns.find(std::string(example::FrameHex) + "\n"), std::string::npos);
    EXPECT_NE(hexRuns.find(std::string(example::Token) + "\n"), std::string::npos);
    EXPECT_NE(doc.find(std::to_string(example::Stamp)), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Docs, ProofExample, ::testing::Values("README.md", "docs/api.md"),
                         [](const auto& info) { return docName(info.param); });

// A document whose commands run, and what they print once they did their job:
// README's relay a datagram, the API guide's get only what changed in the map,
// and the operator's guide's restore a backup that holds one node.
struct Document {
    std::string path;
    std::string printed;
};

void PrintTo(const Document& document, std::ostream* out) { *out << document.path; }

class DocumentCommands : public ::testing::TestWithParam<Document> {};

TEST_P(DocumentCommands, EveryCommandRuns) {
    const Document& document = GetParam();
    const auto blocks = shellBlocks(readFile(TARNWICK_SOURCE_DIR "/" + document.path));
    ASSERT_FALSE(blocks.empty()) << document.path;

    testsupport::TempDir dir;
    const std::filesystem::path bin = std::filesystem::path(dir.path()) / "bin";
    std::filesystem::create_directory(bin);
    std::filesystem::create_symlink(TARNWICK_SERVER_BIN, bin / "tarnwick-server");

    // A failing command ends the script, and whatever it started in the
    // background is stopped on the way out.
    std::string script = "set -euo pipefail\ntrap 'kill $(jobs -p) 2> /dev/null || true' EXIT\n";
    for (const Block& block : blocks) {
        if (block.run) script += block.text;
    }
    {
        // All held at once while the ports are read, so that no two are the same.
        using testsupport::LoopbackSocket;
        LoopbackSocket http(LoopbackSocket::Type::Stream), metrics(LoopbackSocket::Type::Stream),
            relay(LoopbackSocket::Type::Datagram), admin(LoopbackSocket::Type::Stream);
        ASSERT_TRUE(http.bind() && metrics.bind() && relay.bind() && admin.bind());
        replaceAll(script, "127.0.0.1:8080", "127.0.0.1:" + std::to_string(http.localPort()));
        replaceAll(script, "127.0.0.1:9478", "127.0.0.1:" + std::to_string(metrics.localPort()));
        replaceAll(script, "127.0.0.1:3478", "127.0.0.1:" + std::to_string(relay.localPort()));
        replaceAll(script, "127.0.0.1:8081", "127.0.0.1:" + std::to_string(admin.localPort()));
    }
    const std::string scriptPath = dir.path() + "/commands.sh";
    std::ofstream(scriptPath) << script;

    testsupport::Process::Options options;
    options.cwd = dir.path() + "/work";
    std::filesystem::create_directory(options.cwd);
    std::filesystem::permissions(options.cwd, std::filesystem::perms::owner_all);
    options.env = {{"PATH", bin.string() + ":" + std::getenv("PATH")},
                   {"TARNWICK_AUTH_KEY", testsupport::Process::Unset},
                   {"TARNWICK_DATABASE", testsupport::Process::Unset}};
    // Its own process group, so that a script that hangs is stopped with
    // everything it started.
    testsupport::Process shell("/usr/bin/setsid", {"bash", scriptPath}, options);
    const auto status = shell.wait(120s);
    if (!status) ::kill(-shell.pid(), SIGKILL);
    EXPECT_EQ(status, 0) << "script:\n" << script << "\nout:\n" << shell.out() << "\nerr:\n" << shell.err();
    EXPECT_NE(shell.out().find(document.printed), std::string::npos) << shell.out();
}

INSTANTIATE_TEST_SUITE_P(Docs, DocumentCommands,
                         ::testing::Values(Document{"README.md", "phone got hello"},
                                           Document{"docs/operating.md", "used: 1\n"},
                                           Document{"docs/api.md", "\"full\":false"}),
                         [](const auto& info) { return docName(info.param.path); });

}  // namespace
