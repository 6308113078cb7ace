#include "zant.h"

#include "lock_request.h"
#include "qt_writer_ui.h"
#include "stub_image.h"

#include <QWidget>

#include <new>

extern "C" ZANT_EXPORT int32_t Zant(void *owner, const char *source, const char *output,
                                    const char *password)
{
    // Nothing may unwind into the C caller.
    try {
        if (zant::QtWriterUi::available()) {
            zant::QtWriterUi ui(static_cast<QWidget *>(owner));
            return zant::lockFile(ui, source, output, password, zant::stubImage());
        }
        zant::HeadlessWriterUi ui;
        return zant::lockFile(ui, source, output, password, zant::stubImage());
    } catch (const std::bad_alloc &) {
        return zant::kNoMemory;
    } catch (...) {
        return zant::kOutputFailed;
    }
}
