/*
 * Turns measured figures into short text and appends them as table rows. Each row opens the file
 * in append mode and closes it on return, so rows from earlier programs stay in place.
 */
#include "store/summary.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>

namespace tarnwick::benchstate {

void appendSummary(const std::string& path, const SummaryRow& row) {
    if (path.empty()) return;
    char ratio[32] = "-";
    if (row.ratio) std::snprintf(ratio, sizeof ratio, "%.2f", *row.ratio);
    const char* met = !row.met ? "-" : *row.met ? "yes" : "NO";
    std::ofstream out(path, std::ios::app);
    out << row.operation << '\t' << row.size << '\t' << row.figure << '\t' << row.reference << '\t' << ratio
        << '\t' << (row.target.empty() ? "-" : row.target) << '\t' << met << '\n';
}

// values is a copy, so sorting leaves the caller's order alone.
double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::string withUnit(double value, const char* unit) {
    char text[48];
    // Decimals shrink as the number grows: 1.5 prints 1.50, 12.34 prints 12.3 and 456 prints 456.
    int decimals = std::fabs(value) >= 100 ? 0 : std::fabs(value) >= 10 ? 1 : 2;
    std::snprintf(text, sizeof text, "%.*f %s", decimals, value, unit);
    return text;
}

std::string duration(double seconds) {
    // 0.00025 fails the first test and passes the second, giving 250 us.
    if (seconds < 1e-6) return withUnit(seconds * 1e9, "ns");
    if (seconds < 1e-3) return withUnit(seconds * 1e6, "us");
    if (seconds < 1) return withUnit(seconds * 1e3, "ms");
    return withUnit(seconds, "s");
}

std::string bytes(double count) {
    if (std::fabs(count) < 1024) return withUnit(count, "B");
    if (std::fabs(count) < 1024 * 1024) return withUnit(count / 1024, "KiB");
    return withUnit(count / (1024 * 1024), "MiB");
}

std::string nodeCount(std::size_t nodes) {
    // 1500 stays 1500, since k stands for whole thousands only.
    if (nodes >= 1000 && nodes % 1000 == 0) return std::to_string(nodes / 1000) + "k";
    return std::to_string(nodes);
}

}  // namespace tarnwick::benchstate
