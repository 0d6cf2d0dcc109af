// Random-access byte streams through which the sources read a file.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace quon {

// Seek origins. Any value other than Current and Begin counts as End.
enum Origin : int32_t { Current = 0, Begin = 1, End = 2 };

class CStream {
public:
    virtual ~CStream() = default;
    // May return fewer bytes than asked; 0 means nothing more can be read
    // (end or error, not told apart).
    virtual int32_t Read(void* buffer, int32_t count) = 0;
    virtual int32_t Write(const void* buffer, int32_t count) = 0;
    // Changes only the position; a negative offset moves backwards.
    virtual bool Seek(int64_t offset, int32_t origin) = 0;
    // 0 both for a failure and for a true 0.
    virtual int64_t Tell() = 0;
    virtual int64_t GetSize() = 0;
};

// Opens a regular file for reading; null when it is missing, unreadable or
// not a regular file. Never waits: a FIFO without a writer is refused at
// once. Once `abandon` (may be null) is set, every read ends as at the end
// of the file, so that a caller who no longer wants the file stops a long
// scan through it. The caller owns the stream; `abandon` outlives it.
CStream* CreateFileStream(const char* path, const std::atomic<bool>* abandon = nullptr);

// What a path that is not a regular file is, for a message: "a directory",
// "a named FIFO", "a character device", "a block device", "a socket"; empty
// for a regular file, and when the path cannot be looked at (`error` then
// holds errno). Looks with stat alone, so it never waits.
std::string NonRegularFileKind(const char* path, int* error = nullptr);

// A read-only stream over bytes in memory, for tests and fuzz targets.
class CMemoryStream : public CStream {
public:
    CMemoryStream(const uint8_t* data, size_t size) : bytes(data, data + size) {}
    explicit CMemoryStream(std::vector<uint8_t> data) : bytes(std::move(data)) {}

    int32_t Read(void* buffer, int32_t count) override;
    int32_t Write(const void*, int32_t) override { return 0; }
    bool Seek(int64_t offset, int32_t origin) override;
    int64_t Tell() override { return position; }
    int64_t GetSize() override { return static_cast<int64_t>(bytes.size()); }

private:
    std::vector<uint8_t> bytes;
    int64_t position = 0;
};

}  // namespace quon
