#include "cmd/server/commands.h"

#include "cmd/server/store_choice.h"
#include "cmd/server/sub_command.h"
#include "coord/store.h"
#include "flags/flagset.h"

#include <iostream>

namespace tarnwick::cmd {

namespace {

void printReport(const coord::RangeInfo& r) {
    std::cout << "range: " << r.cidr << "\nused: " << r.used << "\nfree: " << r.free << "\n" << std::flush;
}

errs::Error rangeSet(const Args& args) {
    flags::FlagSet set = stateFlags("range set");
    if (auto err = set.parse(args); !err.ok()) return err;
    if (set.positional().size() != 1) return errs::Error::make("usage: tarnwick-server range set [--data DIR] <cidr>");

    // A running server keeps its own copy of the state and would overwrite
    // the change at its next save, so the range is set only while none runs.
    auto opened = openCommandStore(set, /*writes=*/true);
    if (!opened.ok()) return opened.error();
    coord::Store& store = *opened->store;
    if (auto err = store.SetRange(set.positional()[0]); !err.ok()) return err;
    printReport(store.Range().value_or(coord::RangeInfo{}));
    return {};
}

errs::Error rangeShow(const Args& args) {
    flags::FlagSet set = stateFlags("range show");
    if (auto err = set.parse(args); !err.ok()) return err;

    auto opened = openCommandStore(set, /*writes=*/false);
    if (!opened.ok()) return opened.error();
    const std::optional<coord::RangeInfo> r = opened->store->Range();
    if (!r) {
        std::cout << "range: (not set)\n" << std::flush;
    } else {
        printReport(*r);
    }
    return {};
}

}  // namespace

errs::Error rangeCmd(const Args& args) {
    return runSubCommand(args, {{"set", rangeSet}, {"show", rangeShow}}, "expected set or show");
}

}  // namespace tarnwick::cmd
