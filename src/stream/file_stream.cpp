/*
 * Opens regular files as streams, reads from files or from memory, and puts a name to paths that
 * are not regular files. CreateFileStream checks the descriptor before a CFileStream takes it over
 * and closes it on destruction. A file stream's position is the kernel's file offset, while a
 * memory stream keeps its own.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "stream/stream.h"

namespace quon {
namespace {

// A file opened read-only; the one file-backed CStream.
class CFileStream : public CStream {
public:
    // Takes over `fd`; `abandon` is only borrowed.
    CFileStream(int fd, const std::atomic<bool>* abandon) : fd(fd), abandon(abandon) {}
    ~CFileStream() override { ::close(fd); }

    int32_t Read(void* buffer, int32_t count) override {
        if (buffer == nullptr || count <= 0)
            return 0;
        // Looked at before each read, so a read already under way still finishes. Relaxed order is
        // enough because the flag announces no other data.
        if (abandon != nullptr && abandon->load(std::memory_order_relaxed))
            return 0;
        ssize_t n;
        // A signal may interrupt the read before any byte arrives; without the retry that would
        // look like the end of the file.
        do {
            n = ::read(fd, buffer, static_cast<size_t>(count));
        } while (n < 0 && errno == EINTR);
        return n > 0 ? static_cast<int32_t>(n) : 0;
    }

    int32_t Write(const void*, int32_t) override { return 0; }  // opened for reading

    bool Seek(int64_t offset, int32_t origin) override {
        int whence = origin == Current ? SEEK_CUR : origin == Begin ? SEEK_SET : SEEK_END;
        return ::lseek(fd, static_cast<off_t>(offset), whence) != static_cast<off_t>(-1);
    }

    int64_t Tell() override {
        // Moving by 0 from the current position reports the offset without changing it.
        off_t at = ::lseek(fd, 0, SEEK_CUR);
        return at < 0 ? 0 : static_cast<int64_t>(at);
    }

    int64_t GetSize() override {
        struct stat info {};
        if (::fstat(fd, &info) != 0)
            return 0;
        return static_cast<int64_t>(info.st_size);
    }

private:
    int fd;
    const std::atomic<bool>* abandon;
};

}  // namespace

CStream* CreateFileStream(const char* path, const std::atomic<bool>* abandon) {
    if (path == nullptr)
        return nullptr;
    // Non-blocking, or a FIFO's open would wait for a writer; a regular
    // file's reads are the same either way, but the flag is cleared anyway.
    int fd = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return nullptr;
    struct stat info {};
    // The check is made on the open descriptor, not the path, so it holds for the very file that
    // will be read. F_SETFL with 0 clears O_NONBLOCK and leaves close-on-exec alone.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::fcntl(fd, F_SETFL, 0) != 0) {
        ::close(fd);
        return nullptr;
    }
    // Until the object exists nothing else closes `fd`, so a failed allocation must return here
    // instead of throwing.
    CStream* stream = new (std::nothrow) CFileStream(fd, abandon);
    if (stream == nullptr)
        ::close(fd);
    return stream;
}

std::string NonRegularFileKind(const char* path, int* error) {
    struct stat info {};
    if (path == nullptr || ::stat(path, &info) != 0) {
        if (error != nullptr)
            *error = path == nullptr ? EINVAL : errno;
        return {};
    }
    if (error != nullptr)
        *error = 0;
    if (S_ISREG(info.st_mode))
        return {};
    if (S_ISDIR(info.st_mode))
        return "a directory";
    if (S_ISFIFO(info.st_mode))
        return "a named FIFO";
    if (S_ISCHR(info.st_mode))
        return "a character device";
    if (S_ISBLK(info.st_mode))
        return "a block device";
    if (S_ISSOCK(info.st_mode))
        return "a socket";
    return "not a regular file";
}

// With 10 bytes, position 8 and count 4, `left` is 2 and 2 bytes are copied.
int32_t CMemoryStream::Read(void* buffer, int32_t count) {
    if (buffer == nullptr || count <= 0 || position >= static_cast<int64_t>(bytes.size()))
        return 0;
    int64_t left = static_cast<int64_t>(bytes.size()) - position;
    int32_t n = static_cast<int32_t>(left < count ? left : count);
    std::memcpy(buffer, bytes.data() + position, static_cast<size_t>(n));
    position += n;
    return n;
}

// A target past the end is accepted and later reads give 0; a negative one leaves the position
// alone.
bool CMemoryStream::Seek(int64_t offset, int32_t origin) {
    int64_t base = origin == Current ? position : origin == Begin ? 0 : static_cast<int64_t>(bytes.size());
    int64_t target = base + offset;
    if (target < 0)
        return false;
    position = target;
    return true;
}

}  // namespace quon
