// kelvra-bench's outputs: standard output or a file, every write checked,
// and never one of the files the run reads.
#pragma once

#include <sys/types.h>

#include <atomic>
#include <cstddef>
#include <cstdio>
#include <string>
#include <vector>

namespace quon {

// What an existing file must already hold to be overwritten.
enum BenchOutputKind : int {
    kY4mOutput = 0,  // YUV4MPEG2
    kJsonOutput,     // a JSON object
    kPngOutput,
    kXmlOutput,  // a JUnit report
};

// The files a run reads, by device and inode, so that no path, link or
// redirection to one of them is written.
class CBenchInputs {
public:
    // A path that cannot be looked up (a missing file) is not added.
    void Add(const std::string& path);
    bool Contains(dev_t device, ino_t inode) const;
    // True when the open file `fd` is one of the inputs.
    bool ContainsFile(int fd) const;

private:
    std::vector<std::pair<dev_t, ino_t>> files;
};

// Before anything is decoded: why `path` (given to `option`, as in "--y4m")
// must not be written, or an empty string. An input is never written; an
// existing non-empty regular file only when it holds what `kind` writes, so
// that a mistyped command line cannot replace a video with a Y4M.
std::string CheckOutputPath(const std::string& option, const std::string& path, BenchOutputKind kind,
                            const CBenchInputs& inputs);

// One output. The first failed write is kept, later ones are skipped; writes
// may come from any one thread at a time, Failed from any thread.
class CBenchOutput {
public:
    CBenchOutput() = default;
    ~CBenchOutput();
    CBenchOutput(const CBenchOutput&) = delete;
    CBenchOutput& operator=(const CBenchOutput&) = delete;

    // Writes into `stream` (not owned, not closed), named `name` in messages.
    void UseStream(std::FILE* stream, const std::string& name);
    // Creates or truncates `path`, unless it is one of `inputs` (then false
    // with a reason, the file untouched).
    bool Open(const std::string& path, const CBenchInputs& inputs, std::string* error);

    bool Write(const void* data, size_t size);
    bool Print(const char* format, ...) __attribute__((format(printf, 2, 3)));
    // Flushes; closes a file that Open opened. False when any write failed.
    bool Close();

    bool IsOpen() const { return file != nullptr; }
    bool Failed() const { return failure.load(std::memory_order_acquire) != 0; }
    // The errno of the first failure (EPIPE: the reader went away), or 0.
    int Failure() const { return failure.load(std::memory_order_acquire); }
    // "cannot write NAME: No space left on device".
    std::string Reason() const;
    std::FILE* Stream() const { return file; }

private:
    void Fail(int error);

    std::FILE* file = nullptr;
    bool owned = false;
    std::string name;
    std::atomic<int> failure{0};
};

}  // namespace quon
