/*
 * Locks sample text into a synthetic file and checks how unlockInMemory answers the right
 * password, wrong ones and altered bytes. Each file is the image region, then the header at
 * kImageEnd, then the locked payload. A failed unlock must leave the output empty. One test
 * reseals a renamed header with its own key to show that the payload's tag binds the header
 * fields. Another shows that the header's lock key alone undoes only the transform. The remaining
 * tests check that the password verifier is salted, has a length independent of the password, and
 * carries a bounded cost that verifyPassword checks.
 */
#include "lock_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

using namespace zant;

namespace {

using Bytes = std::vector<std::uint8_t>;

// The image region size; lockedFile fills it with 0x7F, so the header must be found at this
// offset.
constexpr std::uint64_t kImageEnd = 4096;

// libsodium's minimum cost keeps these tests fast; the cost is carried in the
// verifier, so reading needs no hook.
const PwhashLimits kFast{1, 8};

Bytes sampleText(std::size_t n) {
    Bytes b(n);
    std::mt19937 rng(7);
    for (auto& v : b)
        v = static_cast<std::uint8_t>('a' + rng() % 26);
    return b;
}

// initCrypto must succeed before makeLockSecrets and lockPayload run. Only tm_min and tm_sec of
// the clock are set.
Bytes lockedFile(const Bytes& plain, std::string_view password, std::string_view name = "a.txt") {
    LockSecrets secrets;
    EXPECT_TRUE(initCrypto());
    EXPECT_TRUE(makeLockSecrets(password, kFast, secrets));
    Bytes payload = plain;
    std::tm now{};
    now.tm_min = 12;
    now.tm_sec = 34;
    const auto header = lockPayload(payload, secrets, name, kImageEnd, now, nullptr);
    EXPECT_TRUE(header);
    // The 0x7F filler survives only in the image region, because the header and payload are copied
    // over the rest.
    Bytes file(kImageEnd + header::kSize + payload.size(), 0x7F);
    std::copy(header->begin(), header->end(), file.begin() + kImageEnd);
    std::copy(payload.begin(), payload.end(), file.begin() + kImageEnd + header::kSize);
    return file;
}

}  // namespace

// out holds the plaintext from the successful call when the wrong passwords are tried, so the
// empty check proves that unlockInMemory clears it on failure.
TEST(LockFormat, RightPasswordRestoresOthersDoNot) {
    const Bytes plain = sampleText(5000);
    const Bytes file = lockedFile(plain, "Secret-パス");
    Bytes out;
    EXPECT_EQ(unlockInMemory(file, kImageEnd, "Secret-パス", out), UnlockStatus::Restored);
    EXPECT_EQ(out, plain);
    // The wrong passwords differ from the right one by case of the first letter, by case of the
    // whole ASCII part, by a dropped last character and by an added one.
    for (const char* wrong : {"secret-パス", "SECRET-パス", "Secret-パ", "Secret-パスx"}) {
        EXPECT_EQ(unlockInMemory(file, kImageEnd, wrong, out), UnlockStatus::WrongPassword)
            << wrong;
        EXPECT_TRUE(out.empty());
    }
}

TEST(LockFormat, OneByteFileRestores) {
    const Bytes plain{0x42};
    Bytes out;
    EXPECT_EQ(unlockInMemory(lockedFile(plain, "pass"), kImageEnd, "pass", out),
              UnlockStatus::Restored);
    EXPECT_EQ(out, plain);
}

TEST(LockFormat, TamperingIsDetected) {
    const Bytes plain = sampleText(3000);
    const Bytes file = lockedFile(plain, "pass");
    struct Case {
        const char* what;
        Bytes bytes;
        UnlockStatus expected;
    };
    std::vector<Case> cases;
    Bytes flipped = file;
    // The offset skips the image and the 512-byte header, so this flips one bit in payload byte
    // 1500.
    flipped[kImageEnd + 512 + 1500] ^= 0x04;
    cases.push_back({"flipped payload bit", flipped, UnlockStatus::Damaged});
    Bytes appended = file;
    appended.push_back(0);
    cases.push_back({"appended byte", appended, UnlockStatus::Damaged});
    // Cutting the header 100 bytes in leaves no room for the whole header, which gives NoHeader
    // rather than Damaged.
    cases.push_back({"cut payload", Bytes(file.begin(), file.end() - 1), UnlockStatus::Damaged});
    cases.push_back({"cut header", Bytes(file.begin(), file.begin() + kImageEnd + 100),
                     UnlockStatus::NoHeader});
    Bytes keyByte = file;
    // Header byte 2 lies among the first four header bytes, which the header test shows openHeader
    // checks.
    keyByte[kImageEnd + 2] ^= 0x80;
    cases.push_back({"changed key byte", keyByte, UnlockStatus::Damaged});
    for (const auto& c : cases) {
        Bytes out;
        EXPECT_EQ(unlockInMemory(c.bytes, kImageEnd, "pass", out), c.expected) << c.what;
        EXPECT_TRUE(out.empty()) << c.what;
    }
}

TEST(LockFormat, ChangedPlainHeaderFieldFailsTheTag) {
    const Bytes file = lockedFile(sampleText(100), "pass", "name.txt");
    // Open, rename, reseal with the same key: the header is well formed but
    // no longer the one the payload was bound to.
    auto opened = openHeader(std::span<const std::uint8_t>(file).subspan(kImageEnd).first<512>(),
                             kImageEnd, file.size(), HeaderCheck::ExactLength);
    ASSERT_TRUE(opened);
    HeaderBytes plain = opened->plain;
    // Changes the first byte of the stored name from 'n' to 'N'; sealing with opened->key keeps
    // the header openable.
    plain[header::kNameOffset] = 'N';
    const HeaderBytes resealed = sealHeader(plain, opened->key);
    Bytes forged = file;
    std::copy(resealed.begin(), resealed.end(), forged.begin() + kImageEnd);
    Bytes out;
    // The header opens, so only a tag that covers the header's bytes can turn this into Damaged.
    EXPECT_EQ(unlockInMemory(forged, kImageEnd, "pass", out), UnlockStatus::Damaged);
}

TEST(LockFormat, HeaderKeyAloneYieldsNoPlaintext) {
    const Bytes plain = sampleText(4000);
    const Bytes file = lockedFile(plain, "pass");
    auto opened = openHeader(std::span<const std::uint8_t>(file).subspan(kImageEnd).first<512>(),
                             kImageEnd, file.size(), HeaderCheck::ExactLength);
    ASSERT_TRUE(opened);
    Bytes payload(file.begin() + kImageEnd + 512, file.end());
    // Undoes only the lock transform, leaving the payload still under the payload cipher.
    unlockTransform(payload, opened->key);
    // Enciphered text of lower-case letters: almost no byte may line up.
    std::size_t same = 0;
    for (std::size_t i = 0; i < plain.size(); ++i)
        same += payload[i] == plain[i];
    // Random bytes match with chance 1/256, about 16 of 4000; the limit is 4000 / 50 = 80.
    EXPECT_LT(same, plain.size() / 50);
    const auto letters = std::count_if(payload.begin(), payload.end(),
                                       [](std::uint8_t b) { return b >= 'a' && b <= 'z'; });
    // About 26/256 of random bytes, near 406 of 4000, fall in 'a'..'z'; the limit is 1000.
    EXPECT_LT(letters, static_cast<long>(plain.size() / 4));
}

TEST(LockFormat, SamePasswordTwiceGivesDifferentVerifiersOfEqualLength) {
    ASSERT_TRUE(initCrypto());
    LockSecrets a, b, longer;
    ASSERT_TRUE(makeLockSecrets("pass", kFast, a));
    ASSERT_TRUE(makeLockSecrets("pass", kFast, b));
    ASSERT_TRUE(makeLockSecrets(std::string(100, 'p'), kFast, longer));
    // The same password twice must give different records and keys, so each call draws fresh
    // randomness.
    EXPECT_NE(a.verifierRecord, b.verifierRecord);
    EXPECT_NE(a.payloadKey.bytes(), b.payloadKey.bytes());
    // A 4-character and a 100-character password give records of equal length, and every record
    // must fit the header's verifier field.
    EXPECT_EQ(a.verifierRecord.size(), longer.verifierRecord.size());
    EXPECT_LE(a.verifierRecord.size(), header::kVerifierFieldSize);
}

TEST(PasswordKey, CostIsRecordedAndBounded) {
    ASSERT_TRUE(initCrypto());
    const PwhashLimits def = defaultPwhashLimits();
    // 64u * 1024u KiB is 64 MiB, the floor for the default memory cost.
    EXPECT_GE(def.memLimitKiB, 64u * 1024u);

    LockSecrets s;
    ASSERT_TRUE(makeLockSecrets("pass", kFast, s));
    // The cost is read back from the record itself, which is why reading needs no cost setting.
    EXPECT_EQ(verifierLimits(s.verifierRecord), kFast);

    // A hostile record asking for more than the reader allows is refused
    // before any hashing happens.
    Bytes huge = s.verifierRecord;
    huge[8] = 0xFF;
    huge[9] = 0xFF;
    huge[10] = 0xFF;
    huge[11] = 0x7F;
    PayloadKey key;
    EXPECT_EQ(verifyPassword("pass", huge, key), VerifyResult::BadRecord);
    Bytes spin = s.verifierRecord;
    // A second record alters bytes 4 and 5 instead, and must be refused the same way.
    spin[4] = 0xFF;
    spin[5] = 0xFF;
    EXPECT_EQ(verifyPassword("pass", spin, key), VerifyResult::BadRecord);
    // A record one byte short is refused too, so the length is checked before any field is read.
    EXPECT_EQ(
        verifyPassword("pass", Bytes(s.verifierRecord.begin(), s.verifierRecord.end() - 1), key),
        VerifyResult::BadRecord);
}
