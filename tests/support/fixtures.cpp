#include "support/fixtures.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace kelvra_test {
std::string ShellQuote(const std::string& text) {
    std::string quoted = "'";
    for (char c : text) {
        if (c == '\'')
            quoted += "'\\''";
        else
            quoted += c;
    }
    return quoted + "'";
}

CommandResult RunCommand(const std::string& command) {
    CommandResult result;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr)
        return result;
    char chunk[65536];
    size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0)
        result.output.append(chunk, n);
    int status = ::pclose(pipe);
    if (WIFEXITED(status))
        result.exitCode = WEXITSTATUS(status);
    else if (WIFSIGNALED(status))
        result.exitCode = 128 + WTERMSIG(status);
    return result;
}

std::string FixtureDir() {
    std::string dir = KELVRA_FIXTURE_DIR;
    ::mkdir(dir.c_str(), 0755);
    return dir;
}

namespace {

std::string ReadText(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

}  // namespace

std::string MakeFixture(const std::string& name, const std::string& recipe) {
    std::string path = FixtureDir() + "/" + name;
    // Each fixture keeps the recipe that made it: a kept build tree
    // whose recipe has changed since gets the new file, not the old one.
    // They are kept outside the fixture folder, which tools and tests take whole.
    const std::string recipeDir = std::string(KELVRA_BUILD_DIR) + "/fixture-recipes";
    ::mkdir(recipeDir.c_str(), 0755);
    const std::string recipePath = recipeDir + "/" + name;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && ReadText(recipePath) == recipe)
        return path;
    std::string temp = path + ".tmp." + std::to_string(::getpid());
    // Keep the extension last so that tools pick the format from it.
    size_t dot = name.rfind('.');
    if (dot != std::string::npos)
        temp = FixtureDir() + "/tmp" + std::to_string(::getpid()) + "-" + name;
    std::string command = "OUT=" + ShellQuote(temp) + "; " + recipe;
    CommandResult made = RunCommand("bash -c " + ShellQuote(command) + " 1>&2");
    EXPECT_EQ(made.exitCode, 0) << "fixture recipe failed: " << recipe;
    if (made.exitCode != 0) {
        ::unlink(temp.c_str());
        return path;
    }
    std::rename(temp.c_str(), path.c_str());
    // The recipe lands after the file, so that a matching recipe always means its file.
    const std::string recipeTemp = recipePath + ".tmp." + std::to_string(::getpid());
    std::ofstream(recipeTemp, std::ios::binary) << recipe;
    std::rename(recipeTemp.c_str(), recipePath.c_str());
    return path;
}

std::string FfmpegFixture(const std::string& name, const std::string& args) {
    return MakeFixture(name, "ffmpeg -nostdin -loglevel error -y " + args + " \"$OUT\"");
}

std::vector<std::string> FfmpegFrameMd5(const std::string& path, const std::string& extraInputArgs) {
    CommandResult run = RunCommand("ffmpeg -nostdin -loglevel error " + extraInputArgs + " -i " +
                                   ShellQuote(path) + " -map 0:v:0 -f framemd5 -pix_fmt yuv420p -");
    std::vector<std::string> md5s;
    std::istringstream lines(run.output);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.empty() || line[0] == '#')
            continue;
        size_t comma = line.rfind(',');
        if (comma == std::string::npos)
            continue;
        std::string md5 = line.substr(comma + 1);
        size_t first = md5.find_first_not_of(' ');
        md5s.push_back(first == std::string::npos ? "" : md5.substr(first));
    }
    return md5s;
}

int FfprobeFrameCount(const std::string& path) {
    CommandResult run = RunCommand(
        "ffprobe -v error -select_streams v:0 -count_frames -show_entries "
        "stream=nb_read_frames -of csv=p=0 " +
        ShellQuote(path));
    if (run.exitCode != 0)
        return -1;
    return std::atoi(run.output.c_str());
}

std::vector<std::vector<uint8_t>> FfmpegDecodeYuv(const std::string& path, int width, int height) {
    CommandResult run = RunCommand("ffmpeg -nostdin -loglevel error -i " + ShellQuote(path) +
                                   " -map 0:v:0 -fps_mode passthrough -f rawvideo -pix_fmt yuv420p -");
    size_t frameSize =
        static_cast<size_t>(width) * height + 2 * static_cast<size_t>((width + 1) / 2) * ((height + 1) / 2);
    std::vector<std::vector<uint8_t>> frames;
    for (size_t at = 0; frameSize > 0 && at + frameSize <= run.output.size(); at += frameSize)
        frames.emplace_back(run.output.begin() + static_cast<std::ptrdiff_t>(at),
                            run.output.begin() + static_cast<std::ptrdiff_t>(at + frameSize));
    return frames;
}

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteFileBytes(const std::string& path, const std::vector<uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

double Psnr(const uint8_t* a, const uint8_t* b, size_t count) {
    double sum = 0;
    for (size_t i = 0; i < count; ++i) {
        double d = static_cast<double>(a[i]) - b[i];
        sum += d * d;
    }
    if (sum == 0)
        return INFINITY;
    double mse = sum / static_cast<double>(count);
    return 10.0 * std::log10(255.0 * 255.0 / mse);
}

}  // namespace kelvra_test

#include "base/md5.h"

namespace kelvra_test {

std::string Md5Hex(const uint8_t* data, size_t size) {
    quon::CMd5 md5;
    md5.Update(data, size);
    return md5.FinalHex();
}

std::string SystemStreamWithLongGap() {
    const std::string source = FfmpegFixture(
        "gap-source.mpg", "-f lavfi -i testsrc=size=176x144:rate=25 -t 2 -c:v mpeg1video -f mpeg");
    const std::string path = FixtureDir() + "/system-16gib-gap.mpg";
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        return path;
    const std::vector<uint8_t> bytes = ReadFileBytes(source);
    const uint8_t pack[4] = {0, 0, 1, 0xBA};
    const auto second = std::search(bytes.begin() + 4, bytes.end(), pack, pack + 4);
    EXPECT_NE(second, bytes.end()) << "one pack only in " << source;
    const size_t split = static_cast<size_t>(second - bytes.begin());
    const std::string temp = path + ".tmp." + std::to_string(::getpid());
    const int fd = ::open(temp.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    EXPECT_GE(fd, 0) << temp;
    if (fd < 0)
        return path;
    const off_t gap = off_t{16} << 30;
    const bool written = ::pwrite(fd, bytes.data(), split, 0) == ssize_t(split) &&
                         ::pwrite(fd, bytes.data() + split, bytes.size() - split, off_t(split) + gap) ==
                             ssize_t(bytes.size() - split);
    ::close(fd);
    EXPECT_TRUE(written) << temp;
    std::rename(temp.c_str(), path.c_str());
    return path;
}

}  // namespace kelvra_test
