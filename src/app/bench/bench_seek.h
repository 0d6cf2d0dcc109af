// kelvra-bench's seeking: --start and --start-frame (decode from a picture
// on, with its own number and time), and --seek-check (seek to seeded
// targets and compare each picture with the one a decode from the start gives).
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>

#include "app/bench/bench_options.h"
#include "pipeline/frame_source.h"

namespace quon {

class CBenchOutput;
class CBenchSink;
class CFrameWriter;
class CVideoDecodeThread;
struct CBenchResult;

// Seconds ("12.5") or [[HH:]MM:]SS[.mmm] ("00:01:02.500") as 100 ns units.
// False for anything else, negative values included.
bool ParseStartTime(const std::string& text, int64_t* time);

// Before the decode loop starts: goes to the start the options name, writes
// the target as the first picture with its own number, and leaves the
// source to go on from there; the seek's figures go to `result`. False with a message on `err` when the
// source cannot seek or reaches no picture.
bool SeekToStart(const CBenchOptions& options, CVideoDecodeThread* thread, CBenchSink* sink,
                 CFrameWriter* writer, std::FILE* err, CBenchResult* result);

// --seek-check: a decode from the start, then a seek to each of the targets
// (printed with the seed) and a comparison of the picture reached with the
// one the first decode gave, its lines on `out`. kBenchBelowPsnr (4) on any
// difference.
int RunSeekCheck(const CBenchOptions& options, CBenchOutput* out, std::FILE* err, CBenchResult* result);

}  // namespace quon
