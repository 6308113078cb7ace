// The C surface of libwmaudsdk.so: the writer object and its table.
#include "wmaudsdk.h"

#include "asf_writer.h"
#include "utf16.h"

#include <cstring>
#include <memory>

#include "common/export_guard.h"

namespace wmaud {
namespace {

// base comes first, so the WmaWriter* handed to C callers converts back to the object; impl owns
// the AsfWriter and is destroyed with it.
struct WriterObject {
    WmaWriter base;  // first, so a WmaWriter* is a WriterObject*
    std::unique_ptr<AsfWriter> impl;
};
static_assert(offsetof(WriterObject, base) == 0);

// No exception may cross the C boundary.
template <typename Call>
int32_t guarded(Call call) noexcept {
    // Turns exceptions caught by common::guarded into status codes: out of memory gives
    // WMAUD_E_NOMEM, any other gives WMAUD_E_ENCODER.
    return common::guarded(call, [](const common::CaughtException& caught) {
        return caught.outOfMemory ? WMAUD_E_NOMEM : WMAUD_E_ENCODER;
    });
}

// A null self gives null, which every operation reports as WMAUD_E_INVALIDARG.
AsfWriter* implOf(WmaWriter* self) {
    return self ? reinterpret_cast<WriterObject*>(self)->impl.get() : nullptr;
}

// Attribute name → libavformat's ASF metadata key.
struct TextAttribute {
    const char* name;
    const char* metadataKey;
};
// Names are compared in UTF-8 after conversion; "Description" is stored under the key "comment".
constexpr TextAttribute kTextAttributes[] = {
    {"Title", "title"},         {"Author", "author"}, {"Copyright", "copyright"},
    {"Description", "comment"}, {"Rating", "rating"},
};
// The unit limit passed to utf16ToUtf8 when converting an attribute name.
constexpr size_t kMaxNameUnits = 64;

// Deleting the object destroys the AsfWriter, whose destructor closes the file whether or not
// finish ran.
uint32_t opRelease(WmaWriter* self) {
    delete reinterpret_cast<WriterObject*>(self);
    return 0;
}

int32_t opSetAttribute(WmaWriter* self, const WmaudChar16* name, int32_t type, const void* value,
                       uint16_t valueBytes) {
    return guarded([&]() -> int32_t {
        AsfWriter* writer = implOf(self);
        if (!writer || !name || !value)
            return WMAUD_E_INVALIDARG;
        const auto nameUtf8 = utf16ToUtf8(name, kMaxNameUnits);
        if (!nameUtf8)
            return WMAUD_E_INVALIDARG;
        // Checked before the text table; any type or length other than a 4-byte DWORD gives
        // WMAUD_E_INVALIDARG.
        if (*nameUtf8 == "use_drm") {
            // Accepted for callers that ask for it; files are never protected.
            return type == WMAUD_TYPE_DWORD && valueBytes == 4 ? WMAUD_OK : WMAUD_E_INVALIDARG;
        }
        for (const TextAttribute& attribute : kTextAttributes) {
            if (*nameUtf8 != attribute.name)
                continue;
            if (type != WMAUD_TYPE_STRING)
                return WMAUD_E_UNSUPPORTED;
            // Needs at least one code unit and an even count, so valueBytes / 2 units cover the
            // value exactly.
            if (valueBytes < 2 || valueBytes % 2)
                return WMAUD_E_INVALIDARG;
            // The value may not be 2-byte aligned, so copy it out first.
            std::unique_ptr<WmaudChar16[]> units(new (std::nothrow) WmaudChar16[valueBytes / 2]);
            if (!units)
                return WMAUD_E_NOMEM;
            std::memcpy(units.get(), value, valueBytes);
            const auto text = utf16ToUtf8(units.get(), valueBytes / 2);
            if (!text)
                return WMAUD_E_INVALIDARG;
            // Writes through AsfWriter, so after the first writeSamples this returns
            // WMAUD_E_STATE.
            return writer->setMetadata(attribute.metadataKey, *text);
        }
        // A name that is neither use_drm nor in the table is refused.
        return WMAUD_E_UNSUPPORTED;
    });
}

int32_t opSetInputFormat(WmaWriter* self, const void* waveFormat) {
    return guarded([&]() -> int32_t {
        AsfWriter* writer = implOf(self);
        return writer ? writer->setInputFormat(static_cast<const uint8_t*>(waveFormat))
                      : WMAUD_E_INVALIDARG;
    });
}

int32_t opSetOutputFormat(WmaWriter* self, int32_t bitrateKbps, int32_t sampleRateHz,
                          int32_t channels, int32_t mode) {
    return guarded([&]() -> int32_t {
        AsfWriter* writer = implOf(self);
        return writer ? writer->setOutputFormat(bitrateKbps, sampleRateHz, channels, mode)
                      : WMAUD_E_INVALIDARG;
    });
}

// Fills the fourth slot so the later entries stay at the offsets the header asserts.
int32_t opReserved(WmaWriter*) {
    return WMAUD_E_UNSUPPORTED;
}

int32_t opWriteSamples(WmaWriter* self, const void* data, uint32_t byteCount) {
    return guarded([&]() -> int32_t {
        AsfWriter* writer = implOf(self);
        return writer ? writer->writeSamples(static_cast<const uint8_t*>(data), byteCount)
                      : WMAUD_E_INVALIDARG;
    });
}

int32_t opFinish(WmaWriter* self) {
    return guarded([&]() -> int32_t {
        AsfWriter* writer = implOf(self);
        return writer ? writer->finish() : WMAUD_E_INVALIDARG;
    });
}

// Positional initialisation: the order must match the fields of WmaWriterOps.
constexpr WmaWriterOps kOps = {
    opRelease,  opSetAttribute, opSetInputFormat, opSetOutputFormat,
    opReserved, opWriteSamples, opFinish,
};

}  // namespace
}  // namespace wmaud

// *writer is cleared before any work, so every failure after the null check leaves it null. The
// unique_ptr frees the object if AsfWriter::create fails, and ownership passes to the caller only
// on success, handed out as the base pointer.
extern "C" WMAUDSDK_EXPORT int32_t wmaud_createWriter(const char* pathUtf8, WmaWriter** writer) {
    using namespace wmaud;
    return guarded([&]() -> int32_t {
        if (!writer)
            return WMAUD_E_INVALIDARG;
        *writer = nullptr;
        std::unique_ptr<WriterObject> object(new (std::nothrow) WriterObject{{&kOps}, nullptr});
        if (!object)
            return WMAUD_E_NOMEM;
        if (const int32_t rc = AsfWriter::create(pathUtf8, object->impl); rc != WMAUD_OK)
            return rc;
        *writer = &object.release()->base;
        return WMAUD_OK;
    });
}
