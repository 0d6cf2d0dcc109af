/*
 * Keeps an output from destroying an input or an unrelated file, and gathers write errors into one
 * result. CBenchInputs identifies files by device and inode, so links and different spellings of a
 * path are recognised. CheckOutputPath judges a path without changing it; CBenchOutput::Open
 * repeats the input test on the opened descriptor before truncating. After that the first failure
 * sticks, later writes are refused, and Close gives the final verdict.
 */
#include "app/bench/bench_output.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdarg>
#include <cstring>

namespace quon {

namespace {

// Whether the first bytes of a file are what `kind` writes.
bool HoldsKind(const char* head, size_t size, BenchOutputKind kind) {
    // The literals are compared without their terminator, hence the "- 1" on each sizeof.
    static constexpr char kY4m[] = "YUV4MPEG2 ";
    static constexpr char kPng[] = "\x89PNG\r\n\x1a\n";
    switch (kind) {
        case kY4mOutput:
            return size >= sizeof kY4m - 1 && std::memcmp(head, kY4m, sizeof kY4m - 1) == 0;
        case kPngOutput:
            return size >= sizeof kPng - 1 && std::memcmp(head, kPng, sizeof kPng - 1) == 0;
        // Leading white space is allowed before the brace, but only within the bytes the caller
        // read.
        case kJsonOutput: {
            const char* end = head + size;
            const char* first =
                std::find_if(head, end, [](char c) { return std::strchr(" \t\r\n", c) == nullptr; });
            return first != end && *first == '{';
        }
        case kXmlOutput: {
            static constexpr char kXml[] = "<?xml";
            return size >= sizeof kXml - 1 && std::memcmp(head, kXml, sizeof kXml - 1) == 0;
        }
    }
    return false;
}

// The text completes the sentence "the file exists and is not ..." in CheckOutputPath.
const char* KindName(BenchOutputKind kind) {
    switch (kind) {
        case kY4mOutput:
            return "a YUV4MPEG2 file";
        case kJsonOutput:
            return "a JSON object";
        case kPngOutput:
            return "a PNG";
        case kXmlOutput:
            return "an XML document";
    }
    return "output";
}

}  // namespace

// stat follows symbolic links, so the target's identity is stored. A path that cannot be examined
// is left out without an error.
void CBenchInputs::Add(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0)
        files.emplace_back(info.st_dev, info.st_ino);
}

bool CBenchInputs::Contains(dev_t device, ino_t inode) const {
    return std::find(files.begin(), files.end(), std::pair{device, inode}) != files.end();
}

bool CBenchInputs::ContainsFile(int fd) const {
    struct stat info {};
    return fd >= 0 && ::fstat(fd, &info) == 0 && Contains(info.st_dev, info.st_ino);
}

// Returns an empty string when the path may be used, otherwise the message to show. The input test
// comes before the one for regular files, so an input that is a device or pipe is caught too.
std::string CheckOutputPath(const std::string& option, const std::string& path, BenchOutputKind kind,
                            const CBenchInputs& inputs) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        return {};  // nothing there yet, or Open will say why not
    const std::string named = option + "=" + path;
    if (inputs.Contains(info.st_dev, info.st_ino))
        return named + ": Output same as Input";
    // Devices and pipes hold nothing to lose; they are not opened here, as a
    // FIFO's open would wait for a writer.
    if (!S_ISREG(info.st_mode) || info.st_size == 0)
        return {};
    // O_NONBLOCK keeps the open from waiting if the path has become a FIFO since the stat.
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return {};
    // Sixteen bytes cover the longest signature, the ten of YUV4MPEG2.
    char head[16];
    const ssize_t got = ::read(fd, head, sizeof head);
    ::close(fd);
    if (got > 0 && HoldsKind(head, size_t(got), kind))
        return {};
    return named + ": the file exists and is not " + std::string(KindName(kind)) + "; not overwritten";
}

// Errors are dropped here, so a caller who needs to know whether the data was written must call
// Close first.
CBenchOutput::~CBenchOutput() {
    if (owned && file != nullptr)
        std::fclose(file);
}

void CBenchOutput::UseStream(std::FILE* stream, const std::string& outputName) {
    file = stream;
    owned = false;
    name = outputName;
}

bool CBenchOutput::Open(const std::string& path, const CBenchInputs& inputs, std::string* error) {
    name = path;
    // Not truncated before the check below: the path may lead to an input by
    // a link made after the first check.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd < 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    struct stat info {};
    if (::fstat(fd, &info) == 0 && inputs.Contains(info.st_dev, info.st_ino)) {
        ::close(fd);
        *error = path + ": Output same as Input";
        return false;
    }
    // Pipes and devices have no length to cut, so only regular files are truncated.
    if (S_ISREG(info.st_mode) && ::ftruncate(fd, 0) != 0) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    // On success the stream owns the descriptor and fclose closes it; only the failure path below
    // closes it directly.
    file = ::fdopen(fd, "wb");
    if (file == nullptr) {
        *error = "cannot write " + path + ": " + std::strerror(errno);
        ::close(fd);
        return false;
    }
    owned = true;
    return true;
}

void CBenchOutput::Fail(int error) {
    int none = 0;
    // The exchange succeeds only while no error is stored, so the first cause is kept even with
    // several threads. An errno of 0 becomes EIO, since 0 means no failure.
    failure.compare_exchange_strong(none, error != 0 ? error : EIO, std::memory_order_acq_rel);
}

bool CBenchOutput::Write(const void* data, size_t size) {
    if (file == nullptr || Failed())
        return false;
    if (size != 0 && std::fwrite(data, 1, size, file) != size) {
        Fail(errno);
        return false;
    }
    return true;
}

// True means the text was accepted by the stream's buffer; an error in writing it out may first
// show in a later call or in Close.
bool CBenchOutput::Print(const char* format, ...) {
    if (file == nullptr || Failed())
        return false;
    std::va_list args;
    va_start(args, format);
    const int written = std::vfprintf(file, format, args);
    va_end(args);
    if (written < 0) {
        Fail(errno);
        return false;
    }
    return true;
}

// A borrowed stream is flushed but left open. An owned one is closed even after a failure and then
// forgotten, so a second call or the destructor does not close it again.
bool CBenchOutput::Close() {
    if (file == nullptr)
        return !Failed();
    if (!Failed() && std::fflush(file) != 0)
        Fail(errno);
    if (owned) {
        // A file system may report a lost write only here.
        if (std::fclose(file) != 0)
            Fail(errno);
        file = nullptr;
        owned = false;
    }
    return !Failed();
}

std::string CBenchOutput::Reason() const {
    return "cannot write " + name + ": " + std::strerror(Failure());
}

}  // namespace quon
