// Writes metric families in the Prometheus text exposition format (version
// 0.0.4): for each family a HELP and a TYPE line, then its samples, one per
// line, as name{label="value",...} value.
#pragma once

#include <initializer_list>
#include <string>
#include <string_view>

#include "metrics/histogram.h"

namespace tarnwick::metrics {

// The Content-Type of the text this writes.
inline constexpr std::string_view ExpositionContentType = "text/plain; version=0.0.4; charset=utf-8";

struct Label {
    std::string_view name;
    std::string_view value;
};

class Exposition {
public:
    // Starts a family; type is counter, gauge or histogram.
    void family(std::string_view name, std::string_view type, std::string_view help);
    void sample(std::string_view name, std::initializer_list<Label> labels, double value);
    // The _bucket, _sum and _count samples of one histogram. Observed values
    // are divided by unit (1e9 for nanoseconds written as seconds).
    void histogram(std::string_view name, std::initializer_list<Label> labels, const HistogramSnapshot& h,
                   double unit = 1);

    const std::string& text() const { return out_; }

private:
    void labelsAndValue(std::initializer_list<Label> labels, const Label* extra, double value);

    std::string out_;
};

}  // namespace tarnwick::metrics
