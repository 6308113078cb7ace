#include "sdk_loader.h"

#include <dlfcn.h>
#include <filesystem>

namespace daskoro {

WmaudCreateWriterFn loadSdkCreateWriter() {
    static WmaudCreateWriterFn createWriter = nullptr;
    if (createWriter)
        return createWriter;
    // Our own folder, never the search path: the library beside us is the
    // one that was installed with us.
    Dl_info self{};
    if (!dladdr(reinterpret_cast<void*>(&loadSdkCreateWriter), &self) || !self.dli_fname)
        return nullptr;
    std::error_code error;
    const auto folder = std::filesystem::absolute(self.dli_fname, error).parent_path();
    if (error)
        return nullptr;
    const auto path = folder / "libwmaudsdk.so";
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!library)
        return nullptr;
    createWriter = reinterpret_cast<WmaudCreateWriterFn>(dlsym(library, "wmaud_createWriter"));
    if (!createWriter)
        dlclose(library);
    return createWriter;
}

}  // namespace daskoro
