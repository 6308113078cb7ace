/*
 * Tests the buffer-writing CPUID queries against FakeCpu tables: vendorId, serialNumber,
 * brandString, getSignature and cpuidExecute. They check return values, truncation to the buffer
 * size with a NUL, refusal of null or non-positive sizes without touching memory, and leaves read
 * only when a feature bit or the highest extended leaf allows. MarkedBuffer's '#' fill shows
 * exactly which bytes a call wrote.
 */
#include "brennix/cpuid_queries.h"

#include "brennix/cpuid_decode.h"
#include "fake_cpu.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

namespace {

using namespace brennix;

// Bit 18 of leaf-1 EDX, which these cases set or clear to turn the serial leaf on or off.
constexpr uint32_t kSerialFeature = 1u << 18;

// The fields run Eax, Ebx, Ecx, Edx, so the vendor words sit in Ebx, Ecx and Edx. Eax 0x0D is what
// vendorId returns.
const CpuidRegisters kIntelLeaf0{0x0000000D, 0x756E6547, 0x6C65746E, 0x49656E69};

// A buffer prefilled with a marker, to see exactly which bytes a call wrote.
struct MarkedBuffer {
    std::array<char, 64> bytes;
    MarkedBuffer() { bytes.fill('#'); }
    bool untouched() const {
        for (char c : bytes) {
            if (c != '#') {
                return false;
            }
        }
        return true;
    }
};

TEST(VendorId, WritesTheTextForEveryBufferSizeAndReturnsLeaf0Eax) {
    const FakeCpu cpu({{0, kIntelLeaf0}});
    struct Case {
        int32_t size;
        const char* expected;
    };
    // The size counts the NUL: 13 holds all 12 characters, 12 drops the last one, and 1 writes
    // only the NUL. The return value stays 0x0D whatever the size.
    for (const Case& c : {Case{64, "GenuineIntel"}, Case{13, "GenuineIntel"},
                          Case{12, "GenuineInte"}, Case{5, "Genu"}, Case{1, ""}}) {
        MarkedBuffer buffer;
        EXPECT_EQ(vendorId(cpu, buffer.bytes.data(), c.size), 0x0D) << c.size;
        EXPECT_STREQ(buffer.bytes.data(), c.expected) << c.size;
        // The byte after the NUL still holds '#', so exactly strlen + 1 bytes were written.
        EXPECT_EQ(buffer.bytes[std::strlen(c.expected) + 1], '#') << "wrote past the text";
    }
}

TEST(TextExports, RefuseMissingOrEmptyBuffersWithoutWriting) {
    // Every leaf the three calls need is present, so a refusal can come only from the buffer
    // checks.
    const FakeCpu cpu({{0, kIntelLeaf0},
                       {1, {0x686, 0, 0, kSerialFeature}},
                       {3, {0, 0, 0x12340000, 0x0000ABCD}},
                       {kExtendedLeafBase, {0x80000008, 0, 0, 0}}});
    // Zero, -1 and INT32_MIN must all be refused with 0 and no write.
    for (int32_t size : {0, -1, INT32_MIN}) {
        MarkedBuffer buffer;
        EXPECT_EQ(vendorId(cpu, buffer.bytes.data(), size), 0);
        EXPECT_EQ(serialNumber(cpu, buffer.bytes.data(), size), 0);
        EXPECT_EQ(brandString(cpu, buffer.bytes.data(), size), 0u);
        EXPECT_TRUE(buffer.untouched()) << size;
    }
    EXPECT_EQ(vendorId(cpu, nullptr, 64), 0);
    EXPECT_EQ(serialNumber(cpu, nullptr, 64), 0);
    EXPECT_EQ(brandString(cpu, nullptr, 64), 0u);
    EXPECT_EQ(getSignature(cpu, nullptr), 0);
    // A null register block gives -1 here, unlike the 0 of the other refusals.
    EXPECT_EQ(cpuidExecute(cpu, 0, nullptr), -1);
}

TEST(GetSignatureAndCpuidExecute, ReturnFixedResultsWhateverTheProcessorSays) {
    // Both all-zero and all-ones leaves are tried: getSignature still returns 1, cpuidExecute
    // still returns 0, and the registers are copied unchanged.
    for (const CpuidRegisters& leaf : {CpuidRegisters{}, CpuidRegisters{~0u, ~0u, ~0u, ~0u}}) {
        const FakeCpu cpu({{1, leaf}, {7, leaf}});
        CpuSignature signature{};
        EXPECT_EQ(getSignature(cpu, &signature), 1);
        EXPECT_EQ(signature.FeatureFlags, leaf.Edx);
        // Prefilled with nonzero values, so any field the call failed to copy would show.
        CpuidRegisters registers{1, 2, 3, 4};
        EXPECT_EQ(cpuidExecute(cpu, 7, &registers), 0);
        EXPECT_EQ(std::memcmp(&registers, &leaf, sizeof leaf), 0);
    }
}

TEST(SerialNumber, FollowsTheFeatureBitAndTheSerialWords) {
    struct Case {
        const char* name;
        uint32_t leaf1Edx, leaf3Edx, leaf3Ecx;
        int32_t size;
        int32_t expectedResult;
        const char* expectedText;  // nullptr: buffer untouched
    };
    // The result is the text length without the NUL: 29 in full, 29 at an exact fit of 30, and 9
    // for "0000-0686" at size 10. A zero serial word writes an empty string, whereas an absent
    // feature leaves the buffer untouched.
    const Case cases[] = {
        {"feature absent", 0xFFFFFFFF & ~kSerialFeature, 0x0000ABCD, 0x12340000, 64, 0, nullptr},
        {"serial number set", kSerialFeature, 0x0000ABCD, 0x12340000, 64, 29,
         "0000-0686-0000-ABCD-1234-0000"},
        {"exact fit", kSerialFeature, 0x0000ABCD, 0x12340000, 30, 29,
         "0000-0686-0000-ABCD-1234-0000"},
        {"truncated", kSerialFeature, 0x0000ABCD, 0x12340000, 10, 9, "0000-0686"},
        {"switched off: ECX 0", kSerialFeature, 0x0000ABCD, 0, 64, 0, ""},
        {"switched off: EDX 0", kSerialFeature, 0, 0x12340000, 64, 0, ""},
    };
    for (const Case& c : cases) {
        const FakeCpu cpu(
            {{1, {0x00000686, 0, 0, c.leaf1Edx}}, {3, {0, 0, c.leaf3Ecx, c.leaf3Edx}}});
        MarkedBuffer buffer;
        EXPECT_EQ(serialNumber(cpu, buffer.bytes.data(), c.size), c.expectedResult) << c.name;
        if (c.expectedText == nullptr) {
            EXPECT_TRUE(buffer.untouched()) << c.name;
        } else {
            EXPECT_STREQ(buffer.bytes.data(), c.expectedText) << c.name;
        }
    }
}

TEST(BrandString, ReadsTheBrandLeavesOnlyWhereTheyExist) {
    const CpuidRegisters brand1{0x65746E49, 0x2952286C, 0x6F655820,
                                0x2952286E};                             // "Intel(R) Xeon(R)"
    const CpuidRegisters brand2{0x6F725020, 0x73736563, 0x0000726F, 0};  // " Processor"
    struct Case {
        uint32_t highestLeaf;
        uint32_t expectedResult;
        const char* expectedText;
    };
    // A highest leaf above kExtendedLeafBase is returned as it is, and the brand text is read only
    // at 0x80000004 or above. The base itself, or a smaller unrelated value, gives 0.
    const Case cases[] = {
        {0x80000008, 0x80000008, "Intel(R) Xeon(R) Processor"},
        {0x80000004, 0x80000004, "Intel(R) Xeon(R) Processor"},
        // Extended leaves exist but stop short of the brand string.
        {0x80000001, 0x80000001, ""},
        {0x80000000, 0, ""},
        // Processors without extended leaves answer with unrelated values.
        {0x00000002, 0, ""},
    };
    for (const Case& c : cases) {
        // The third brand block is all zero, so the text ends after the second block.
        const FakeCpu cpu({{kExtendedLeafBase, {c.highestLeaf, 0, 0, 0}},
                           {0x80000002, brand1},
                           {0x80000003, brand2},
                           {0x80000004, {}}});
        MarkedBuffer buffer;
        EXPECT_EQ(brandString(cpu, buffer.bytes.data(), 64), c.expectedResult)
            << std::hex << c.highestLeaf;
        EXPECT_STREQ(buffer.bytes.data(), c.expectedText) << std::hex << c.highestLeaf;
    }
}

TEST(BrandString, TruncatesToTheBuffer) {
    const FakeCpu cpu({{kExtendedLeafBase, {0x80000004, 0, 0, 0}},
                       {0x80000002, {0x41414141, 0x41414141, 0x41414141, 0x41414141}},
                       {0x80000003, {0x42424242, 0x42424242, 0x42424242, 0x42424242}},
                       {0x80000004, {0x43434343, 0x43434343, 0x43434343, 0x43434343}}});
    MarkedBuffer buffer;
    // Size 20 holds 19 characters plus the NUL: 16 'A' then 3 'B'.
    EXPECT_EQ(brandString(cpu, buffer.bytes.data(), 20), 0x80000004u);
    EXPECT_STREQ(buffer.bytes.data(), "AAAAAAAAAAAAAAAABBB");
    // Size 64 holds all 48 characters and the NUL.
    EXPECT_EQ(brandString(cpu, buffer.bytes.data(), 64), 0x80000004u);
    EXPECT_EQ(std::string(buffer.bytes.data()),
              std::string(16, 'A') + std::string(16, 'B') + std::string(16, 'C'));
}

}  // namespace
