/*
 * Asks Windows for the times, memory and handle count of this process and writes each as metric
 * families. The three queries are independent: one that fails leaves out its own families and the
 * others are still written.
 */
#include "metrics/process.h"

#include <windows.h>
#include <psapi.h>

namespace tarnwick::metrics {

namespace {

// A FILETIME as seconds: a span, or, with epoch set, a moment since 1970.
double seconds(const FILETIME& t, bool epoch = false) {
    ULARGE_INTEGER v;
    // A FILETIME holds a 64-bit count in two halves; the union joins them without casting the
    // pointer, which could be misaligned.
    v.LowPart = t.dwLowDateTime;
    v.HighPart = t.dwHighDateTime;
    constexpr unsigned long long unixEpoch = 116444736000000000ULL;  // 1970-01-01 in 100 ns steps since 1601
    // A count of 116444736010000000 with epoch set leaves 10000000 steps, which is 1 second after
    // 1970. Processor times are spans and must not be shifted.
    const unsigned long long ticks = epoch ? v.QuadPart - unixEpoch : v.QuadPart;
    return static_cast<double>(ticks) / 1e7;
}

}  // namespace

void writeProcessFamilies(Exposition& out) {
    // This is a pseudo handle, which needs no closing.
    HANDLE self = GetCurrentProcess();
    FILETIME created, exited, kernel, user;
    if (GetProcessTimes(self, &created, &exited, &kernel, &user)) {
        out.family("process_cpu_seconds_total", "counter", "Total user and system CPU time spent in seconds.");
        out.sample("process_cpu_seconds_total", {}, seconds(kernel) + seconds(user));
        out.family("process_start_time_seconds", "gauge", "Start time of the process since unix epoch in seconds.");
        out.sample("process_start_time_seconds", {}, seconds(created, true));
    }
    PROCESS_MEMORY_COUNTERS memory{};
    if (K32GetProcessMemoryInfo(self, &memory, sizeof memory)) {
        out.family("process_resident_memory_bytes", "gauge", "Resident memory size (working set) in bytes.");
        out.sample("process_resident_memory_bytes", {}, static_cast<double>(memory.WorkingSetSize));
    }
    DWORD handles = 0;
    if (GetProcessHandleCount(self, &handles)) {
        out.family("process_handles", "gauge", "Number of open handles.");
        out.sample("process_handles", {}, static_cast<double>(handles));
    }
}

}  // namespace tarnwick::metrics
