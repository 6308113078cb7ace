// The program binds the library by absolute path and each function by name.

#include <dlfcn.h>
#include <gtest/gtest.h>

TEST(Exports, EveryFunctionResolvesByName) {
    void* library = dlopen(KELVARRO_BIN_DIR "/libVexmur.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name :
         {"vexmur_init", "vexmur_setVexmurOption", "vexmur_free", "vexmur_open", "vexmur_close",
          "vexmur_play", "vexmur_pause", "vexmur_restart", "vexmur_seek", "vexmur_getState",
          "vexmur_getFileInfo"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
}
