/*
 * Turns CPUID family and model numbers into the report's text. classificationCode glues their
 * decimal digits into one small code, and modelName looks that code up in a per-vendor table of
 * inclusive ranges through nameInRanges. The remaining helpers format a clock, a register and a
 * signature. None of the functions keeps state, so they can be called in any order.
 */
#include "cpu_naming.h"

#include <QStringList>

namespace kelvarro {

std::optional<int16_t> classificationCode(uint32_t family, uint32_t model) {
    bool ok = false;
    // The digits are concatenated, not added: family 15 with model 2 gives "152", and family 5
    // with model 8 gives "58". Text that outgrows int fails toInt and leaves ok false.
    const int value = (QString::number(family) + QString::number(model)).toInt(&ok);
    // A code above 32767 is refused rather than truncated. For example, family 15 with model 9999
    // gives 159999, while family 6 with model 143 gives 6143, which fits.
    if (!ok || value > INT16_MAX) {
        return std::nullopt;
    }
    return static_cast<int16_t>(value);
}

namespace {

struct CodeRange {
    int low;
    int high;
    const char* name;
};

// Ranges are tried in list order and both ends are inclusive, so the first match wins. An empty
// code matches nothing and gives "Unknown".
QString nameInRanges(std::initializer_list<CodeRange> ranges, std::optional<int16_t> code) {
    if (code) {
        for (const auto& range : ranges) {
            if (*code >= range.low && *code <= range.high) {
                return QString::fromUtf8(range.name);
            }
        }
    }
    return QStringLiteral("Unknown");
}

}  // namespace

QString modelName(const QString& vendor, std::optional<int16_t> code) {
    if (vendor == QLatin1String("GenuineIntel")) {
        // Worked case: family 6 with model 11 gives code 611, and only the {611, 611} entry holds
        // it.
        return nameInRanges({{40, 48, "Intel486DX/IntelDX2/IntelDX4/"},
                             {51, 54, "Intel Pentium/Intel Pentium-MMX"},
                             {61, 61, "Intel Pentium Pro"},
                             {63, 63, "Intel Pentium Ⅱ"},
                             {65, 65, "Intel Pentium Ⅱ"},
                             {66, 66, "Intel Celeron"},
                             {67, 68, "Intel Pentium Ⅲ/Intel Celeron"},
                             {611, 611, "Intel Pentium Ⅲ/Intel Celeron"},
                             {150, 152, "Intel Pentium 4"}},
                            code);
    }
    if (vendor == QLatin1String("AuthenticAMD")) {
        return nameInRanges({{50, 53, "AMD K5"},
                             {56, 57, "AMD K6"},
                             {58, 58, "AMD K6-2"},
                             {59, 59, "AMD K6-III"},
                             {60, 60, "AMD K7"},
                             {61, 67, "AMD Athlon"}},
                            code);
    }
    // These vendors get a single name whatever the code.
    if (vendor == QLatin1String("CyrixInstead"))
        return QStringLiteral("Cyrix");
    if (vendor == QLatin1String("CentaurHauls"))
        return QStringLiteral("VIA");
    if (vendor == QLatin1String("RiseRiseRise"))
        return QStringLiteral("Rise mP6");
    if (vendor == QLatin1String("GenuineTMx86"))
        return QStringLiteral("Transmeta Crusoe");
    return QStringLiteral("Unknown");
}

QString formatClockMHz(int32_t kiloHertz) {
    QString text = QString::number(kiloHertz / 1000.0, 'f', 2);
    // The pattern forces no digit before the point.
    if (text.startsWith(QLatin1String("0."))) {
        text.remove(0, 1);
    } else if (text.startsWith(QLatin1String("-0."))) {
        // -500 kHz formats as "-0.50"; removing index 1 keeps the sign and leaves "-.50MHz".
        text.remove(1, 1);
    }
    return text + QStringLiteral("MHz");
}

QString registerText(uint32_t value) {
    return QString::number(static_cast<int32_t>(value));
}

QString signatureText(uint32_t type, uint32_t family, uint32_t model, uint32_t stepping) {
    return QStringList{QString::number(type), QString::number(family), QString::number(model),
                       QString::number(stepping)}
        .join(QStringLiteral("・"));
}

}  // namespace kelvarro
