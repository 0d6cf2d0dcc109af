/*
 * Benches several files by running each in a child process of its own, several at a time, and
 * merges the outcomes into one status and optional JSON and JUnit reports. RunManyBench() expands
 * the arguments into a list of runs, checks the output names, then loops: it starts children,
 * reads their pipes, enforces the time limit and judges those that ended. Each child sends
 * progress and its JSON result over a third pipe beside stdout and stderr. The list of runs is the
 * shared state, and it must not grow once the arguments are expanded, because indexes and pointers
 * into it are in use from then on.
 */
#include "app/bench/bench_many.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>
#include <thread>

#include "app/bench/bench_output.h"
#include "app/bench/bench_progress.h"
#include "app/bench/bench_run.h"

namespace quon {

namespace {

using Clock = std::chrono::steady_clock;
using nlohmann::json;

// What a file's run came to.
enum FileResult : int { kFilePassed = 0, kFileFailed, kFileError, kFileTimedOut };

// One file from argument to verdict. It moves from waiting to started to done, and a file refused
// beforehand passes through the same states without ever getting a process.
struct CFileRun {
    std::string path;
    int index = 0;  // from 1
    std::string y4m, jsonOut, diff;
    // First the size found by stat(), later replaced by the size the child reports when that is
    // above 0. It weighs the file in the overall progress.
    int64_t size = 0;
    std::string refusal;  // known before running: the file is not run
    // Its process.
    pid_t pid = -1;
    // -1 marks a closed pipe. The run is over when all three are -1.
    int fds[3] = {-1, -1, -1};  // stdout, stderr, report
    // out and err hold the child's text until its turn to be printed; report holds only what has
    // not yet been taken as complete lines.
    std::string out, err, report;
    Clock::time_point start;
    Clock::time_point stopAt;  // a timed-out process is killed when it has not ended by then
    // Also set for a refused file, so pid has to be tested as well before the process is touched.
    bool started = false;
    bool done = false;
    bool timedOut = false;
    // The raw value from waitpid(), to be read through the WIF macros and not as an exit status.
    int waitStatus = 0;
    double wallSeconds = 0;
    // From its report.
    uint64_t frames = 0;
    int64_t bytes = 0;
    json result;  // its JSON object, or null
    // Its verdict.
    FileResult verdict = kFilePassed;
    // An exit status in the bench's own terms. It is assigned by the verdict when the child timed
    // out or died from a signal, so it can differ from what the process returned.
    int status = 0;
    // If this is set before the run is judged, the process could not be started, and finish() then
    // skips Judge().
    std::string reason;
};

// Lower case with the dot, as IsPlayableName() compares them. The list filters only what is found
// inside directories; a file named as an argument is run whatever its extension.
const char* const kPlayableExtensions[] = {
    // MPEG-1 and Ogg, and containers the FFmpeg source opens.
    ".mpg", ".mpeg", ".m1v", ".mpv", ".m2v",  ".dat", ".ogv", ".ogg", ".ogx", ".mkv", ".webm", ".mp4",
    ".m4v", ".mov",  ".avi", ".ts",  ".m2ts", ".mts", ".flv", ".wmv", ".asf", ".3gp", ".vob",  ".y4m",
};

bool IsPlayableName(const std::filesystem::path& path) {
    std::string ext = path.extension().string();
    // The cast to unsigned char matters because tolower() is undefined for negative values, which
    // bytes of non-ASCII names can be. "A.MPG" matches as ".mpg".
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return std::find_if(std::begin(kPlayableExtensions), std::end(kPlayableExtensions),
                        [&](const char* e) { return ext == e; }) != std::end(kPlayableExtensions);
}

// Order 0 < 4 < 3 < 1; anything else ranks with 1.
int Rank(int status) {
    switch (status) {
        case kBenchDecoded:
            return 0;
        case kBenchBelowPsnr:
            return 1;
        case kBenchStreamError:
            return 2;
        default:
            return 3;
    }
}

std::string Seconds(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", seconds);
    return text;
}

// Takes a value as BenchJson() writes it, where null stands for infinity.
std::string Decibels(const json& value) {
    if (!value.is_number())
        return "inf";  // equal planes
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value.get<double>());
    return text;
}

// Drops the directory and the last extension only: "/v/a.b.mpg" gives "a.b".
std::string FileStem(const std::string& file) {
    return std::filesystem::path(file).stem().string();
}

// The verdict of a file from its process's status and report.
void Judge(CFileRun* run, double timeout) {
    const json& r = run->result;
    // The timeout is tested first because such a child was sent SIGTERM and perhaps SIGKILL. Its
    // signal or exit status would otherwise be reported as the cause.
    if (run->timedOut) {
        run->verdict = kFileTimedOut;
        run->status = kBenchStreamError;
        char text[64];
        std::snprintf(text, sizeof text, "did not end within %g s", timeout);
        run->reason = text;
        return;
    }
    if (WIFSIGNALED(run->waitStatus)) {
        const int signal = WTERMSIG(run->waitStatus);
        run->verdict = kFileError;
        run->status = kBenchRefused;
        run->reason = "ended by signal " + std::to_string(signal) + " (" + strsignal(signal) + ")";
        return;
    }
    run->status = WIFEXITED(run->waitStatus) ? WEXITSTATUS(run->waitStatus) : kBenchRefused;
    // BenchJson() writes "error" in every object, as null or a string, so the type test is enough
    // here. "compare" is present only after a comparison and needs contains() below, since reading
    // an absent key of a const object is not allowed.
    const std::string error = r.is_object() && r["error"].is_string() ? r["error"].get<std::string>() : "";
    switch (run->status) {
        case kBenchDecoded:
            run->verdict = kFilePassed;
            return;
        case kBenchBelowPsnr: {
            run->verdict = kFileFailed;
            run->reason = error;
            // The two branches have different value categories, so this makes a copy, and the
            // reference keeps that copy alive to the end of the block.
            const json& c = r.is_object() && r.contains("compare") ? r["compare"] : json();
            if (c.is_object() && c["first_below"].is_number()) {
                const int64_t frame = c["first_below"].get<int64_t>();
                const json& frames = c["per_frame"];
                char text[96];
                // With first_below 12, a threshold of 40 and a psnr_y of 38.5 the reason reads
                // "frame 12 below 40 dB (38.50)". If three frames are below, ", 3 frames in all"
                // follows. The index is checked against the array first, and "?" stands in when it
                // is out of range.
                std::snprintf(
                    text, sizeof text, "frame %lld below %g dB (%s)", static_cast<long long>(frame),
                    c["threshold"].get<double>(),
                    frame < int64_t(frames.size()) ? Decibels(frames[size_t(frame)]["psnr_y"]).c_str() : "?");
                run->reason = text;
                const uint64_t below = c["below"].get<uint64_t>();
                if (below > 1)
                    run->reason += ", " + std::to_string(below) + " frames in all";
            }
            return;
        }
        case kBenchStreamError:
            run->verdict = kFileFailed;
            run->reason = "stream error: " + (r.is_object() && r["stream_error"].is_string()
                                                  ? r["stream_error"].get<std::string>()
                                                  : error);
            return;
        default:
            run->verdict = kFileError;
            // The child's own error is preferred to the bare status number. Status 127 with no
            // report is what the child branch of Spawn() leaves when execv() fails, so that case
            // gets its own wording.
            run->reason = !error.empty() ? error : "exit status " + std::to_string(run->status);
            if (!r.is_object() && run->status == 127)
                run->reason = "cannot run kelvra-bench";
            return;
    }
}

const char* VerdictName(FileResult verdict) {
    switch (verdict) {
        case kFilePassed:
            return "pass";
        case kFileFailed:
            return "fail";
        case kFileTimedOut:
            return "timeout";
        default:
            return "error";
    }
}

std::string FileLine(const CFileRun& run) {
    std::string line = "file=" + run.path;
    const json& r = run.result;
    // A source of "none" means the result has no picture figures worth printing, so the line goes
    // straight to the verdict and the reason.
    if (r.is_object() && r["source"] != "none") {
        line += " source=" + r["source"].get<std::string>() +
                " size=" + std::to_string(r["width"].get<int>()) + "x" +
                std::to_string(r["height"].get<int>()) +
                " frames=" + std::to_string(r["frames"].get<uint64_t>()) +
                " seconds=" + Seconds(r["seconds"].get<double>());
        if (r.contains("compare"))
            line += " mean_y=" + Decibels(r["compare"]["mean_y"]) +
                    " worst_y=" + Decibels(r["compare"]["worst_y"]);
    }
    line += std::string(" result=") + VerdictName(run.verdict);
    if (!run.reason.empty())
        line += " reason=" + run.reason;
    return line;
}

// files counts finished runs only, so passed, failed and errors add up to it; runs that never
// finished are in notRun. Five files stopped after two passes and one timeout give files 3, passed
// 2, failed 1, notRun 2.
struct CTally {
    int files = 0;
    int passed = 0;
    int failed = 0;  // below the threshold, a stream error or a timeout
    int errors = 0;
    int notRun = 0;
    double seconds = 0;
};

CTally Count(const std::vector<CFileRun>& runs, double seconds) {
    CTally t;
    t.seconds = seconds;
    for (const CFileRun& run : runs) {
        if (!run.done) {
            ++t.notRun;
            continue;
        }
        ++t.files;
        t.passed += run.verdict == kFilePassed ? 1 : 0;
        t.failed += run.verdict == kFileFailed || run.verdict == kFileTimedOut ? 1 : 0;
        t.errors += run.verdict == kFileError ? 1 : 0;
    }
    return t;
}

std::string ManyJson(const std::vector<CFileRun>& runs, const CTally& t, int status) {
    json files = json::array();
    for (const CFileRun& run : runs) {
        if (!run.done)
            continue;
        // The child's own object is the base, so its figures carry over unchanged. Without one,
        // only the name and the status are known. The assignments that follow overwrite the
        // child's file and exit_status with the values held here, which matters for a timeout.
        json entry =
            run.result.is_object() ? run.result : json{{"file", run.path}, {"exit_status", run.status}};
        entry["file"] = run.path;
        entry["index"] = run.index;
        entry["result"] = VerdictName(run.verdict);
        entry["reason"] = run.reason.empty() ? json(nullptr) : json(run.reason);
        entry["exit_status"] = run.status;
        entry["wall_seconds"] = run.wallSeconds;
        files.push_back(entry);
    }
    json root;
    root["files"] = files;
    root["summary"] = {{"files", t.files},     {"passed", t.passed},  {"failed", t.failed},
                       {"errors", t.errors},   {"not_run", t.notRun}, {"seconds", t.seconds},
                       {"exit_status", status}};
    // As in BenchJson(), bytes that are not UTF-8 are replaced, because dump() would otherwise
    // throw on such a file name.
    return root.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
}

std::string Timestamp() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &local);
    return text;
}

// A timeout is a "failure" element here and is counted in failed by Count(), so the totals in the
// testsuite tag agree with the elements below it. Change the two together.
std::string ManyJunit(const std::vector<CFileRun>& runs, const CTally& t) {
    char host[256] = {};
    // One byte is held back and the array starts zeroed, so the name stays terminated even if
    // gethostname() cuts it off.
    if (::gethostname(host, sizeof host - 1) != 0 || host[0] == '\0')
        std::strcpy(host, "localhost");
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    xml += "<testsuite name=\"kelvra-bench\" timestamp=\"" + Timestamp() + "\" hostname=\"" + XmlText(host) +
           "\" tests=\"" + std::to_string(t.files) + "\" failures=\"" + std::to_string(t.failed) +
           "\" errors=\"" + std::to_string(t.errors) + "\" time=\"" + Seconds(t.seconds) + "\">\n";
    xml += "  <properties/>\n";
    for (const CFileRun& run : runs) {
        if (!run.done)
            continue;
        xml += "  <testcase name=\"" + XmlText(run.path) + "\" classname=\"kelvra-bench\" time=\"" +
               Seconds(run.wallSeconds) + "\"";
        if (run.verdict == kFilePassed) {
            xml += "/>\n";
            continue;
        }
        const char* element = run.verdict == kFileError ? "error" : "failure";
        const char* type = run.verdict == kFileTimedOut      ? "timeout"
                           : run.verdict == kFileError       ? "cannot-decode"
                           : run.status == kBenchStreamError ? "stream-error"
                                                             : "below-threshold";
        // The reason can hold file names and messages from the child, so it is escaped once here
        // for use both in the attribute and as the element's text.
        const std::string reason = XmlText(run.reason);
        xml += ">\n    <" + std::string(element) + " message=\"" + reason + "\" type=\"" + type + "\">" +
               reason + "</" + element + ">\n  </testcase>\n";
    }
    xml += "  <system-out/>\n  <system-err/>\n</testsuite>\n";
    return xml;
}

// Writes a report; false with the reason on stderr.
bool WriteReportFile(const std::string& path, const std::string& text, const CBenchInputs& inputs) {
    CBenchOutput file;
    CBenchOutput* to = &file;
    std::string error;
    // "-" sends the report to standard output. A null `to` marks a file that did not open, whose
    // reason is already in `error`.
    if (path == "-") {
        file.UseStream(stdout, "standard output");
    } else if (!file.Open(path, inputs, &error)) {
        to = nullptr;
    }
    if (to != nullptr) {
        to->Write(text.data(), text.size());
        if (!to->Close())
            error = to->Reason();
    }
    if (!error.empty())
        std::fprintf(stderr, "kelvra-bench: %s\n", error.c_str());
    return error.empty();
}

void CloseFd(int* fd) {
    if (*fd >= 0)
        ::close(*fd);
    *fd = -1;
}

// Starts `run` in a process of its own; false when it cannot (the reason set).
bool Spawn(CFileRun* run, const std::vector<std::string>& args, const std::string& program) {
    int pipes[3][2];
    int made = 0;
    for (; made < 3; ++made) {
        // Close-on-exec keeps the original pipe ends out of the program that is started. The
        // copies made by dup2() do not carry the flag, so 1, 2 and 3 stay open there.
        if (::pipe2(pipes[made], O_CLOEXEC) != 0)
            break;
    }
    if (made < 3) {
        run->reason = std::string("cannot run it: ") + std::strerror(errno);
        for (int i = 0; i < made; ++i) {
            ::close(pipes[i][0]);
            ::close(pipes[i][1]);
        }
        return false;
    }
    // The argument strings and the pointer array are built before fork(), because allocating
    // memory in the child is not async-signal-safe. argv must not change after the pointers are
    // taken.
    std::vector<std::string> argv = {"kelvra-bench", "--report-fd=3"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char*> pointers;
    for (std::string& arg : argv)
        pointers.push_back(arg.data());
    pointers.push_back(nullptr);
    // Taken before fork() so that the child can tell whether its parent is still there. If the
    // parent ended before prctl() took effect, no death signal would come, and the changed parent
    // id is the only sign.
    const pid_t parent = ::getpid();
    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only async-signal-safe calls from here on.
        ::prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (::getppid() != parent)
            ::_exit(127);
        for (int i = 0; i < 3; ++i)
            ::dup2(pipes[i][1], i == 2 ? 3 : i + 1);  // stdout, stderr, the report
        const int devNull = ::open("/dev/null", O_RDONLY);
        if (devNull >= 0)
            ::dup2(devNull, 0);
        ::execv(program.c_str(), pointers.data());
        ::_exit(127);
    }
    // The parent has to drop its write ends: while it held one, read() would never report the end
    // of the child's output and the run would never finish.
    for (int i = 0; i < 3; ++i)
        ::close(pipes[i][1]);
    if (pid < 0) {
        run->reason = std::string("cannot run it: ") + std::strerror(errno);
        for (int i = 0; i < 3; ++i)
            ::close(pipes[i][0]);
        return false;
    }
    run->pid = pid;
    std::string* buffers[3] = {&run->out, &run->err, &run->report};
    (void)buffers;
    for (int i = 0; i < 3; ++i)
        run->fds[i] = pipes[i][0];
    return true;
}

// Takes the complete lines of the report: progress, and the JSON at the end.
void ReadReportLines(CFileRun* run) {
    // A read can stop in the middle of a line, so only text up to a newline is used. From "P 10
    // 4096 8192\nP 1" the first line is taken, giving 10 frames and 4096 of 8192 bytes, and "P 1"
    // stays for the next call.
    size_t start = 0;
    for (;;) {
        const size_t end = run->report.find('\n', start);
        if (end == std::string::npos)
            break;
        const std::string line = run->report.substr(start, end - start);
        start = end + 1;
        if (line.rfind("P ", 0) == 0) {
            unsigned long long frames = 0;
            long long bytes = 0, size = 0;
            if (std::sscanf(line.c_str() + 2, "%llu %lld %lld", &frames, &bytes, &size) == 3) {
                run->frames = frames;
                run->bytes = bytes;
                if (size > 0)
                    run->size = size;
            }
        } else if (line.rfind("J ", 0) == 0) {
            // Parsing without exceptions gives a discarded value for bad text. It is turned into
            // null, so the is_object() tests elsewhere treat it like a missing report.
            run->result = json::parse(line.substr(2), nullptr, false);
            if (run->result.is_discarded())
                run->result = json();
        }
    }
    run->report.erase(0, start);
}

// Keeps one line on stderr that is rewritten in place. Clear() has to be called before other text
// goes to the terminal, or that text would land on the progress line.
class CManyProgress {
public:
    explicit CManyProgress(bool shown) : shown(shown) {}

    void Draw(const std::vector<CFileRun>& runs, int jobs, Clock::time_point start) {
        if (!shown)
            return;
        const Clock::time_point now = Clock::now();
        // At most ten redraws a second. After Clear() the next call draws at once, since drawn is
        // false again.
        if (drawn && now - last < std::chrono::milliseconds(100))
            return;
        last = now;
        const double seconds = std::chrono::duration<double>(now - start).count();
        int done = 0, running = 0;
        int64_t total = 0, read = 0;
        uint64_t frames = 0, allFrames = 0;
        const CFileRun* current = nullptr;
        for (const CFileRun& run : runs) {
            total += run.size;
            if (run.done) {
                ++done;
                // A finished file counts with its whole size even if it ended early, so the
                // fraction can reach 1. With one file of 100 bytes done and another at 150 of 300,
                // it is 250 / 400 = 0.625.
                read += run.size;
                allFrames += run.frames;
            } else if (run.started) {
                ++running;
                // The cap keeps the fraction from passing 1 when a child reports more bytes than
                // the file's known size.
                read += std::min(run.bytes, run.size);
                frames += run.frames;
                allFrames += run.frames;
                if (current == nullptr)
                    current = &run;
            }
        }
        // Between two files of a run one at a time the line stays as it was.
        if (jobs == 1 && current == nullptr)
            return;
        std::string label;
        double perSecond = 0;
        if (jobs == 1) {
            label = "file " + std::to_string(current->index) + " of " + std::to_string(runs.size()) + " " +
                    current->path;
            // For one file at a time the speed is that of the current file alone; with several
            // jobs it is all frames so far over the whole elapsed time.
            const double its = std::chrono::duration<double>(now - current->start).count();
            perSecond = its > 0 ? double(current->frames) / its : 0;
        } else {
            label = std::to_string(done) + " of " + std::to_string(runs.size()) + " files done, " +
                    std::to_string(running) + " running";
            perSecond = seconds > 0 ? double(allFrames) / seconds : 0;
        }
        const std::string line = FormatProgressLine(label, frames, perSecond, seconds,
                                                    total > 0 ? double(read) / double(total) : -1);
        // The escape sequence erases to the end of the line, which removes what is left of a
        // longer earlier line.
        std::fprintf(stderr, "\r%s\033[K", line.c_str());
        std::fflush(stderr);
        drawn = true;
    }

    void Clear() {
        if (drawn) {
            std::fputs("\r\033[K", stderr);
            std::fflush(stderr);
        }
        drawn = false;
    }

private:
    bool shown;
    bool drawn = false;
    Clock::time_point last;
};

}  // namespace

bool IsOutputPattern(const std::string& path) {
    return path.find("%n") != std::string::npos || path.find("%i") != std::string::npos;
}

// Replaces %n by the file's stem, %i by its number and %% by a percent sign. "out/%n-%i.y4m" for
// "/v/a.mpg" as file 3 gives "out/a-3.y4m". A % before another character, or at the end, is copied
// as it is.
std::string ExpandOutputPattern(const std::string& pattern, const std::string& file, int index) {
    std::string out;
    for (size_t i = 0; i < pattern.size(); ++i) {
        if (pattern[i] == '%' && i + 1 < pattern.size()) {
            const char c = pattern[i + 1];
            if (c == 'n' || c == 'i' || c == '%') {
                out += c == 'n' ? FileStem(file) : c == 'i' ? std::to_string(index) : "%";
                ++i;
                continue;
            }
        }
        out += pattern[i];
    }
    return out;
}

std::vector<std::string> PlayableFilesUnder(const std::string& directory) {
    namespace fs = std::filesystem;
    std::vector<std::string> files;
    std::error_code error;
    fs::recursive_directory_iterator it(directory, fs::directory_options::skip_permission_denied, error);
    // An error from opening or advancing the iterator ends the walk, and the files found until
    // then are kept.
    for (; !error && it != fs::recursive_directory_iterator(); it.increment(error)) {
        std::error_code kind;
        if (it->is_regular_file(kind) && IsPlayableName(it->path()))
            files.push_back(it->path().string());
    }
    // Directory order is unspecified. Sorting makes the file numbers, and with them the %i names,
    // the same from run to run.
    std::sort(files.begin(), files.end());
    return files;
}

std::string XmlText(const std::string& text) {
    std::string out;
    for (size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            // XML 1.0 allows no control characters below 0x20 other than tab, newline and carriage
            // return, not even escaped, so the others become '?'.
            if (c < 0x20 && c != '\t' && c != '\n' && c != '\r')
                out += '?';
            else if (c == '&')
                out += "&amp;";
            else if (c == '<')
                out += "&lt;";
            else if (c == '>')
                out += "&gt;";
            else if (c == '"')
                out += "&quot;";
            else
                out += char(c);
            ++i;
            continue;
        }
        // A well-formed UTF-8 sequence is kept; anything else is one '?' a byte.
        const int length = c >= 0xF0 && c < 0xF5 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
        // The length test comes first so that the loop never reads past the end. The bytes C3 A9
        // are copied together, while C3 followed by 'a' gives "?a", because only the bad byte is
        // skipped.
        bool valid = length != 0 && i + size_t(length) <= text.size();
        for (int k = 1; valid && k < length; ++k)
            valid = (static_cast<unsigned char>(text[i + size_t(k)]) & 0xC0) == 0x80;
        if (valid) {
            out.append(text, i, size_t(length));
            i += size_t(length);
        } else {
            out += '?';
            ++i;
        }
    }
    return out;
}

// Returns the exit status for the whole run. Usage errors in the output names return before a
// process is started; after that a problem with one file becomes that file's verdict and the
// others go on.
int RunManyBench(const CBenchOptions& options, const std::string& program) {
    std::vector<CFileRun> runs;
    for (const std::string& arg : options.files) {
        struct stat info {};
        CFileRun run;
        run.path = arg;
        if (::stat(arg.c_str(), &info) != 0) {
            run.refusal = "cannot open " + arg + ": " + std::strerror(errno);
        } else if (S_ISDIR(info.st_mode)) {
            if (!options.recursive) {
                run.refusal = arg + ": a directory (--recursive takes the files in it)";
            } else {
                // A directory is replaced by the files found in it. An empty one stays in the list
                // as a refused run, so it shows up as an error instead of vanishing.
                const std::vector<std::string> files = PlayableFilesUnder(arg);
                if (files.empty())
                    run.refusal = arg + ": no file in it that a source could play";
                for (const std::string& file : files) {
                    CFileRun found;
                    found.path = file;
                    runs.push_back(found);
                }
                if (!files.empty())
                    continue;
            }
        }
        runs.push_back(run);
    }
    CBenchInputs inputs;
    // All inputs are gathered before the first output name is checked, since the output of one
    // file could be the path of a later one.
    for (CFileRun& run : runs) {
        run.index = int(&run - runs.data()) + 1;
        inputs.Add(run.path);
        struct stat info {};
        if (run.refusal.empty() && ::stat(run.path.c_str(), &info) == 0)
            run.size = int64_t(info.st_size);
    }
    if (options.compare == kCompareY4m)
        inputs.Add(options.compareY4m);

    // Every output name is checked before anything runs.
    const bool several = runs.size() > 1;
    const bool jsonPerFile = IsOutputPattern(options.jsonPath);
    std::map<std::string, std::string> named;  // output, whose
    auto claim = [&](const std::string& option, const std::string& path, BenchOutputKind kind,
                     const std::string& whose) -> std::string {
        std::error_code error;
        // The canonical form makes different spellings of one path, such as "out/a.y4m" and
        // "out/../out/a.y4m", collide in the map. When it cannot be computed the path is used as
        // given.
        const std::string key = std::filesystem::weakly_canonical(path, error).string();
        const auto [at, fresh] = named.emplace(error ? path : key, whose);
        if (!fresh)
            return option + "=" + path + ": both " + at->second + " and " + whose + " would write it";
        return CheckOutputPath(option, path, kind, inputs);
    };
    std::string refusal;
    if (several && options.y4m && !IsOutputPattern(options.y4mPath))
        refusal = "--y4m with several files needs a pattern (%n, %i), as --y4m=out/%n.y4m";
    else if (several && !options.diffPath.empty() && !IsOutputPattern(options.diffPath))
        refusal = "--diff with several files needs a pattern (%n, %i), as --diff=out/%n.png";
    for (CFileRun& run : runs) {
        if (!refusal.empty())
            break;
        if (options.y4m)
            run.y4m = ExpandOutputPattern(options.y4mPath, run.path, run.index);
        if (!options.diffPath.empty())
            run.diff = ExpandOutputPattern(options.diffPath, run.path, run.index);
        if (jsonPerFile)
            run.jsonOut = ExpandOutputPattern(options.jsonPath, run.path, run.index);
        // The entries refer to the strings of the run, so the names have to be expanded before
        // this table is built.
        const struct {
            const char* option;
            const std::string& path;
            BenchOutputKind kind;
        } outputs[] = {{"--y4m", run.y4m, kY4mOutput},
                       {"--diff", run.diff, kPngOutput},
                       {"--json", run.jsonOut, kJsonOutput}};
        for (const auto& o : outputs) {
            if (!o.path.empty() && o.path != "-" && refusal.empty())
                refusal = claim(o.option, o.path, o.kind, run.path);
        }
    }
    if (refusal.empty() && !jsonPerFile && !options.jsonPath.empty() && options.jsonPath != "-")
        refusal = claim("--json", options.jsonPath, kJsonOutput, "the run's report");
    if (refusal.empty() && !options.junitPath.empty())
        refusal = claim("--junit", options.junitPath, kXmlOutput, "the run's report");
    if (!refusal.empty()) {
        std::fprintf(stderr, "kelvra-bench: %s\n", refusal.c_str());
        return kBenchUsageError;
    }

    // hardware_concurrency() may return 0. At least one job is needed, because the main loop ends
    // as soon as nothing is running after its start step.
    const int jobs = options.jobs > 0 ? options.jobs : int(std::max(1u, std::thread::hardware_concurrency()));
    CManyProgress progress(!options.quiet && ::isatty(2));
    const Clock::time_point start = Clock::now();
    size_t next = 0;     // the next file to start
    size_t printed = 0;  // the files whose lines are out
    int running = 0;
    bool stopStarting = false;
    bool interrupted = false;
    // Every run that was started ends here exactly once. A refusal or a reason set by Spawn()
    // means there was no process to judge, so the verdict is an error with kBenchRefused.
    auto finish = [&](CFileRun* run) {
        run->done = true;
        run->wallSeconds = std::chrono::duration<double>(Clock::now() - run->start).count();
        if (run->refusal.empty() && run->reason.empty())
            Judge(run, options.timeout);
        else {
            run->verdict = kFileError;
            run->status = kBenchRefused;
            if (run->reason.empty())
                run->reason = run->refusal;
        }
        if (options.failFast && run->verdict != kFilePassed)
            stopStarting = true;
    };
    // Prints in list order, not in order of completion: if file 3 ends while file 2 still runs,
    // its text is held back. Files are also started in list order, so nothing finished stays
    // unprinted once the running ones are done.
    auto printDone = [&] {
        while (printed < runs.size() && runs[printed].done) {
            CFileRun& run = runs[printed++];
            progress.Clear();
            // The flushes between the two streams keep a file's output, its messages and its
            // result line in order when both go to the same terminal.
            std::fflush(stderr);
            std::fwrite(run.out.data(), 1, run.out.size(), stdout);
            std::fflush(stdout);
            std::fwrite(run.err.data(), 1, run.err.size(), stderr);
            std::fprintf(stderr, "kelvra-bench: %s\n", FileLine(run).c_str());
            std::fflush(stderr);
            run.out.clear();
            run.out.shrink_to_fit();
        }
    };
    for (;;) {
        if (BenchInterruptSignal() != 0 && !interrupted) {
            interrupted = true;
            stopStarting = true;
            // Each process ends as if stopped by hand and says so.
            for (CFileRun& run : runs) {
                if (run.started && !run.done)
                    ::kill(run.pid, SIGTERM);
            }
        }
        while (!stopStarting && running < jobs && next < runs.size()) {
            CFileRun& run = runs[next++];
            // Set before the refusal test because finish() computes the wall time from it for
            // refused files too.
            run.start = Clock::now();
            run.started = true;
            if (!run.refusal.empty() ||
                !Spawn(&run, SingleFileArgs(options, run.path, run.y4m, run.jsonOut, run.diff), program)) {
                finish(&run);
                continue;
            }
            ++running;
        }
        printDone();
        // Reached with nothing running only when the list is used up or starting was stopped, so
        // this is the normal end of the loop.
        if (running == 0)
            break;
        // Both lists are rebuilt on each round and run in parallel: whose[p] tells which run and
        // which of its pipes polls[p] belongs to.
        std::vector<pollfd> polls;
        std::vector<std::pair<CFileRun*, int>> whose;
        for (CFileRun& run : runs) {
            if (!run.started || run.done || run.pid < 0)
                continue;
            for (int i = 0; i < 3; ++i) {
                if (run.fds[i] >= 0) {
                    polls.push_back({run.fds[i], POLLIN, 0});
                    whose.emplace_back(&run, i);
                }
            }
        }
        // The 50 ms limit bounds how long a silent child can delay the checks for an interrupt,
        // the time limit and the progress line. A signal cutting the wait short is no error.
        if (::poll(polls.data(), polls.size(), 50) < 0 && errno != EINTR)
            break;
        char buffer[65536];
        for (size_t p = 0; p < polls.size(); ++p) {
            if (polls[p].revents == 0)
                continue;
            CFileRun* run = whose[p].first;
            const int i = whose[p].second;
            // One read for each ready pipe in a round, so a child with much output does not hold
            // up the others. poll() has reported the pipe, so this does not wait.
            const ssize_t n = ::read(run->fds[i], buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // 0 means all write ends are closed. Setting the descriptor to -1 drops the pipe from
            // the next poll and counts towards the end of the run.
            if (n <= 0) {
                CloseFd(&run->fds[i]);
                continue;
            }
            std::string* into[3] = {&run->out, &run->err, &run->report};
            into[i]->append(buffer, size_t(n));
            if (i == 2)
                ReadReportLines(run);
        }
        const Clock::time_point now = Clock::now();
        for (CFileRun& run : runs) {
            if (!run.started || run.done || run.pid < 0)
                continue;
            if (options.timeout > 0 && !run.timedOut &&
                now - run.start > std::chrono::duration<double>(options.timeout)) {
                // Set for good: the verdict is a timeout even if the child then ends normally. It
                // has two seconds to do so before SIGKILL.
                run.timedOut = true;
                ::kill(run.pid, SIGTERM);
                run.stopAt = now + std::chrono::seconds(2);
            }
            // One that does not end after SIGTERM, or a second one, is killed.
            if ((run.timedOut || interrupted) && run.stopAt != Clock::time_point() && now > run.stopAt)
                ::kill(run.pid, SIGKILL);
            // A default time point means no deadline yet. After an interrupt each child gets one
            // here, unless a timeout has already given it an earlier one, which stays.
            if (interrupted && run.stopAt == Clock::time_point())
                run.stopAt = now + std::chrono::seconds(2);
            if (run.fds[0] < 0 && run.fds[1] < 0 && run.fds[2] < 0) {
                // All three pipes are at their end, so the child is collected here. Its status
                // must be in waitStatus before finish() calls Judge().
                while (::waitpid(run.pid, &run.waitStatus, 0) < 0 && errno == EINTR) {
                }
                --running;
                finish(&run);
            }
        }
        printDone();
        progress.Draw(runs, jobs, start);
    }
    progress.Clear();
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    const CTally tally = Count(runs, seconds);
    int status = kBenchDecoded;
    // The worst status by Rank() wins, not the largest number. Ranks of 3 are folded into
    // kBenchRefused, so a child's 127 does not become the status of the whole run.
    for (const CFileRun& run : runs) {
        if (run.done && Rank(run.status) > Rank(status))
            status = Rank(run.status) == 3 ? kBenchRefused : run.status;
    }
    // The shell convention: SIGINT, which is 2, gives 130. It replaces the status worked out from
    // the files.
    if (interrupted)
        status = 128 + BenchInterruptSignal();
    std::fprintf(stderr, "kelvra-bench: files=%d passed=%d failed=%d errors=%d%s seconds=%.3f\n", tally.files,
                 tally.passed, tally.failed, tally.errors,
                 tally.notRun != 0 ? (" not_run=" + std::to_string(tally.notRun)).c_str() : "",
                 tally.seconds);
    bool written = true;
    if (!options.jsonPath.empty() && !jsonPerFile)
        written = WriteReportFile(options.jsonPath, ManyJson(runs, tally, status), inputs) && written;
    // The call stands before && so that this report is written even when the JSON report failed.
    if (!options.junitPath.empty())
        written = WriteReportFile(options.junitPath, ManyJunit(runs, tally), inputs) && written;
    // A failed report replaces the files' status, but not that of an interrupt, which is above
    // 128.
    if (!written && status < 128)
        status = kBenchWriteError;
    return status;
}

}  // namespace quon
