/*
 * Tests the pure decoders of cpuid_decode on raw register values: vendor text from leaf 0,
 * signature fields from leaf 1, serial number formatting and the joining of brand blocks. Each bit
 * layout and each rule on NUL bytes is checked without a processor.
 */
#include "brennix/cpuid_decode.h"

#include <gtest/gtest.h>

namespace {

using namespace brennix;

// "GenuineIntel" as leaf 0 reports it: EBX "Genu", EDX "ineI", ECX "ntel".
constexpr uint32_t kIntelEbx = 0x756E6547;
constexpr uint32_t kIntelEdx = 0x49656E69;
constexpr uint32_t kIntelEcx = 0x6C65746E;

// Packs 16 characters into Eax, Ebx, Ecx and Edx, little-endian, with the first character in the
// low byte of Eax. The size of 17 counts the literal's NUL. The cast through uint8_t stops sign
// extension of bytes of 0x80 and above.
CpuidRegisters block(const char (&text)[17]) {
    auto word = [&](int i) {
        return uint32_t(uint8_t(text[i])) | uint32_t(uint8_t(text[i + 1])) << 8 |
               uint32_t(uint8_t(text[i + 2])) << 16 | uint32_t(uint8_t(text[i + 3])) << 24;
    };
    return {word(0), word(4), word(8), word(12)};
}

TEST(VendorText, ReadsEbxEdxEcxLittleEndianUpToNul) {
    EXPECT_EQ(vendorText(kIntelEbx, kIntelEdx, kIntelEcx), "GenuineIntel");
    EXPECT_EQ(vendorText(0x68747541, 0x69746E65, 0x444D4163), "AuthenticAMD");
    // A NUL in EDX ends the text at that point, and ECX is dropped as well.
    EXPECT_EQ(vendorText(kIntelEbx, 0x00006E69, kIntelEcx), "Genuin");
    EXPECT_EQ(vendorText(0, 0, 0), "");
}

TEST(SignatureFromLeaf1, ShiftsEachBitGroupDown) {
    struct Case {
        uint32_t eax, ebx, edx;
        CpuSignature expected;
    };
    const Case cases[] = {
        // Pentium III: type 0, family 6, model 8, stepping 3.
        {0x00000683, 0x00000002, 0x0383FBFF, {3, 8, 6, 0, 2, 0x0383FBFF}},
        // Every field at its widest; the extended family and model bits and
        // EAX bits 14-15 must not leak into the base fields.
        {0xFFFFFFFF, 0xFFFFFFFF, 0xFFFFFFFF, {15, 15, 15, 3, 15, 0xFFFFFFFF}},
        // Family 15 with extended family 11 (family 26): base fields only.
        {0x00B40F12, 0x00000000, 0x00000010, {2, 1, 15, 0, 0, 0x10}},
        // Overdrive processor type 2.
        {0x00002543, 0x000000F7, 0, {3, 4, 5, 2, 7, 0}},
    };
    // From these cases: stepping is EAX bits 0-3, model bits 4-7, family bits 8-11 and type bits
    // 12-13. BrandIndexLow is the low 4 bits of EBX, and EDX is copied whole. For example, 0x683
    // gives stepping 3, model 8 and family 6.
    for (const Case& c : cases) {
        const CpuSignature s = signatureFromLeaf1(c.eax, c.ebx, c.edx);
        // Labels each failure with the case's EAX in hex.
        SCOPED_TRACE(testing::Message() << std::hex << "eax=" << c.eax);
        EXPECT_EQ(s.Stepping, c.expected.Stepping);
        EXPECT_EQ(s.Model, c.expected.Model);
        EXPECT_EQ(s.Family, c.expected.Family);
        EXPECT_EQ(s.ProcessorType, c.expected.ProcessorType);
        EXPECT_EQ(s.BrandIndexLow, c.expected.BrandIndexLow);
        EXPECT_EQ(s.FeatureFlags, c.expected.FeatureFlags);
    }
}

// The six groups are the high and low halves of signature, EDX and ECX, in that order, each as
// four upper-case hex digits. Any zero word gives an empty string.
TEST(SerialText, FormatsSixUpperCaseGroupsOrNothingWhenAWordIsZero) {
    struct Case {
        uint32_t signature, edx, ecx;
        const char* expected;
    };
    const Case cases[] = {
        {0x00000686, 0x0000ABCD, 0x12340000, "0000-0686-0000-ABCD-1234-0000"},
        {0xFFFFFFFF, 0xDEADBEEF, 0x0000000F, "FFFF-FFFF-DEAD-BEEF-0000-000F"},
        {0, 0x0000ABCD, 0x12340000, ""},
        {0x00000686, 0, 0x12340000, ""},
        {0x00000686, 0x0000ABCD, 0, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(serialText(c.signature, c.edx, c.ecx), c.expected);
    }
}

// Each 16-byte block contributes its bytes up to its own first NUL, so text after a NUL in one
// block is skipped while the next block still counts.
TEST(BrandText, JoinsEachBlockUpToItsFirstNul) {
    struct Case {
        const char* name;
        CpuidRegisters blocks[3];
        const char* expected;
    };
    const Case cases[] = {
        {"full blocks",
         {block("Intel(R) Core(TM"), block(") i7-8700 CPU @ "), block("3.20GHz\0\0\0\0\0\0\0\0\0")},
         "Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz"},
        {"leading spaces stay",
         {block("       Intel(R) "), block("Pentium(R) 4 CPU"), block(" 2.40GHz\0\0\0\0\0\0\0\0")},
         "       Intel(R) Pentium(R) 4 CPU 2.40GHz"},
        {"inner NUL ends its block only",
         {block("AMD\0Hidden text!"), block("Ryzen\0\0\0\0\0\0\0\0\0\0\0"),
          block(" 9\0tail\0\0\0\0\0\0\0\0\0")},
         "AMDRyzen 9"},
        {"all zero", {}, ""},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(brandText(c.blocks), c.expected) << c.name;
    }
}

}  // namespace
