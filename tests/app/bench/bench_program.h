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

// Runs the bench with `args` (shell words, redirections allowed), its
// standard output read by `reader` (a shell command, as "head -12") when
// one is given; the status is the bench's own.
inline BenchRun BenchInto(const std::string& args, const std::string& reader) {
    static int serial = 0;
    const std::string errPath = kelvra_test::FixtureDir() + "/bench-err-" + std::to_string(::getpid()) + "-" +
                                std::to_string(serial++);
    const auto start = std::chrono::steady_clock::now();
    // Sanitizer reports get statuses of their own: 1 is a refusal.
    const std::string bench =
        "ASAN_OPTIONS=\"${ASAN_OPTIONS:-}:exitcode=86\" UBSAN_OPTIONS=\"${UBSAN_OPTIONS:-}:exitcode=87\" "
        "timeout -k 5 120 " +
        kelvra_test::ShellQuote(KELVRA_BENCH_PROGRAM) + " " + args + " 2>" + errPath;
    kelvra_test::CommandResult run = kelvra_test::RunCommand(
        reader.empty()
            ? bench
            : "bash -c " + kelvra_test::ShellQuote(bench + " | " + reader + "; exit ${PIPESTATUS[0]}"));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::vector<uint8_t> err = kelvra_test::ReadFileBytes(errPath);
    ::unlink(errPath.c_str());
    return {run.exitCode, run.output, std::string(err.begin(), err.end()), seconds};
}

inline BenchRun Bench(const std::string& args) {
    return BenchInto(args, "");
}

#endif  // KELVRA_BENCH_PROGRAM
