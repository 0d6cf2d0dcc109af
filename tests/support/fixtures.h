// Test media made by Debian's ffmpeg (and other tools) into the build tree,
// once per build, and helpers that run commands.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace kelvra_test {

struct CommandResult {
    int exitCode = -1;   // the process's exit status, or 128 + signal
    std::string output;  // what it wrote on stdout
};

// Quotes text as one shell word (single quotes, embedded quotes escaped).
std::string ShellQuote(const std::string& text);

// Runs a shell command; stderr goes to the test log unless the command redirects it.
CommandResult RunCommand(const std::string& command);

// Directory for generated media (created on first use).
std::string FixtureDir();

// Returns the path of fixture `name` in FixtureDir(), first running `recipe`
// with `$OUT` set to a temporary path, then renaming it into place, so that
// parallel test processes never see a half-written file. Fails the test if
// the recipe fails. A fixture is made again when its recipe has changed.
std::string MakeFixture(const std::string& name, const std::string& recipe);

// Shorthand: MakeFixture with "ffmpeg -nostdin -loglevel error -y <args> $OUT".
std::string FfmpegFixture(const std::string& name, const std::string& args);

// The MD5 column of `ffmpeg -i path -f framemd5 -pix_fmt yuv420p -`, one entry a frame.
std::vector<std::string> FfmpegFrameMd5(const std::string& path, const std::string& extraInputArgs = "");

// The number of video frames ffprobe counts by decoding.
int FfprobeFrameCount(const std::string& path);

// Raw decoded yuv420p frames from ffmpeg, each w*h*3/2 bytes (cropped picture size),
// one a decoded picture: none repeated to fill a guessed frame rate.
std::vector<std::vector<uint8_t>> FfmpegDecodeYuv(const std::string& path, int width, int height);

// Reads and writes whole files.
std::vector<uint8_t> ReadFileBytes(const std::string& path);
void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes);

// PSNR in dB of two equally sized byte planes (infinity when equal).
double Psnr(const uint8_t* a, const uint8_t* b, size_t count);

// MD5 as 32 lower-case hex digits.
std::string Md5Hex(const uint8_t* data, size_t size);

// A 2-second MPEG-1 system stream (176x144) with a sparse hole of 16 GiB of
// zeros after its first pack: choosing its source reads through the hole
// (15 s and more), as any player must to find the next pack.
std::string SystemStreamWithLongGap();

}  // namespace kelvra_test
