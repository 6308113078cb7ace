/*
 * Checks the CPU naming helpers: a classification code made from family and model and looked up
 * under a vendor string, and the texts for a clock value, a register value and a four-part
 * signature.
 */
#include "sysinfo/cpu_naming.h"

#include <gtest/gtest.h>

namespace kelvarro {
namespace {

TEST(CpuNaming, ClassificationTable) {
    struct Case {
        const char* vendor;
        uint32_t family;
        uint32_t model;
        const char* name;
    };
    // Vendor strings must match exactly, case included, so "genuineintel" and "" give "Unknown",
    // as does any code the table lacks. A Cyrix vendor is named whatever its family and model.
    const Case cases[] = {
        {"GenuineIntel", 4, 0, "Intel486DX/IntelDX2/IntelDX4/"},
        {"GenuineIntel", 4, 8, "Intel486DX/IntelDX2/IntelDX4/"},
        {"GenuineIntel", 5, 4, "Intel Pentium/Intel Pentium-MMX"},
        {"GenuineIntel", 6, 1, "Intel Pentium Pro"},
        {"GenuineIntel", 6, 5, "Intel Pentium Ⅱ"},
        {"GenuineIntel", 6, 6, "Intel Celeron"},
        {"GenuineIntel", 6, 11, "Intel Pentium Ⅲ/Intel Celeron"},
        {"GenuineIntel", 6, 9, "Unknown"},
        {"GenuineIntel", 15, 2, "Intel Pentium 4"},
        {"GenuineIntel", 15, 3, "Unknown"},
        {"GenuineIntel", 6, 85, "Unknown"},  // a server part no longer reads "Pentium II"
        {"AuthenticAMD", 5, 4, "Unknown"},
        {"AuthenticAMD", 5, 8, "AMD K6-2"},
        {"AuthenticAMD", 6, 0, "AMD K7"},
        {"AuthenticAMD", 6, 7, "AMD Athlon"},
        {"AuthenticAMD", 26, 17, "Unknown"},
        {"CyrixInstead", 99, 99, "Cyrix"},
        {"CentaurHauls", 6, 9, "VIA"},
        {"RiseRiseRise", 5, 0, "Rise mP6"},
        {"GenuineTMx86", 5, 4, "Transmeta Crusoe"},
        {"genuineintel", 6, 11, "Unknown"},
        {"", 6, 11, "Unknown"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.vendor << " " << c.family << "/" << c.model);
        EXPECT_EQ(modelName(QString::fromLatin1(c.vendor), classificationCode(c.family, c.model)),
                  QString::fromUtf8(c.name));
    }
    // Both checks fit a code made of family's decimal digits followed by model's: 15 and 2 give
    // 152, while 270 and 255 would give 270255, above int16_t's 32767, so no code is made.
    EXPECT_EQ(classificationCode(15, 2), int16_t{152});
    EXPECT_EQ(classificationCode(270, 255), std::nullopt) << "too long for 16 bits";
}

TEST(CpuNaming, ClockAndRegisterTexts) {
    // The value is divided by 1000 and rounded to two decimals, with no zero before the point:
    // 2394560 gives 2394.56, 500 gives .50, and 999 gives 0.999, which rounds to 1.00.
    EXPECT_EQ(formatClockMHz(2394560), "2394.56MHz");
    EXPECT_EQ(formatClockMHz(500000), "500.00MHz");
    EXPECT_EQ(formatClockMHz(500), ".50MHz");
    EXPECT_EQ(formatClockMHz(999), "1.00MHz");
    EXPECT_EQ(formatClockMHz(0), ".00MHz");
    // The register is shown as a signed 32-bit number: 0xBFEBFBFF is 3219913727, and 3219913727 −
    // 4294967296 = −1075053569. 1970169159 is below 2^31 and stays positive.
    EXPECT_EQ(registerText(0xBFEBFBFFu), "-1075053569");
    EXPECT_EQ(registerText(1970169159u), "1970169159");
    // The four fields are joined by "・".
    EXPECT_EQ(signatureText(0, 6, 8, 3), "0・6・8・3");
}

}  // namespace
}  // namespace kelvarro
