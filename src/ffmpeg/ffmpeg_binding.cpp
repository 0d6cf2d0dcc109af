#include "ffmpeg/ffmpeg_binding.h"

#include <dlfcn.h>

#include <mutex>

#include "ffmpeg/ffmpeg_source.h"

namespace quon {
namespace {

// The sonames of the FFmpeg generation whose headers we were built with; an
// other major version has other struct layouts and must not be bound.
#define KELVRA_SONAME(lib, major) "lib" lib ".so." AV_STRINGIFY(major)
const char* const kBuiltInNames[kFFmpegLibraryCount] = {
    KELVRA_SONAME("avutil", LIBAVUTIL_VERSION_MAJOR),
    KELVRA_SONAME("swscale", LIBSWSCALE_VERSION_MAJOR),
    KELVRA_SONAME("avcodec", LIBAVCODEC_VERSION_MAJOR),
    KELVRA_SONAME("avformat", LIBAVFORMAT_VERSION_MAJOR),
};
#undef KELVRA_SONAME

std::mutex& NamesLock() {
    static std::mutex lock;
    return lock;
}

std::vector<std::string>& OverriddenNames() {
    static std::vector<std::string> names;
    return names;
}

template <typename Function>
bool LookUp(void* handle, const char* name, Function* address) {
    void* symbol = ::dlsym(handle, name);
    *address = reinterpret_cast<Function>(symbol);
    return symbol != nullptr;
}

bool LookUpAll(const CFFmpegModule& module, FFmpegEntryPoints* table) {
    void* const* h = module.handles;
    // Any miss fails the binding.
    bool ok = true;
#define KELVRA_LOOK_UP(library, name) ok = LookUp(h[library], #name, &table->name) && ok
    KELVRA_LOOK_UP(kAvutil, av_frame_alloc);
    KELVRA_LOOK_UP(kAvutil, av_frame_free);
    KELVRA_LOOK_UP(kAvutil, av_dict_set);
    KELVRA_LOOK_UP(kAvutil, av_dict_free);
    KELVRA_LOOK_UP(kAvutil, av_log_set_level);
    KELVRA_LOOK_UP(kSwscale, sws_isSupportedInput);
    KELVRA_LOOK_UP(kSwscale, sws_getCachedContext);
    KELVRA_LOOK_UP(kSwscale, sws_scale);
    KELVRA_LOOK_UP(kSwscale, sws_freeContext);
    KELVRA_LOOK_UP(kAvcodec, av_packet_alloc);
    KELVRA_LOOK_UP(kAvcodec, av_packet_free);
    KELVRA_LOOK_UP(kAvcodec, av_packet_unref);
    KELVRA_LOOK_UP(kAvcodec, avcodec_find_decoder);
    KELVRA_LOOK_UP(kAvcodec, avcodec_alloc_context3);
    KELVRA_LOOK_UP(kAvcodec, avcodec_parameters_to_context);
    KELVRA_LOOK_UP(kAvcodec, avcodec_open2);
    KELVRA_LOOK_UP(kAvcodec, avcodec_send_packet);
    KELVRA_LOOK_UP(kAvcodec, avcodec_receive_frame);
    KELVRA_LOOK_UP(kAvcodec, avcodec_free_context);
    KELVRA_LOOK_UP(kAvformat, avformat_open_input);
    KELVRA_LOOK_UP(kAvformat, avformat_find_stream_info);
    KELVRA_LOOK_UP(kAvformat, av_read_frame);
    KELVRA_LOOK_UP(kAvformat, avformat_close_input);
#undef KELVRA_LOOK_UP
    return ok;
}

}  // namespace

CFFmpegModule::~CFFmpegModule() {
    for (int i = kFFmpegLibraryCount - 1; i >= 0; --i) {
        if (handles[i] != nullptr)
            ::dlclose(handles[i]);
        handles[i] = nullptr;
    }
}

std::vector<std::string> FFmpegLibraryNames() {
    std::lock_guard<std::mutex> guard(NamesLock());
    if (!OverriddenNames().empty())
        return OverriddenNames();
    return std::vector<std::string>(kBuiltInNames, kBuiltInNames + kFFmpegLibraryCount);
}

void SetFFmpegLibraryNamesForTesting(const std::vector<std::string>& names) {
    std::lock_guard<std::mutex> guard(NamesLock());
    OverriddenNames() = names;
}

std::unique_ptr<CFFmpegModule> BindLibrary() {
    std::vector<std::string> names = FFmpegLibraryNames();
    if (names.size() != kFFmpegLibraryCount)
        return nullptr;
    auto module = std::make_unique<CFFmpegModule>();
    for (int i = 0; i < kFFmpegLibraryCount; ++i) {
        // RTLD_LOCAL: FFmpeg's symbols stay out of the global scope, so nothing
        // else in the process binds to them by accident.
        module->handles[i] = ::dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        if (module->handles[i] == nullptr)
            return nullptr;  // the destructor closes what was opened
    }
    FFmpegEntryPoints table;
    if (!LookUpAll(*module, &table))
        return nullptr;
    module->entryPoints = table;
    return module;
}

}  // namespace quon
