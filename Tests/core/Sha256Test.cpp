// SHA-256 against the known answers of FIPS 180-4's examples and the
// NIST test vectors, fed whole and in uneven pieces.
#include <gtest/gtest.h>

#include <string>

#include "CaseTable.h"
#include "Sha256.h"

namespace {

using case_table::operator<<;

struct Sha256Case {
    const char* name;
    std::string message;
    const char* digest;
};

const Sha256Case sha256Cases[] = {
    {"Empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"Abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"TwoBlocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"FourHundredAndFortySevenBits", "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {"FiftyFiveBytes", std::string(55, 'a'), "9f4390f8d30c2dd92ec9f095b65e2b9ae9b0a925a5258e241c9f1e910f734318"},
    {"FiftySixBytes", std::string(56, 'a'), "b35439a4ac6f0948b6d6f9e3c6af0f5f590ce20f1bde7090ef7970686ec6738a"},
    {"SixtyFourBytes", std::string(64, 'a'), "ffe054fe7ae0cb6dc65c3af9b61d5209f439851db43d0ba5997337df154668eb"},
    {"OneMillionA", std::string(1000000, 'a'), "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

class Sha256Vectors : public ::testing::TestWithParam<Sha256Case> {};

std::string digestOf(const std::string& message, size_t piece)
{
    Sha256 hash;
    sha256_start(hash);
    for (size_t at = 0; at < message.size(); at += piece)
        sha256_add(hash, message.data() + at, std::min(piece, message.size() - at));
    char hex[SHA256_HEX_SIZE + 1];
    sha256_finish(hash, hex);
    return hex;
}

TEST_P(Sha256Vectors, GivesTheKnownDigestWholeAndInPieces)
{
    const Sha256Case& c = GetParam();
    EXPECT_EQ(digestOf(c.message, c.message.size() + 1), c.digest);
    EXPECT_EQ(digestOf(c.message, 7), c.digest);
    EXPECT_EQ(digestOf(c.message, 63), c.digest);
}

INSTANTIATE_TEST_SUITE_P(Sha256, Sha256Vectors, ::testing::ValuesIn(sha256Cases), case_table::CaseName());

} // namespace
