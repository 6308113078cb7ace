/*
 * Checks the 512-byte header on its own. sampleFields fills every field, plainHeader lays them
 * out, sealHeader applies a lock key, and openHeader must return the same fields and key.
 * openHeader must refuse a header whose leading key bytes were altered. It must also refuse one
 * whose image end or file size disagrees with the stored offset and length, under the ExactLength
 * or the PayloadWithinFile check. plainHeader enforces limits on the name and verifier, and
 * openHeader rejects an oversized verifier length and bounds an unterminated name.
 */
#include "lock_header.h"

#include <gtest/gtest.h>

using namespace zant;

namespace {

// 28672 is 7 * 4096; the header is expected to start exactly here.
constexpr std::uint64_t kImageEnd = 28672;

HeaderFields sampleFields(std::uint32_t n = 1000) {
    HeaderFields f;
    f.storedName = "報告書.txt";
    f.verifier.assign(60, 0x5A);
    f.payloadLength = n;
    // The stored offset names the byte just past the header, so openHeader can compare it with the
    // imageEnd it is given.
    f.payloadOffset = kImageEnd + header::kSize;
    f.nonce.fill(0x11);
    f.tag.fill(0x22);
    return f;
}

HeaderBytes sealedSample(const LockKey& key, std::uint32_t n = 1000) {
    return sealHeader(*plainHeader(sampleFields(n)), key);
}

// For n = 1000 this is 28672 + 512 + 1000 = 30184.
std::uint64_t fileSizeFor(std::uint32_t n) {
    return kImageEnd + header::kSize + n;
}

}  // namespace

TEST(LockHeader, SealsAndOpensEveryField) {
    const LockKey key{0x12, 34, 56, 0xE8};
    const HeaderBytes h = sealedSample(key);
    // With k0 = 0x12 the first sealed byte is ~0x12, which is 0xED.
    EXPECT_EQ(h[0], static_cast<std::uint8_t>(~0x12));
    // Byte 4 is derived from bytes 1 to 3: the complement of (h1 XOR h2) OR h3.
    EXPECT_EQ(h[4], static_cast<std::uint8_t>(~((h[1] ^ h[2]) | h[3])));
    EXPECT_EQ(h[5], 0xFF);

    const auto opened = openHeader(h, kImageEnd, fileSizeFor(1000), HeaderCheck::ExactLength);
    ASSERT_TRUE(opened);
    const HeaderFields expected = sampleFields();
    EXPECT_EQ(opened->key, key);
    EXPECT_EQ(opened->fields.storedName, expected.storedName);
    EXPECT_EQ(opened->fields.verifier, expected.verifier);
    EXPECT_EQ(opened->fields.payloadLength, 1000u);
    EXPECT_EQ(opened->fields.payloadOffset, kImageEnd + 512);
    EXPECT_EQ(opened->fields.nonce, expected.nonce);
    EXPECT_EQ(opened->fields.tag, expected.tag);
    // The associated data is 382 bytes, the length the payload cipher test also uses.
    EXPECT_EQ(associatedData(opened->plain).size(), 388u - 6u);
}

TEST(LockHeader, ChangedKeyByteFailsTheMagicTest) {
    // Each of the first four bytes is flipped in a fresh header, so every failure is caused by one
    // byte alone.
    for (std::size_t i : {0, 1, 2, 3}) {
        HeaderBytes h = sealedSample({0x40, 7, 9, 0x21});
        h[i] ^= 0x01;
        EXPECT_FALSE(openHeader(h, kImageEnd, fileSizeFor(1000), HeaderCheck::ExactLength))
            << "key byte " << i;
    }
}

TEST(LockHeader, LengthAndOffsetTests) {
    // The cases pin which files each check accepts. ExactLength refuses one byte more or less.
    // PayloadWithinFile accepts trailing bytes but not a short payload. An image end moved by
    // 4096, even with the file grown by 4096, no longer matches the stored offset. A size of
    // kImageEnd + 511 cannot hold the header.
    const HeaderBytes h = sealedSample({1, 2, 3, 4}, 1000);
    struct Case {
        std::uint64_t imageEnd;
        std::uint64_t fileSize;
        HeaderCheck check;
        bool valid;
    } cases[] = {
        {kImageEnd, fileSizeFor(1000), HeaderCheck::ExactLength, true},
        {kImageEnd, fileSizeFor(1000) + 1, HeaderCheck::ExactLength, false},  // appended byte
        {kImageEnd, fileSizeFor(1000) - 1, HeaderCheck::ExactLength, false},  // cut
        {kImageEnd, fileSizeFor(1000) + 1, HeaderCheck::PayloadWithinFile, true},
        {kImageEnd, fileSizeFor(1000) - 1, HeaderCheck::PayloadWithinFile, false},
        {kImageEnd + 4096, fileSizeFor(1000) + 4096, HeaderCheck::ExactLength,
         false},  // other stub
        {kImageEnd - 1, fileSizeFor(1000), HeaderCheck::PayloadWithinFile, false},
        {kImageEnd, kImageEnd + 511, HeaderCheck::PayloadWithinFile, false},  // no room for header
        {kImageEnd, 10, HeaderCheck::PayloadWithinFile, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(openHeader(h, c.imageEnd, c.fileSize, c.check).has_value(), c.valid)
            << c.imageEnd << " " << c.fileSize << " " << int(c.check);
    }
}

TEST(LockHeader, FieldLimits) {
    HeaderFields f = sampleFields();
    // 255 bytes is the longest name accepted, and it must come back unchanged.
    f.storedName.assign(255, 'n');
    const auto opened = openHeader(sealHeader(*plainHeader(f), {3, 3, 3, 3}), kImageEnd,
                                   fileSizeFor(1000), HeaderCheck::ExactLength);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->fields.storedName, f.storedName);

    // 256 name bytes, a name with an embedded NUL, and a 105-byte verifier are each refused before
    // sealing.
    f.storedName.assign(256, 'n');
    EXPECT_FALSE(plainHeader(f));
    f = sampleFields();
    f.storedName = std::string("a\0b", 3);
    EXPECT_FALSE(plainHeader(f));
    f = sampleFields();
    f.verifier.assign(105, 1);
    EXPECT_FALSE(plainHeader(f));
}

TEST(LockHeader, HostileFieldsAreRejected) {
    // A verifier length beyond its field and a name without terminator.
    HeaderBytes plain = *plainHeader(sampleFields());
    // The length byte is written into the plain bytes directly, bypassing plainHeader's own check,
    // so openHeader must catch it.
    plain[header::kVerifierLengthOffset] = 105;
    EXPECT_FALSE(openHeader(sealHeader(plain, {9, 9, 9, 9}), kImageEnd, fileSizeFor(1000),
                            HeaderCheck::ExactLength));

    plain = *plainHeader(sampleFields());
    // The whole name field is filled with no terminator; the name still opens but is read back at
    // exactly 255 bytes.
    std::fill_n(plain.begin() + header::kNameOffset, header::kNameFieldSize, 'x');
    const auto opened = openHeader(sealHeader(plain, {9, 9, 9, 9}), kImageEnd, fileSizeFor(1000),
                                   HeaderCheck::ExactLength);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->fields.storedName.size(), 255u);
}
