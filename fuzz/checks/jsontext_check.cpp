#include "apimessages/messages.h"
#include "coord/state.h"
#include "jsontext/reader.h"
#include "jsontext/writer.h"

#include "fuzz/checks/checks.h"
#include "fuzz/checks/record_equal.h"
#include "fuzz/checks/utf8_check.h"

namespace tarnwick::fuzzcheck {

namespace {

// Reads text as an R the way its real reader does; when that succeeds, the
// record must be written as valid UTF-8 that reads back equal and writes
// again to the same bytes.
template <jsontext::Record R>
std::string roundTrip(std::string_view text, bool whole, jsontext::Layout layout, std::string_view what) {
    R first;
    errs::Error err = whole ? jsontext::readWhole(text, first) : jsontext::readFirst(text, first);
    if (!err.ok()) return {};
    std::string written = jsontext::toText(first, layout);
    if (!validUtf8(written)) return std::string(what) + ": the written text is not valid UTF-8";
    R second;
    if (errs::Error back = jsontext::readWhole(written, second); !back.ok()) {
        return std::string(what) + ": the written text does not read back: " + back.message();
    }
    if (!recordsEqual(first, second)) return std::string(what) + ": the written text reads back different";
    if (jsontext::toText(second, layout) != written) return std::string(what) + ": writing again gives other bytes";
    return {};
}

}  // namespace

std::string checkJsonText(Input in) {
    std::string_view text = asText(in);
    std::string problem = roundTrip<apimessages::RegisterRequest>(text, false, jsontext::Layout::Compact, "register");
    if (problem.empty()) {
        problem = roundTrip<apimessages::EndpointsRequest>(text, false, jsontext::Layout::Compact, "endpoints");
    }
    if (problem.empty()) problem = roundTrip<coord::DiskState>(text, true, jsontext::Layout::Indented, "state file");
    return problem;
}

}  // namespace tarnwick::fuzzcheck
