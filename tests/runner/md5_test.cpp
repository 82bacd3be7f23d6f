/*
 * Checks the MD5 code against the known digests of RFC 1321 and against itself, by hashing the
 * same data once in one call and once in uneven pieces.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "runner/md5.h"

namespace {

std::string hex_of(const std::string& input) {
    // Room for 32 hex digits and the terminating zero.
    char text[33];
    md5_hex(reinterpret_cast<const uint8_t*>(input.data()), input.size(), text);
    return text;
}

TEST(Md5, Rfc1321TestSuite) {
    struct Case {
        const char* input;
        const char* digest;
    } cases[] = {
        {"", "d41d8cd98f00b204e9800998ecf8427e"},
        {"a", "0cc175b9c0f1b6a831c399e269772661"},
        {"abc", "900150983cd24fb0d6963f7d28e17f72"},
        {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
        {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
        {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
        {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
         "57edf4a22be3c955ac49da2e2107b67a"},
    };
    for (const Case& c : cases) EXPECT_EQ(hex_of(c.input), c.digest) << c.input;
}

TEST(Md5, PiecesGiveTheSameDigestAsOneUpdate) {
    std::string data;
    // The cast keeps the low eight bits; as 7 is odd, each byte value occurs.
    for (int i = 0; i < 1000; ++i) data += static_cast<char>(i * 7);
    uint8_t whole[16], pieces[16];
    Md5Context ctx;
    md5_init(ctx);
    md5_update(ctx, reinterpret_cast<const uint8_t*>(data.data()), data.size());
    md5_final(ctx, whole);
    // The same context is started afresh after its final step.
    md5_init(ctx);
    size_t at = 0;
    // Sizes run 1, 4, 13, 40, 24, 73 and so on, never above 97, so pieces end at varied places
    // within MD5's 64-byte blocks and some span two.
    for (size_t piece = 1; at < data.size(); piece = piece * 3 % 97 + 1) {
        size_t n = std::min(piece, data.size() - at);
        md5_update(ctx, reinterpret_cast<const uint8_t*>(data.data()) + at, n);
        at += n;
    }
    md5_final(ctx, pieces);
    EXPECT_EQ(0, std::memcmp(whole, pieces, 16));
}

}  // namespace
