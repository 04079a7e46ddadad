/*
 * Scans a process's status text line by line for its resident memory and converts it to bytes.
 */
#include "memory/rss.h"

#include <fstream>
#include <string>

namespace tarnwick::benchmemory {

std::uint64_t residentBytes(int pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        // stoull skips the blanks before the number and stops at the unit: 2048 kB gives 2097152.
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6)) * 1024;  // given in kB
    }
    return 0;
}

}  // namespace tarnwick::benchmemory
