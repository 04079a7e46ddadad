/*
 * Reads the process's figures from the system at each call and writes them as metric families;
 * nothing is kept between calls. Most come from one stat line, where times are in clock ticks and
 * resident memory is in pages, so they are scaled to seconds and bytes. A stat field that is
 * absent counts as 0, while the descriptor limit is left out if it cannot be read.
 */
#include "metrics/process.h"

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <limits>
#include <sstream>
#include <string>
#include <vector>

namespace tarnwick::metrics {

namespace {

std::string readProcFile(const char* path) {
    std::ifstream in(path);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The fields of /proc/self/stat after the command name, which may itself hold
// blanks and parentheses: entry 0 is the process state (field 3).
std::vector<std::string> statFields() {
    const std::string stat = readProcFile("/proc/self/stat");
    std::vector<std::string> fields;
    // The last parenthesis ends the command name, as no later field holds one: "7 (a) b) S 1"
    // leaves "S 1".
    const auto close = stat.rfind(')');
    if (close == std::string::npos) return fields;
    std::istringstream rest(stat.substr(close + 1));
    for (std::string field; rest >> field;) fields.push_back(field);
    return fields;
}

// Seconds since the epoch at which the system booted.
double bootTime() {
    std::istringstream stat(readProcFile("/proc/stat"));
    for (std::string key; stat >> key;) {
        if (key == "btime") {
            double seconds = 0;
            stat >> seconds;
            return seconds;
        }
        // Skips the rest of the line, so that only the first word of each line is compared with
        // btime.
        stat.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return 0;
}

double openDescriptors() {
    std::error_code ec;
    double n = 0;
    // The error_code forms do not throw: a directory that cannot be opened gives the end iterator
    // and so 0, and an error on the way ends the count.
    for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
         !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
        ++n;
    }
    return n;
}

}  // namespace

void writeProcessFamilies(Exposition& out) {
    const std::vector<std::string> f = statFields();
    // Field n of the stat line is entry n - 3.
    auto field = [&](std::size_t n) { return n - 3 < f.size() ? std::stod(f[n - 3]) : 0.0; };
    const double ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
    const double pageBytes = static_cast<double>(sysconf(_SC_PAGESIZE));

    out.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
    // User and system time, in ticks: 250 and 50 at 100 ticks per second make 3 seconds.
    out.sample("process_cpu_seconds_total", {}, (field(14) + field(15)) / ticks);
    out.family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
    // Field 22 counts ticks from boot to the start of the process, so the boot time is added to
    // reach the epoch.
    out.sample("process_start_time_seconds", {}, bootTime() + field(22) / ticks);
    out.family("process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.");
    out.sample("process_virtual_memory_bytes", {}, field(23));
    out.family("process_resident_memory_bytes", "gauge", "Resident memory size in bytes.");
    // Resident size is in pages, unlike the virtual size above, which is already in bytes.
    out.sample("process_resident_memory_bytes", {}, field(24) * pageBytes);
    out.family("process_open_fds", "gauge", "Number of open file descriptors.");
    out.sample("process_open_fds", {}, openDescriptors());
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0) {
        out.family("process_max_fds", "gauge", "Maximum number of open file descriptors.");
        out.sample("process_max_fds", {}, static_cast<double>(limit.rlim_cur));
    }
}

}  // namespace tarnwick::metrics
