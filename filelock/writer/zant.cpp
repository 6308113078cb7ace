/*
 * Exports the library's C entry points. Locking and restoring each pick a windowed QtWriterUi when
 * one is available, and otherwise a headless UI that never replaces an existing output. Each run
 * gets the stop callback stored by ZantSetStopCallback as its stop check. Every call runs inside
 * common::guarded, so an exception comes back as a result code rather than crossing the C
 * boundary.
 */
#include "zant.h"

#include "lock_request.h"
#include "locked_file.h"
#include "qt_writer_ui.h"
#include "stub_image.h"
#include "unlock_request.h"

#include "common/export_guard.h"

#include <QWidget>

#include <cstring>
#include <string>

namespace {
// Module-wide, as the library serves one request at a time.
ZantStopCallback g_stopCallback = nullptr;
void* g_stopUserData = nullptr;

// Both globals are copied at call time, so a later ZantSetStopCallback does not change a run
// already started. With no callback it returns an empty function, which stopRequested reads as
// never stopping.
std::function<bool()> stopCheck() {
    ZantStopCallback callback = g_stopCallback;
    void* userData = g_stopUserData;
    if (callback == nullptr)
        return {};
    return [callback, userData] { return callback(userData) != 0; };
}
}  // namespace

extern "C" ZANT_EXPORT void ZantSetStopCallback(ZantStopCallback callback, void* userData) {
    g_stopCallback = callback;
    g_stopUserData = userData;
}

extern "C" ZANT_EXPORT int32_t Zant(void* owner, const char* source, const char* output,
                                    const char* password) {
    return common::guarded(
        [&]() -> int32_t {
            if (zant::QtWriterUi::available()) {
                zant::QtWriterUi ui(static_cast<QWidget*>(owner));
                ui.setStopCheck(stopCheck());
                return zant::lockFile(ui, source, output, password, zant::stubImage());
            }
            zant::HeadlessWriterUi ui;
            ui.setStopCheck(stopCheck());
            return zant::lockFile(ui, source, output, password, zant::stubImage());
        },
        [](const common::CaughtException& caught) -> int32_t {
            return caught.outOfMemory ? zant::kNoMemory : zant::kOutputFailed;
        });
}

extern "C" ZANT_EXPORT int32_t ZantUnlock(void* owner, const char* locked, const char* output,
                                          const char* password, uint32_t flags, char* restoredPath,
                                          uint32_t restoredPathSize) {
    // The buffer is cleared before anything else, so the caller sees an empty path on every
    // failure, including one turned into a code by the exception handler.
    if (restoredPath != nullptr && restoredPathSize > 0)
        restoredPath[0] = '\0';
    return common::guarded(
        [&]() -> int32_t {
            // A null buffer with a nonzero size cannot hold any path. A null buffer with size 0
            // means no path is wanted and no length limit applies.
            if (restoredPath == nullptr && restoredPathSize != 0)
                return zant::kPathBufferSmall;
            std::string target;
            int32_t result;
            if (zant::QtWriterUi::available()) {
                zant::QtWriterUi ui(static_cast<QWidget*>(owner), zant::QtWriterUi::Run::Restore);
                ui.setStopCheck(stopCheck());
                result =
                    zant::unlockFile(ui, locked, output, password, flags, restoredPathSize, target);
            } else {
                zant::HeadlessWriterUi ui;
                ui.setStopCheck(stopCheck());
                result =
                    zant::unlockFile(ui, locked, output, password, flags, restoredPathSize, target);
            }
            // The path is copied only when it fits with its NUL. With restoredPathSize 8, a 7-byte
            // target is copied; an 8-byte one leaves the buffer empty.
            if (restoredPath != nullptr && target.size() < restoredPathSize)
                std::memcpy(restoredPath, target.c_str(), target.size() + 1);
            return result;
        },
        [](const common::CaughtException& caught) -> int32_t {
            return caught.outOfMemory ? zant::kNoMemory : zant::kOutputFailed;
        });
}

extern "C" ZANT_EXPORT int32_t ZantIsLocked(const char* path) {
    // Any exception reads as not locked.
    return common::guarded([&]() -> int32_t { return zant::isLockedFile(path) ? 1 : 0; },
                           [](const common::CaughtException&) -> int32_t { return 0; });
}
