// FFmpeg pulls in more than a hundred third-party libraries (glib, gnutls,
// X11, libgomp, pixman, ...) whose load-time constructors allocate and keep
// the pointers in their own globals. When a source releases FFmpeg they are
// unmapped with it, and LeakSanitizer, no longer seeing those globals,
// reports their allocations as leaks. This test program therefore keeps the
// third-party libraries mapped for its whole run. FFmpeg's own libraries,
// and every library that needs one of them, stay unpinned: the tests still
// see them released, and whatever FFmpeg or our code fails to free is still
// reported.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <link.h>

#include <set>
#include <string>
#include <vector>

#include "ffmpeg/ffmpeg_binding.h"

namespace kelvra_test {
namespace {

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

class CPinThirdPartyLibraries : public ::testing::Environment {
public:
    void SetUp() override {
        std::set<std::string> before;
        for (const LoadedObject& object : LoadedObjects())
            before.insert(object.path);
        std::unique_ptr<quon::CFFmpegModule> module = quon::BindLibrary();
        if (!module)
            return;

        std::vector<LoadedObject> objects = LoadedObjects();
        std::set<std::string> unpinned;
        for (const LoadedObject& object : objects)
            for (const char* own : {"libav", "libsw", "libpostproc"})
                if (object.soname.rfind(own, 0) == 0)
                    unpinned.insert(object.soname);
        // Whatever needs an unpinned library would keep it mapped: leave it unpinned too.
        for (bool grew = true; grew;) {
            grew = false;
            for (const LoadedObject& object : objects)
                for (const std::string& name : object.needed)
                    if (unpinned.count(name) && unpinned.insert(object.soname).second)
                        grew = true;
        }
        for (const LoadedObject& object : objects)
            if (!before.count(object.path) && !unpinned.count(object.soname))
                ::dlopen(object.path.c_str(), RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
    }
};

[[maybe_unused]] ::testing::Environment* const kPin =
    ::testing::AddGlobalTestEnvironment(new CPinThirdPartyLibraries);

}  // namespace
}  // namespace kelvra_test
