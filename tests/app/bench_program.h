// Runs the kelvra-bench program of this build and collects what it says.
#pragma once

#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

#include "support/fixtures.h"

#ifdef KELVRA_BENCH_PROGRAM

struct BenchRun {
    int status;
    std::string out;
    std::string err;
    double seconds;
};

inline BenchRun Bench(const std::string& args) {
    static int serial = 0;
    const std::string errPath = kelvra_test::FixtureDir() + "/bench-err-" + std::to_string(::getpid()) + "-" +
                                std::to_string(serial++);
    const auto start = std::chrono::steady_clock::now();
    // Sanitizer reports get statuses of their own: 1 is a refusal.
    kelvra_test::CommandResult run = kelvra_test::RunCommand(
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:exitcode=86\" UBSAN_OPTIONS=\"${UBSAN_OPTIONS:-}:exitcode=87\" "
        "timeout -k 5 120 " +
        kelvra_test::ShellQuote(KELVRA_BENCH_PROGRAM) + " " + args + " 2>" + errPath);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint8_t> err = kelvra_test::ReadFileBytes(errPath);
    ::unlink(errPath.c_str());
    return {run.exitCode, run.output, std::string(err.begin(), err.end()), seconds};
}

#endif  // KELVRA_BENCH_PROGRAM
