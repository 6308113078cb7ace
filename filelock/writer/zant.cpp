#include "zant.h"

#include "lock_request.h"
#include "qt_writer_ui.h"
#include "stub_image.h"

#include "common/export_guard.h"

#include <QWidget>

extern "C" ZANT_EXPORT int32_t Zant(void* owner, const char* source, const char* output,
                                    const char* password) {
    return common::guarded(
        [&]() -> int32_t {
            if (zant::QtWriterUi::available()) {
                zant::QtWriterUi ui(static_cast<QWidget*>(owner));
                return zant::lockFile(ui, source, output, password, zant::stubImage());
            }
            zant::HeadlessWriterUi ui;
            return zant::lockFile(ui, source, output, password, zant::stubImage());
        },
        [](const common::CaughtException& caught) -> int32_t {
            return caught.outOfMemory ? zant::kNoMemory : zant::kOutputFailed;
        });
}
