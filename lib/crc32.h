// CRC-32 lookup tables in both bit orders.
#pragma once

#include <cstdint>

// Fills `table` (or a new xmalloc'ed one when null) with 256 entries:
// big_endian: polynomial 0x04C11DB7 from the top bit; else 0xEDB88320 from the low bit.
std::uint32_t *crc32_filltable(std::uint32_t *table, int big_endian);
