/*
 * Prints one JSON object about the processor to standard output: vendor, model name, signature,
 * family, model, stepping, MMX flag, serial number and clock in MHz. It reads these through the
 * probe library and fails with exit code 2 when CPUID is unsupported. When the naming helpers
 * return "Unknown", the trimmed brand string is used instead.
 */
#include "forms.h"
#include "json_text.h"

#include "libs/cpu_probe.h"
#include "sysinfo/cpu_naming.h"

#include <brennix/display_signature.h>

#include <cstdio>
#include <cstring>

namespace kelvarro::cli {

namespace {

// The size of every text buffer the probe fills.
constexpr int32_t kTextBufferSize = 64;
// Passed to GetCPUClockHi as the measuring time, in milliseconds.
constexpr int32_t kClockMeasureMs = 2000;
// Bit 23 of the feature flags, reported as "mmx".
constexpr uint32_t kMmxFlag = 1u << 23;

// Stops at the first NUL or at the buffer size, so a buffer filled to the end without a terminator
// is read only within its bounds.
std::string bufferText(const char* buffer) {
    return std::string(buffer, strnlen(buffer, kTextBufferSize));
}

}  // namespace

int runInfo(FormContext& context) {
    Reporter& reporter = context.reporter;
    BrennixLibrary probe(context.binder);
    if (probe.CpuIDsupport() == 0) {
        reporter.error(QStringLiteral("info"), reporter.text(Msg::NoCpuid));
        return 2;
    }
    // The same readings and naming as the system-information page.
    char buffer[kTextBufferSize] = {};
    std::string vendor;
    if (probe.VenderID(buffer, kTextBufferSize) > 0) {
        vendor = bufferText(buffer);
    }
    CpuSignature signature{};
    probe.GetSignature(&signature);
    CpuidRegisters leaf1{};
    probe.CPUIDExecute(1, &leaf1);
    const uint32_t family = brennix::displayFamily(leaf1.Eax);
    const uint32_t model = brennix::displayModel(leaf1.Eax);
    QString name = modelName(QString::fromStdString(vendor), classificationCode(family, model));
    if (name == QLatin1String("Unknown")) {
        char brand[kTextBufferSize] = {};
        probe.BrandString(brand, kTextBufferSize);
        const QString trimmed = QString::fromStdString(bufferText(brand)).trimmed();
        if (!trimmed.isEmpty()) {
            name = trimmed;
        }
    }
    // The buffer is reused for the serial number, so the vendor text is cleared first.
    std::memset(buffer, 0, sizeof buffer);
    const bool hasSerial = probe.SerialNumber(buffer, kTextBufferSize) != 0;
    reporter.progress(QStringLiteral("clock..."));
    // The progress text stays on the line while the clock is measured.
    const int32_t kiloHertz = probe.GetCPUClockHi(kClockMeasureMs);
    reporter.clearProgress();

    JsonObject json;
    json.addString("vendor", vendor);
    json.addString("name", name.toStdString());
    json.addString(
        "signature",
        signatureText(signature.ProcessorType, family, model, signature.Stepping).toStdString());
    json.addNumber("family", family);
    json.addNumber("model", model);
    json.addNumber("stepping", signature.Stepping);
    json.addBool("mmx", (signature.FeatureFlags & kMmxFlag) != 0);
    if (hasSerial) {
        json.addString("serial", bufferText(buffer));
    } else {
        json.addNull("serial");
    }
    if (kiloHertz > 0) {
        // Converts kHz to MHz with two decimals, e.g. 733333 gives 733.33; a reading of 0 or less
        // gives null.
        json.addRaw("clock_mhz", QByteArray::number(kiloHertz / 1000.0, 'f', 2));
    } else {
        json.addNull("clock_mhz");
    }
    const QByteArray text = json.text() + '\n';
    std::fwrite(text.constData(), 1, static_cast<size_t>(text.size()), stdout);
    std::fflush(stdout);
    return reporter.exitCode();
}

}  // namespace kelvarro::cli
