/*
 * Parses a command line against flags defined beforehand and renders their listing. The define
 * calls fill a map of flags, parse walks the arguments once and overwrites values in it, and the
 * accessors read it afterwards. Parsing stops at the first error: flags set before it keep their
 * new values, and the positional arguments are left as they were.
 */
#include "flags/flagset.h"

#include <optional>
#include <string_view>

namespace tarnwick::flags {

namespace {

// The spellings of a switch's value after an equals sign.
std::optional<bool> switchValue(std::string_view text) {
    for (std::string_view yes : {"1", "t", "T", "true", "TRUE", "True"}) {
        if (text == yes) return true;
    }
    for (std::string_view no : {"0", "f", "F", "false", "FALSE", "False"}) {
        if (text == no) return false;
    }
    return std::nullopt;
}

}  // namespace

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), output_(output) {}

void FlagSet::define(std::string name, std::string defaultValue, std::string help, bool showDefault) {
    // The value starts as the default, so it can be read without a parse. Defining a name again
    // replaces the earlier flag.
    flags_[std::move(name)] = Flag{defaultValue, defaultValue, std::move(help), showDefault};
}

void FlagSet::defineSwitch(std::string name, std::string help) {
    flags_[std::move(name)] = Flag{"false", "false", std::move(help), false, true};
}

void FlagSet::defineRepeatable(std::string name, std::string help) {
    Flag flag{"", "", std::move(help), false};
    flag.repeatable = true;
    flags_[std::move(name)] = std::move(flag);
}

// at throws std::out_of_range for a name that was never defined.
const std::string& FlagSet::value(const std::string& name) const { return flags_.at(name).value; }

bool FlagSet::given(const std::string& name) const { return flags_.at(name).given; }

std::string FlagSet::listing() const {
    std::string text = "Usage of " + name_ + ":\n";
    for (const auto& [name, flag] : flags_) {
        text += "  -" + name + (flag.isSwitch ? "" : " string") + "\n    \t" + flag.help;
        if (flag.repeatable) text += " (repeatable)";
        if (flag.showDefault && !flag.defaultValue.empty()) text += " (default \"" + flag.defaultValue + "\")";
        text += '\n';
    }
    return text;
}

errs::Error FlagSet::fail(std::string message) {
    output_ << message << '\n' << listing();
    output_.flush();
    return errs::Error::make(std::move(message));
}

errs::Error FlagSet::parse(const std::vector<std::string>& args) {
    std::size_t i = 0;
    for (; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() < 2 || arg[0] != '-') break;  // positional, or a lone "-"
        if (arg == "--") {
            ++i;
            break;
        }
        // Both -name and --name leave name; ---name leaves -name, which the next check refuses.
        std::string_view body = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
        if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);

        // Only the first equals sign splits: -a=b=c gives a the value b=c. Without one, eq is npos
        // and substr takes the whole body.
        std::size_t eq = body.find('=');
        std::string name(body.substr(0, eq));
        auto it = flags_.find(name);
        if (it == flags_.end()) {
            // Reached only when no flag has this name, so a program may define its own -h.
            if (name == "h" || name == "help") {
                output_ << listing();
                output_.flush();
                return errs::Error::of(ErrHelp);
            }
            return fail("flag provided but not defined: -" + name);
        }
        if (it->second.isSwitch) {
            std::string_view given = eq == std::string_view::npos ? "true" : body.substr(eq + 1);
            auto on = switchValue(given);
            if (!on) return fail("invalid boolean value \"" + std::string(given) + "\" for -" + name);
            // Stored in one spelling, because isOn compares with "true": -x=T and -x=1 both end up
            // on.
            it->second.value = *on ? "true" : "false";
        } else if (eq != std::string_view::npos) {
            it->second.value = std::string(body.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            // The next argument is taken whatever it looks like: -a -b gives a the value -b. The
            // increment keeps the loop from reading it again as a flag.
            it->second.value = args[++i];
        } else {
            return fail("flag needs an argument: -" + name);
        }
        it->second.given = true;
        if (it->second.repeatable) it->second.values.push_back(it->second.value);
    }
    positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return {};
}

}  // namespace tarnwick::flags
