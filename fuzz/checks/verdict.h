// How a libFuzzer entry point acts on a check's result: a broken property
// ends the run as a crash, so that libFuzzer keeps the input.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>

namespace tarnwick::fuzzcheck {

inline int enforce(const std::string& problem) {
    if (problem.empty()) return 0;
    std::fprintf(stderr, "property failed: %s\n", problem.c_str());
    std::abort();
}

}  // namespace tarnwick::fuzzcheck
