// Rows of the summary table that scripts/bench.sh prints at the end of a run.
// Each benchmark program appends its rows, tab-separated, to the file named
// by its --summary option.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tarnwick::benchstate {

struct SummaryRow {
    std::string operation;
    std::string size;
    std::string figure;     // the measured figure, with its unit
    std::string reference;  // what it is compared with, with its unit
    std::optional<double> ratio;  // figure over reference, when both are numbers
    std::string target;     // e.g. "<= 1.5"; empty when there is none
    std::optional<bool> met;      // whether the target is met, when there is one
};

// Appends the row to the file at path; an empty path appends nothing.
void appendSummary(const std::string& path, const SummaryRow& row);

// A number with three significant digits and a unit ("12.3 ms", "456 ns").
std::string withUnit(double value, const char* unit);

// Seconds as ns, us, ms or s, whichever reads best.
std::string duration(double seconds);

// Bytes as B, KiB or MiB.
std::string bytes(double count);

// The middle value of a non-empty list (the upper one of an even count).
double median(std::vector<double> values);

// Node counts as written in tables: 100, 1k, 10k, 100k.
std::string nodeCount(std::size_t nodes);

}  // namespace tarnwick::benchstate
