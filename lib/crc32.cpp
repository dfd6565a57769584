// CRC-32 lookup tables in both bit orders.
#include "lib/crc32.h"

#include "lib/xfuncs.h"

std::uint32_t *crc32_filltable(std::uint32_t *table, int big_endian)
{
    // A table allocated here reaches the caller only through the return value.
    if (!table)
        table = static_cast<std::uint32_t *>(xmalloc(256 * sizeof(std::uint32_t)));
    for (std::uint32_t i = 0; i < 256; i++) {
        std::uint32_t c;
        if (big_endian) {
            // The index byte starts at the top: index 1 becomes 0x80000000 after seven shifts, so
            // entry 1 is 0x04C11DB7.
            c = i << 24;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 0x80000000u) ? (c << 1) ^ 0x04C11DB7u : c << 1;
        } else {
            // Mirrored order: here entry 128 is 0xEDB88320.
            c = i;
            for (int bit = 0; bit < 8; bit++)
                c = (c & 1u) ? (c >> 1) ^ 0xEDB88320u : c >> 1;
        }
        table[i] = c;
    }
    return table;
}
