#include "ffmpeg/ffmpeg_binding.h"

#include <dlfcn.h>

#include <mutex>

#if defined(__SANITIZE_ADDRESS__)
#define KELVRA_LEAK_CHECKER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KELVRA_LEAK_CHECKER 1
#endif
#endif
#ifdef KELVRA_LEAK_CHECKER
#include <link.h>

#include <set>
#endif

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

// Debian names a shared library's package after its soname.
#define KELVRA_PACKAGE(lib, major) "lib" lib AV_STRINGIFY(major)
const char* const kPackages[kFFmpegLibraryCount] = {
    KELVRA_PACKAGE("avutil", LIBAVUTIL_VERSION_MAJOR),
    KELVRA_PACKAGE("swscale", LIBSWSCALE_VERSION_MAJOR),
    KELVRA_PACKAGE("avcodec", LIBAVCODEC_VERSION_MAJOR),
    KELVRA_PACKAGE("avformat", LIBAVFORMAT_VERSION_MAJOR),
};
#undef KELVRA_PACKAGE

std::string LoaderError() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "no reason given";
}

std::mutex& NamesLock() {
    // Never destroyed: exit handlers must not take a lock from under a thread.
    static std::mutex* lock = new std::mutex;
    return *lock;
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

// The first miss, for the message.
void NoteMiss(bool found, const std::vector<std::string>& names, int library, const char* name,
              std::string* miss) {
    if (!found && miss->empty())
        *miss = names[library] + " has no " + name + " (" + FFmpegLibraryPackage(library) +
                " of another FFmpeg build?)";
}

bool LookUpAll(const CFFmpegModule& module, const std::vector<std::string>& names, FFmpegEntryPoints* table,
               std::string* miss) {
    void* const* h = module.handles;
    // Any miss fails the binding.
    bool ok = true;
#define KELVRA_LOOK_UP(library, name)                               \
    do {                                                            \
        const bool found = LookUp(h[library], #name, &table->name); \
        NoteMiss(found, names, library, #name, miss);               \
        ok = found && ok;                                           \
    } while (false)
    KELVRA_LOOK_UP(kAvutil, av_frame_alloc);
    KELVRA_LOOK_UP(kAvutil, av_frame_free);
    KELVRA_LOOK_UP(kAvutil, av_frame_unref);
    KELVRA_LOOK_UP(kAvutil, av_frame_move_ref);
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
    KELVRA_LOOK_UP(kAvcodec, avcodec_flush_buffers);
    KELVRA_LOOK_UP(kAvformat, avformat_alloc_context);
    KELVRA_LOOK_UP(kAvformat, avformat_open_input);
    KELVRA_LOOK_UP(kAvformat, avformat_find_stream_info);
    KELVRA_LOOK_UP(kAvformat, av_read_frame);
    KELVRA_LOOK_UP(kAvformat, avformat_close_input);
    KELVRA_LOOK_UP(kAvformat, av_seek_frame);
#undef KELVRA_LOOK_UP
    return ok;
}

#ifdef KELVRA_LEAK_CHECKER
// Sanitizer builds only. FFmpeg pulls in over a hundred third-party libraries
// (glib, gnutls, libgomp, pixman, ...). Their load-time constructors keep
// allocations in their own globals, and many have thread-local storage; when
// they are unmapped along with FFmpeg, the leak checker can no longer see
// those globals and reports the allocations, and its scan of the unmapped
// thread-local blocks crashes. So a sanitizer build keeps those third-party
// libraries mapped. FFmpeg's own libraries, and every library that needs
// one of them, are still released, and what they leave behind is still
// reported.
struct LoadedObject {
    std::string path;
    std::string soname;  // the file name part of the path
    std::vector<std::string> needed;
};

int CollectObject(dl_phdr_info* info, size_t, void* data) {
    auto* objects = static_cast<std::vector<LoadedObject>*>(data);
    if (info->dlpi_name == nullptr || info->dlpi_name[0] == '\0')
        return 0;  // the program itself and the vDSO
    LoadedObject object;
    object.path = info->dlpi_name;
    object.soname = object.path.substr(object.path.rfind('/') + 1);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        if (info->dlpi_phdr[i].p_type != PT_DYNAMIC)
            continue;
        auto* dynamic = reinterpret_cast<const ElfW(Dyn)*>(info->dlpi_addr + info->dlpi_phdr[i].p_vaddr);
        const char* strings = nullptr;
        for (const ElfW(Dyn)* d = dynamic; d->d_tag != DT_NULL; ++d) {
            if (d->d_tag == DT_STRTAB) {
                // The loader relocates this entry in place unless the section is read-only.
                ElfW(Addr) at = d->d_un.d_ptr;
                strings = reinterpret_cast<const char*>(at < info->dlpi_addr ? info->dlpi_addr + at : at);
            }
        }
        for (const ElfW(Dyn)* d = dynamic; strings != nullptr && d->d_tag != DT_NULL; ++d)
            if (d->d_tag == DT_NEEDED)
                object.needed.emplace_back(strings + d->d_un.d_val);
    }
    objects->push_back(std::move(object));
    return 0;
}

std::vector<LoadedObject> LoadedObjects() {
    std::vector<LoadedObject> objects;
    ::dl_iterate_phdr(CollectObject, &objects);
    return objects;
}

std::set<std::string> LoadedPaths() {
    std::set<std::string> paths;
    for (const LoadedObject& object : LoadedObjects())
        paths.insert(object.path);
    return paths;
}

void PinThirdPartyLibraries(const std::set<std::string>& loadedBefore) {
    std::vector<LoadedObject> objects = LoadedObjects();
    std::set<std::string> released;
    for (const LoadedObject& object : objects)
        for (const char* own : {"libav", "libsw", "libpostproc"})
            if (object.soname.rfind(own, 0) == 0)
                released.insert(object.soname);
    // A library that needs a released one would keep it mapped.
    for (bool grew = true; grew;) {
        grew = false;
        for (const LoadedObject& object : objects)
            for (const std::string& name : object.needed)
                if (released.count(name) && released.insert(object.soname).second)
                    grew = true;
    }
    for (const LoadedObject& object : objects)
        if (!loadedBefore.count(object.path) && !released.count(object.soname))
            ::dlopen(object.path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
}
#endif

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

std::string FFmpegLibraryPackage(int library) {
    return library >= 0 && library < kFFmpegLibraryCount ? kPackages[library] : "";
}

std::unique_ptr<CFFmpegModule> BindLibrary(std::string* error) {
    std::string ignored;
    if (error == nullptr)
        error = &ignored;
    error->clear();
    std::vector<std::string> names = FFmpegLibraryNames();
    if (names.size() != kFFmpegLibraryCount)
        return nullptr;
#ifdef KELVRA_LEAK_CHECKER
    std::set<std::string> loadedBefore = LoadedPaths();
#endif
    auto module = std::make_unique<CFFmpegModule>();
    bool loaded = true;
    for (int i = 0; i < kFFmpegLibraryCount && loaded; ++i) {
        // RTLD_LOCAL: FFmpeg's symbols stay out of the global scope, so nothing
        // else in the process binds to them by accident.
        module->handles[i] = ::dlopen(names[i].c_str(), RTLD_NOW | RTLD_LOCAL);
        loaded = module->handles[i] != nullptr;
        if (!loaded)
            *error = "cannot load " + names[i] + ", which Debian's package " + kPackages[i] +
                     " brings: " + LoaderError();
    }
#ifdef KELVRA_LEAK_CHECKER
    PinThirdPartyLibraries(loadedBefore);
#endif
    if (!loaded)
        return nullptr;  // the destructor closes what was opened
    FFmpegEntryPoints table;
    if (!LookUpAll(*module, names, &table, error))
        return nullptr;
    module->entryPoints = table;
    return module;
}

}  // namespace quon
