// Every input kept under fuzz/corpus/<target> and fuzz/regressions/<target>
// must pass its target's check.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include "fuzz/checks/checks.h"

using namespace tarnwick;

namespace {

namespace fs = std::filesystem;

// The name serves both as the directory under corpus and regressions and as the suffix of the
// test. The check returns an empty string for an input that passes, and otherwise a text that the
// failure prints.
struct Target {
    const char* name;
    std::string (*check)(fuzzcheck::Input);
};

// A target added here needs at least one kept input, or its test fails. Names must be unique and
// hold only letters, digits and underscores, as googletest builds test names from them.
const Target AllTargets[] = {
    {"frame", fuzzcheck::checkFrame},
    {"relay", fuzzcheck::checkRelay},
    {"jsontext", fuzzcheck::checkJsonText},
    {"flags", fuzzcheck::checkFlags},
    {"clean_path", fuzzcheck::checkCleanPath},
    {"registration_input", fuzzcheck::checkRegistrationInput},
    {"valid_addr", fuzzcheck::checkValidAddr},
    {"normalize_prefix", fuzzcheck::checkNormalizePrefix},
    {"http", fuzzcheck::checkHttp},
    {"control_request", fuzzcheck::checkControlRequest},
};

std::vector<std::uint8_t> readFile(const fs::path& path) {
    // Binary mode keeps line ends and other bytes as they are on every platform.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The kept inputs of one target, in a stable order.
std::vector<fs::path> keptInputs(const std::string& target) {
    std::vector<fs::path> files;
    for (const char* kind : {"corpus", "regressions"}) {
        fs::path dir = fs::path(TARNWICK_FUZZ_DIR) / kind / target;
        // A target may have only one of the two directories; iterating over a missing one would
        // throw.
        if (!fs::is_directory(dir)) continue;
        for (const auto& entry : fs::directory_iterator(dir)) {
            if (entry.is_regular_file()) files.push_back(entry.path());
        }
    }
    // directory_iterator gives entries in no specified order.
    std::sort(files.begin(), files.end());
    return files;
}

class Replay : public testing::TestWithParam<Target> {};

TEST_P(Replay, KeptInputsPassTheCheck) {
    std::vector<fs::path> files = keptInputs(GetParam().name);
    // Without this, a target with no inputs would pass having checked nothing.
    ASSERT_FALSE(files.empty()) << "no seed inputs for " << GetParam().name;
    for (const fs::path& file : files) {
        std::vector<std::uint8_t> input = readFile(file);
        EXPECT_EQ(GetParam().check(input), "") << file;
    }
}

INSTANTIATE_TEST_SUITE_P(Targets, Replay, testing::ValuesIn(AllTargets),
                         [](const testing::TestParamInfo<Target>& info) { return std::string(info.param.name); });

}  // namespace
