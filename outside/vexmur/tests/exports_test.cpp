// The program binds the library by absolute path and each function by name.

#include "vexmur.h"

#include "common/export_guard.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <new>
#include <system_error>

TEST(Exports, EveryFunctionResolvesByName) {
    void* library = dlopen(KELVARRO_BIN_DIR "/libVexmur.so", RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    for (const char* name : {"vexmur_init", "vexmur_setVexmurOption", "vexmur_free", "vexmur_open",
                             "vexmur_close", "vexmur_play", "vexmur_pause", "vexmur_restart",
                             "vexmur_seek", "vexmur_getState", "vexmur_getFileInfo"})
        EXPECT_NE(dlsym(library, name), nullptr) << name;
    dlclose(library);
}

// What the exports wrap their bodies in: whatever is thrown inside becomes
// the failure value instead of ending the caller's process.
TEST(Exports, GuardTurnsAnyExceptionIntoTheFailureValue) {
    EXPECT_EQ(common::guardedOr(VEXMUR_E_SYSTEM, [] { return int32_t{VEXMUR_OK}; }), VEXMUR_OK);
    EXPECT_EQ(common::guardedOr(VEXMUR_E_SYSTEM, []() -> int32_t { throw std::bad_alloc(); }),
              VEXMUR_E_SYSTEM);
    EXPECT_EQ(common::guardedOr(VEXMUR_E_SYSTEM,
                                []() -> int32_t {
                                    throw std::system_error(std::make_error_code(
                                        std::errc::resource_unavailable_try_again));
                                }),
              VEXMUR_E_SYSTEM);
    EXPECT_EQ(common::guardedOr(0, []() -> int32_t { throw 7; }), 0);
    static_assert(noexcept(common::guardedOr(0, [] { return int32_t{1}; })));
}
