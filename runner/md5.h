#pragma once
#include <cstddef>
#include <cstdint>

// Streaming MD5 (RFC 1321).
struct Md5Context {
    uint32_t state[4];
    uint64_t byte_count;
    uint8_t block[64];
};

void md5_init(Md5Context& ctx);
void md5_update(Md5Context& ctx, const uint8_t* bytes, size_t count);
void md5_final(Md5Context& ctx, uint8_t digest[16]);
// Writes the digest of the bytes as 32 lowercase hex digits and a terminating zero.
void md5_hex(const uint8_t* bytes, size_t count, char text[33]);
