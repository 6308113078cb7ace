#include "zant.h"

#include "lock_request.h"
#include "qt_writer_ui.h"
#include "stub_image.h"

#include "common/export_guard.h"

#include <QWidget>

namespace {
// Module-wide, as the library serves one request at a time.
ZantStopCallback g_stopCallback = nullptr;
void* g_stopUserData = nullptr;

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
