#include "flags/flagset.h"

namespace flags {

FlagSet::FlagSet(std::string name, std::ostream& output) : name_(std::move(name)), output_(output) {}

void FlagSet::define(std::string name, std::string defaultValue, std::string help, bool showDefault) {
    flags_[std::move(name)] = Flag{defaultValue, defaultValue, std::move(help), showDefault};
}

const std::string& FlagSet::value(const std::string& name) const { return flags_.at(name).value; }

std::string FlagSet::listing() const {
    std::string text = "Usage of " + name_ + ":\n";
    for (const auto& [name, flag] : flags_) {
        text += "  -" + name + " string\n    \t" + flag.help;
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
        std::string_view body = std::string_view(arg).substr(arg[1] == '-' ? 2 : 1);
        if (body.empty() || body[0] == '-' || body[0] == '=') return fail("bad flag syntax: " + arg);

        std::size_t eq = body.find('=');
        std::string name(body.substr(0, eq));
        auto it = flags_.find(name);
        if (it == flags_.end()) {
            if (name == "h" || name == "help") {
                output_ << listing();
                output_.flush();
                return errs::Error::of(ErrHelp);
            }
            return fail("flag provided but not defined: -" + name);
        }
        if (eq != std::string_view::npos) {
            it->second.value = std::string(body.substr(eq + 1));
        } else if (i + 1 < args.size()) {
            it->second.value = args[++i];
        } else {
            return fail("flag needs an argument: -" + name);
        }
    }
    positional_.assign(args.begin() + static_cast<std::ptrdiff_t>(i), args.end());
    return {};
}

}  // namespace flags
