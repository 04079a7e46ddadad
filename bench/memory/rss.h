// Resident memory of a process, as its /proc/<pid>/status reports it.
#pragma once

#include <cstdint>

namespace tarnwick::benchmemory {

// VmRSS in bytes; 0 when the process cannot be read.
std::uint64_t residentBytes(int pid);

}  // namespace tarnwick::benchmemory
