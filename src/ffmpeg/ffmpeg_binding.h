// Run-time binding of FFmpeg's shared libraries. The program never links
// them: each library is opened with dlopen under the major version that the
// build-time headers declare (so struct layouts match), and every function
// the source calls is looked up in its own library.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/frame.h>
#include <libavutil/log.h>
#include <libswscale/swscale.h>
}

#include <memory>
#include <string>
#include <vector>

namespace quon {

// Addresses of every FFmpeg function that the source calls; all are set in
// a bound module, so no null address is ever called.
struct FFmpegEntryPoints {
    // libavutil
    decltype(&::av_frame_alloc) av_frame_alloc = nullptr;
    decltype(&::av_frame_free) av_frame_free = nullptr;
    decltype(&::av_frame_unref) av_frame_unref = nullptr;
    decltype(&::av_frame_move_ref) av_frame_move_ref = nullptr;
    decltype(&::av_dict_set) av_dict_set = nullptr;
    decltype(&::av_dict_free) av_dict_free = nullptr;
    decltype(&::av_log_set_level) av_log_set_level = nullptr;
    // libswscale
    decltype(&::sws_isSupportedInput) sws_isSupportedInput = nullptr;
    decltype(&::sws_getCachedContext) sws_getCachedContext = nullptr;
    decltype(&::sws_scale) sws_scale = nullptr;
    decltype(&::sws_freeContext) sws_freeContext = nullptr;
    // libavcodec
    decltype(&::av_packet_alloc) av_packet_alloc = nullptr;
    decltype(&::av_packet_free) av_packet_free = nullptr;
    decltype(&::av_packet_unref) av_packet_unref = nullptr;
    decltype(&::avcodec_find_decoder) avcodec_find_decoder = nullptr;
    decltype(&::avcodec_alloc_context3) avcodec_alloc_context3 = nullptr;
    decltype(&::avcodec_parameters_to_context) avcodec_parameters_to_context = nullptr;
    decltype(&::avcodec_open2) avcodec_open2 = nullptr;
    decltype(&::avcodec_send_packet) avcodec_send_packet = nullptr;
    decltype(&::avcodec_receive_frame) avcodec_receive_frame = nullptr;
    decltype(&::avcodec_free_context) avcodec_free_context = nullptr;
    decltype(&::avcodec_flush_buffers) avcodec_flush_buffers = nullptr;
    // libavformat
    decltype(&::avformat_alloc_context) avformat_alloc_context = nullptr;
    decltype(&::avformat_open_input) avformat_open_input = nullptr;
    decltype(&::avformat_find_stream_info) avformat_find_stream_info = nullptr;
    decltype(&::av_read_frame) av_read_frame = nullptr;
    decltype(&::avformat_close_input) avformat_close_input = nullptr;
    decltype(&::av_seek_frame) av_seek_frame = nullptr;
};

// Index of each library in the list of names and handles, in load order
// (every library before those that depend on it).
enum FFmpegLibrary : int { kAvutil = 0, kSwscale = 1, kAvcodec = 2, kAvformat = 3, kFFmpegLibraryCount = 4 };

// One loaded set of the libraries with its entry points. Destroying it
// releases the libraries; everything made through them must be freed first.
class CFFmpegModule {
public:
    CFFmpegModule() = default;
    ~CFFmpegModule();
    CFFmpegModule(const CFFmpegModule&) = delete;
    CFFmpegModule& operator=(const CFFmpegModule&) = delete;

    FFmpegEntryPoints entryPoints;
    void* handles[kFFmpegLibraryCount] = {};
};

// Opens the libraries and looks up every entry point. Null, with nothing
// left loaded, when a library or an entry point is missing; `error` (may be
// null) then names the library, the Debian package that brings it and what
// the loader said.
std::unique_ptr<CFFmpegModule> BindLibrary(std::string* error = nullptr);

// The Debian package of each library, by FFmpegLibrary index ("libavformat59").
std::string FFmpegLibraryPackage(int library);

// The file names BindLibrary opens now (the built-in ones unless a test
// replaced them).
std::vector<std::string> FFmpegLibraryNames();

}  // namespace quon
