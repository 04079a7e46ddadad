/*
 * Turns the input into arguments, parses them with a flag set that knows two flags, and judges the
 * outcome by its kind: help, error or success. What the parser wrote to the output stream is
 * checked in all three cases. documentedError works out from the arguments alone whether an error
 * message could be right, using the same DefinedNames that the flag set was filled from.
 */
#include "flags/flagset.h"

#include <algorithm>
#include <sstream>

#include "fuzz/checks/checks.h"

namespace tarnwick::fuzzcheck {

namespace {

const std::vector<std::string> DefinedNames = {"data", "http"};

// Gives at least one argument, so args.back() is valid later: empty input gives one empty
// argument, and "a", NUL, NUL, "b" gives "a", "" and "b".
std::vector<std::string> splitOnNul(std::string_view text) {
    std::vector<std::string> args;
    std::size_t start = 0;
    for (std::size_t nul; (nul = text.find('\0', start)) != std::string_view::npos; start = nul + 1) {
        args.emplace_back(text.substr(start, nul - start));
    }
    args.emplace_back(text.substr(start));
    return args;
}

bool startsWith(const std::string& s, std::string_view prefix) { return s.compare(0, prefix.size(), prefix) == 0; }

// Whether message is one that the parser may give for these arguments.
bool documentedError(const std::string& message, const std::vector<std::string>& args) {
    const std::string badSyntax = "bad flag syntax: ";
    const std::string undefined = "flag provided but not defined: -";
    const std::string noValue = "flag needs an argument: -";
    if (startsWith(message, badSyntax)) {
        return std::find(args.begin(), args.end(), message.substr(badSyntax.size())) != args.end();
    }
    if (startsWith(message, undefined)) {
        std::string name = message.substr(undefined.size());
        // h and help are undefined too, but they must end as a help request and not as this error.
        return std::find(DefinedNames.begin(), DefinedNames.end(), name) == DefinedNames.end() && name != "h" &&
               name != "help";
    }
    if (startsWith(message, noValue)) {
        std::string name = message.substr(noValue.size());
        bool defined = std::find(DefinedNames.begin(), DefinedNames.end(), name) != DefinedNames.end();
        // Only the last argument can lack a value, since any other has one following it.
        return defined && (args.back() == "-" + name || args.back() == "--" + name);
    }
    return false;
}

}  // namespace

std::string checkFlags(Input in) {
    std::vector<std::string> args = splitOnNul(asText(in));
    std::ostringstream output;
    flags::FlagSet set("fuzz", output);
    for (const std::string& name : DefinedNames) set.define(name, "default-" + name, "the " + name);

    errs::Error err = set.parse(args);
    // Help is reported through the error as well, so it has to be sorted out before the general
    // error case.
    if (err.is(flags::ErrHelp)) {
        return output.str() == set.listing() ? "" : "a help request writes more than the listing";
    }
    if (!err.ok()) {
        if (!documentedError(err.message(), args)) return "an undocumented error: " + err.message();
        if (output.str() != err.message() + "\n" + set.listing()) return "an error is not written with the listing";
        return {};
    }
    const std::vector<std::string>& positional = set.positional();
    // The size is compared first because the iterator arithmetic needs it. For --data, x, a, b the
    // positional a, b are compared with the last two arguments.
    if (positional.size() > args.size() || !std::equal(positional.begin(), positional.end(),
                                                       args.end() - static_cast<std::ptrdiff_t>(positional.size()))) {
        return "the positional arguments are not a suffix of the arguments";
    }
    if (!output.str().empty()) return "a successful parse writes output";
    return {};
}

}  // namespace tarnwick::fuzzcheck
