// Calls GetCPUClockHi through dlopen, as the GUI does, and compares each
// result with the time-stamp frequency the kernel reports.
//
//   brennix_clock_bench --kernel-mhz MHZ [--source TEXT] [--runs N] [--ms MS] [--library PATH]

#include "brennix.h"

#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

// Settings for one run. kernelMhz has no default, so parseOptions refuses to go on until
// --kernel-mhz gives a positive value.
struct Options {
    double kernelMhz = 0;
    std::string source = "given";
    int runs = 5;
    int32_t milliseconds = 2000;
    std::string library = BRENNIX_LIBRARY_PATH;
};

// Reads argv as name/value pairs starting at argv[1], and an unknown name fails at once. strtod
// and atoi give 0 for text that is not a number, and the positivity checks at the end reject that
// 0.
bool parseOptions(int argc, char** argv, Options& options) {
    for (int i = 1; i + 1 < argc; i += 2) {
        const std::string name = argv[i];
        const char* value = argv[i + 1];
        if (name == "--kernel-mhz") {
            options.kernelMhz = std::strtod(value, nullptr);
        } else if (name == "--source") {
            options.source = value;
        } else if (name == "--runs") {
            options.runs = std::atoi(value);
        } else if (name == "--ms") {
            options.milliseconds = std::atoi(value);
        } else if (name == "--library") {
            options.library = value;
        } else {
            return false;
        }
    }
    // A trailing name with no value is never read by the loop, so only the parity test rejects it:
    // "prog --runs" has argc 2, which is even, so it fails.
    return argc % 2 == 1 && options.kernelMhz > 0 && options.runs > 0 && options.milliseconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: %s --kernel-mhz MHZ [--source TEXT] [--runs N] [--ms MS] "
                     "[--library PATH]\n",
                     argv[0]);
        return 2;
    }
    // RTLD_NOW resolves the library's symbols while it loads, so a missing dependency fails here
    // rather than inside a timed call.
    void* library = dlopen(options.library.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "cannot load %s: %s\n", options.library.c_str(), dlerror());
        return 1;
    }
    auto getCpuClockHi = reinterpret_cast<BrennixGetCPUClockHiFn>(dlsym(library, "GetCPUClockHi"));
    if (getCpuClockHi == nullptr) {
        std::fprintf(stderr, "%s has no GetCPUClockHi\n", options.library.c_str());
        return 1;
    }

    // The library answers in kHz, so the kernel figure is scaled to match. For example, 2995.2 MHz
    // becomes 2995200 kHz, and a result of 2998200 kHz then deviates by +0.1002%.
    const double kernelKhz = options.kernelMhz * 1000;
    std::printf("kernel TSC frequency: %.3f MHz (%s)\n", options.kernelMhz, options.source.c_str());
    std::printf("GetCPUClockHi(%d), %d calls\n\n", options.milliseconds, options.runs);
    std::printf("%4s %12s %12s %12s\n", "call", "result kHz", "deviation", "duration ms");

    std::vector<double> results;
    std::vector<double> durationsMs;
    for (int run = 1; run <= options.runs; ++run) {
        // Each call is timed on the monotonic clock around it, so the duration covers the window
        // the call was asked to measure plus its own overhead.
        const auto start = std::chrono::steady_clock::now();
        const int32_t khz = getCpuClockHi(options.milliseconds);
        const std::chrono::duration<double, std::milli> duration =
            std::chrono::steady_clock::now() - start;
        results.push_back(khz);
        durationsMs.push_back(duration.count());
        std::printf("%4d %12d %+11.4f%% %12.2f\n", run, khz, (khz - kernelKhz) / kernelKhz * 100,
                    duration.count());
    }
    // By now the results are plain numbers, so the library can be closed before the summary.
    dlclose(library);

    const auto [minResult, maxResult] = std::minmax_element(results.begin(), results.end());
    const auto [minDuration, maxDuration] =
        std::minmax_element(durationsMs.begin(), durationsMs.end());
    double mean = 0;
    double worstDeviation = 0;
    for (double khz : results) {
        // Dividing each term by the count builds the mean without keeping a separate sum.
        mean += khz / results.size();
        worstDeviation = std::max(worstDeviation, std::abs(khz - kernelKhz) / kernelKhz * 100);
    }
    // Spread is taken relative to the mean. Results of 2995000 and 2996000 kHz, with a mean near
    // 2995500, give about 0.0334%, which is under the 0.05% goal.
    const double spread = (*maxResult - *minResult) / mean * 100;
    const double wantedMs = options.milliseconds;

    const bool deviationMet = worstDeviation <= 0.2;
    const bool spreadMet = spread < 0.05;
    // Each call must take at least the asked window and at most 15 ms more. With --ms 2000, every
    // duration must lie from 2000 to 2015 ms.
    const bool durationMet = *minDuration >= wantedMs && *maxDuration <= wantedMs + 15;
    std::printf("\nmean %.0f kHz, deviation of mean %+.4f%%\n", mean,
                (mean - kernelKhz) / kernelKhz * 100);
    std::printf("worst deviation %.4f%% (goal <= 0.2%%): %s\n", worstDeviation,
                deviationMet ? "met" : "missed");
    std::printf("spread (max-min)/mean %.4f%% (goal < 0.05%%): %s\n", spread,
                spreadMet ? "met" : "missed");
    std::printf("durations %.2f..%.2f ms (goal %.0f..%.0f ms): %s\n", *minDuration, *maxDuration,
                wantedMs, wantedMs + 15, durationMet ? "met" : "missed");
    // The exit status is 0 whether or not the goals are met; only a usage error (2) or a load
    // failure (1) changes it.
    return 0;
}
