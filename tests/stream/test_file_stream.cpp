/*
 * Pins down how streams open, read, seek and report their size, first for files on disk and then
 * for a buffer in memory. Each file test makes its own input in the fixture folder, opens it
 * through CreateFileStream and compares return values and positions with fixed numbers. A path
 * that can't be opened as a regular file must give null, and NonRegularFileKind then tells what
 * stands there. Steps within a test build on each other, because one stream carries its position
 * from call to call.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <vector>

#include "stream/stream.h"
#include "support/fixtures.h"

namespace quon {
namespace {

// The process id keeps test processes that run in parallel from sharing a file; within one
// process, only `name` tells the files apart.
std::string TempPath(const std::string& name) {
    return kelvra_test::FixtureDir() + "/stream-" + std::to_string(::getpid()) + "-" + name;
}

TEST(FileStream, MissingUnreadableOrNonRegularPathsGiveNull) {
    EXPECT_EQ(CreateFileStream(nullptr), nullptr);
    EXPECT_EQ(CreateFileStream("/nonexistent/kelvra/file"), nullptr);
    EXPECT_EQ(CreateFileStream(kelvra_test::FixtureDir().c_str()), nullptr);  // a directory
    if (::geteuid() != 0) {                                                   // root reads everything
        std::string locked = TempPath("locked");
        kelvra_test::WriteFileBytes(locked, {1, 2, 3});
        ::chmod(locked.c_str(), 0);
        EXPECT_EQ(CreateFileStream(locked.c_str()), nullptr);
        ::unlink(locked.c_str());
    }
}

// Blocking inputs. A FIFO without a writer would hold a blocking open for
// ever: it is refused at once, as a device is, and named for what it is.
TEST(FileStream, FifoAndDevicesAreRefusedAtOnceAndNamed) {
    // A FIFO left under this name would make mkfifo fail with EEXIST, so it is removed first.
    const std::string fifo = TempPath("fifo");
    ::unlink(fifo.c_str());
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    struct {
        std::string path;
        const char* kind;
    } const cases[] = {
        {fifo, "a named FIFO"},
        {"/dev/zero", "a character device"},
        {kelvra_test::FixtureDir(), "a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path);
        // The open runs on its own thread so that a blocked one shows up as a timeout. A future
        // from std::async also waits in its destructor, so a stuck open has to be released before
        // the test can leave this scope.
        auto opened = std::async(std::launch::async, [&] { return CreateFileStream(c.path.c_str()); });
        if (opened.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            // Let the open go on, so that the test ends: a writer end opened non-blocking.
            const int writer = ::open(c.path.c_str(), O_WRONLY | O_NONBLOCK);
            // The writer stays open until the blocked open has returned. If no writer could be
            // opened, the descriptor is negative and there is nothing to close.
            opened.wait();
            if (writer >= 0)
                ::close(writer);
            ADD_FAILURE() << "the open waits";
        }
        std::unique_ptr<CStream> stream(opened.get());
        EXPECT_EQ(stream, nullptr);
        // Starts at -1, so the 0 expected below proves that the call stored a result.
        int error = -1;
        EXPECT_EQ(NonRegularFileKind(c.path.c_str(), &error), c.kind);
        EXPECT_EQ(error, 0);
    }
    // An empty kind has two meanings, told apart by `error`: ENOENT for a missing path, 0 for a
    // regular file.
    int error = 0;
    EXPECT_EQ(NonRegularFileKind("/nonexistent/kelvra/file", &error), "");
    EXPECT_EQ(error, ENOENT);
    const std::string regular = TempPath("regular");
    kelvra_test::WriteFileBytes(regular, {1});
    EXPECT_EQ(NonRegularFileKind(regular.c_str(), &error), "");
    EXPECT_EQ(error, 0);
    ::unlink(regular.c_str());
    ::unlink(fifo.c_str());
}

// Once abandoned, a stream reads as ended: a long scan through it stops.
TEST(FileStream, AbandonedStreamReadsNothingMore) {
    const std::string path = TempPath("abandoned");
    kelvra_test::WriteFileBytes(path, std::vector<uint8_t>(100, 7));
    // Declared before the stream, which is given its address, so that the flag is destroyed after
    // it.
    std::atomic<bool> abandon{false};
    std::unique_ptr<CStream> stream(CreateFileStream(path.c_str(), &abandon));
    ASSERT_NE(stream, nullptr);
    uint8_t buffer[10];
    EXPECT_EQ(stream->Read(buffer, 10), 10);
    abandon = true;
    // Ninety bytes are still unread, so the 0 comes from the flag and not from the end of the
    // file.
    EXPECT_EQ(stream->Read(buffer, 10), 0);
    EXPECT_EQ(stream->GetSize(), 100);
    ::unlink(path.c_str());
}

TEST(FileStream, EmptyFileOpensAndReadsNothing) {
    std::string path = TempPath("empty");
    kelvra_test::WriteFileBytes(path, {});
    std::unique_ptr<CStream> stream(CreateFileStream(path.c_str()));
    ASSERT_NE(stream, nullptr);
    uint8_t byte;
    EXPECT_EQ(stream->Read(&byte, 1), 0);
    EXPECT_EQ(stream->GetSize(), 0);
    EXPECT_EQ(stream->Tell(), 0);
    ::unlink(path.c_str());
}

TEST(FileStream, SeekOriginsAndReads) {
    std::string path = TempPath("ten");
    kelvra_test::WriteFileBytes(path, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9});
    std::unique_ptr<CStream> stream(CreateFileStream(path.c_str()));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->Write("x", 1), 0);  // opened for reading

    struct Case {
        int64_t offset;
        int32_t origin;
        int64_t expected;  // position afterwards
    };
    // The cases run in order on one stream of 10 bytes: Current counts from where the previous
    // case stopped (3 + 2 = 5, later 9 - 6 = 3) and End from 10 (10 - 1 = 9). Reordering them
    // changes the expected positions.
    const Case cases[] = {
        {3, Begin, 3}, {2, Current, 5}, {-1, End, 9}, {-6, Current, 3},
        {-2, End, 8},  {0, Begin, 0},   {-5, 7, 5},  // any other origin counts as End
        {5, End, 15},                                // past the end is allowed; reads then return 0
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "Seek(" << c.offset << ", " << c.origin << ")");
        EXPECT_TRUE(stream->Seek(c.offset, c.origin));
        EXPECT_EQ(stream->Tell(), c.expected);
    }
    uint8_t buffer[16];
    // The last case left the position at 15, five bytes past the end.
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 0);
    ASSERT_TRUE(stream->Seek(4, Begin));
    EXPECT_EQ(stream->Read(buffer, 3), 3);
    EXPECT_EQ(buffer[0], 4);
    EXPECT_EQ(buffer[2], 6);
    EXPECT_EQ(stream->Tell(), 7);
    EXPECT_EQ(stream->Read(buffer, sizeof buffer), 3);  // fewer than asked at the end
    EXPECT_FALSE(stream->Seek(-100, Begin));            // before the start fails
    ::unlink(path.c_str());
}

TEST(FileStream, FileLargerThanFourGibibytesHasItsTrueSizeAndSeeksPastIt) {
    std::string path = TempPath("sparse");
    int fd = ::open(path.c_str(), O_CREAT | O_TRUNC | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    // Cut to 32 bits this size would be 1 GiB + 3, so a narrowed size or offset fails the checks
    // below.
    const int64_t size = (int64_t{5} << 30) + 3;  // 5 GiB + 3, sparse
    ASSERT_EQ(::ftruncate(fd, size), 0);
    const uint8_t marker[3] = {0xAB, 0xCD, 0xEF};
    // Only these three bytes are written, at exactly 5 GiB; the rest is a hole that reads as
    // zeros.
    ASSERT_EQ(::pwrite(fd, marker, 3, size - 3), 3);
    ::close(fd);

    std::unique_ptr<CStream> stream(CreateFileStream(path.c_str()));
    ASSERT_NE(stream, nullptr);
    EXPECT_EQ(stream->GetSize(), size);
    ASSERT_TRUE(stream->Seek(-3, End));
    EXPECT_EQ(stream->Tell(), size - 3);
    uint8_t read[3] = {};
    EXPECT_EQ(stream->Read(read, 3), 3);
    EXPECT_EQ(read[1], 0xCD);
    // An offset narrowed to 32 bits would land on 17.
    ASSERT_TRUE(stream->Seek((int64_t{4} << 30) + 17, Begin));
    EXPECT_EQ(stream->Tell(), (int64_t{4} << 30) + 17);
    ::unlink(path.c_str());
}

TEST(MemoryStream, FollowsTheSameContract) {
    CMemoryStream stream(std::vector<uint8_t>{1, 2, 3, 4});
    uint8_t buffer[8];
    EXPECT_EQ(stream.Read(buffer, 3), 3);
    EXPECT_EQ(stream.Tell(), 3);
    // One byte is left after the first three: the read returns that one, and the next returns 0.
    EXPECT_EQ(stream.Read(buffer, 8), 1);
    EXPECT_EQ(stream.Read(buffer, 8), 0);
    EXPECT_TRUE(stream.Seek(-1, End));
    EXPECT_EQ(stream.Tell(), 3);
    EXPECT_TRUE(stream.Seek(-2, Current));
    EXPECT_EQ(stream.Tell(), 1);
    EXPECT_FALSE(stream.Seek(-2, Begin));
    EXPECT_EQ(stream.GetSize(), 4);
}

}  // namespace
}  // namespace quon
