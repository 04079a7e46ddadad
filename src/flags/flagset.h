// Command-line flags: every flag takes a text value, except switches.
//
// Flags come before positional arguments and are written -name or --name,
// with the value after an equals sign or as the next argument. A switch
// takes no next argument: -name alone turns it on, -name=false off. A parse error
// or a help request writes its message and the flag listing to the output and
// is returned; it never ends the process by itself.
#pragma once

#include "errs/error.h"

#include <map>
#include <ostream>
#include <string>
#include <vector>

namespace tarnwick::flags {

inline constexpr errs::Kind ErrHelp{"flag: help requested"};

class FlagSet {
public:
    FlagSet(std::string name, std::ostream& output);

    // Defines a flag. The listing shows a non-empty default unless
    // showDefault is false (for values taken from secrets).
    void define(std::string name, std::string defaultValue, std::string help, bool showDefault = true);
    // Defines a switch, off by default.
    void defineSwitch(std::string name, std::string help);
    // Defines a flag that may be given several times, none by default; each
    // time adds a value.
    void defineRepeatable(std::string name, std::string help);

    errs::Error parse(const std::vector<std::string>& args);

    // The flag's value; for a repeatable flag, the last one given.
    const std::string& value(const std::string& name) const;
    // Every value given to a repeatable flag, in order.
    const std::vector<std::string>& values(const std::string& name) const { return flags_.at(name).values; }
    bool isOn(const std::string& name) const { return value(name) == "true"; }
    // Whether the command line gave the flag (its value may still equal the default).
    bool given(const std::string& name) const;
    const std::vector<std::string>& positional() const { return positional_; }

    // "Usage of NAME:" and two lines per flag, in byte order of the names.
    std::string listing() const;

private:
    struct Flag {
        std::string value;
        std::string defaultValue;
        std::string help;
        bool showDefault;
        bool isSwitch = false;
        bool given = false;  // set by the command line
        bool repeatable = false;
        std::vector<std::string> values{};  // a repeatable flag's values
    };

    errs::Error fail(std::string message);

    std::string name_;
    std::ostream& output_;
    std::map<std::string, Flag> flags_;  // ordered by name for the listing
    std::vector<std::string> positional_;
};

}  // namespace tarnwick::flags
