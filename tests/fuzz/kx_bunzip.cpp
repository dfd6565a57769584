// Fuzz target: the bzip2 decoder must survive any input, whole or read in pieces of any size.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "lib/libkx.h"

namespace {

// A small valid stream (two lines of text, one block): mutating it reaches
// the block decoder far sooner than random bytes would.
const unsigned char seed_stream[] = {
    0x42, 0x5a, 0x68, 0x31, 0x31, 0x41, 0x59, 0x26, 0x53, 0x59, 0x03, 0xe8, 0x3e, 0x8f, 0x00, 0x00,
    0x0b, 0xd1, 0x80, 0x44, 0x10, 0x40, 0x00, 0x32, 0x65, 0x84, 0x80, 0x20, 0x00, 0x31, 0x00, 0x00,
    0x08, 0xc9, 0x32, 0x69, 0xa7, 0xa9, 0xa4, 0xca, 0xd1, 0x82, 0xd5, 0x02, 0xb6, 0x0a, 0xb0, 0xed,
    0x68, 0xd0, 0x70, 0xb1, 0xc4, 0xe7, 0xc5, 0xdc, 0x91, 0x4e, 0x14, 0x24, 0x00, 0xfa, 0x0f, 0xa3,
    0xc0,
};

const int piece_sizes[] = {1, 3, 64, 4096, 100000};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    uint8_t mode = data[0];
    data++;
    size--;

    std::vector<unsigned char> stream;
    if (mode & 0x80) {
        // Input bytes are XORed over the seed stream, the rest appended.
        stream.assign(seed_stream, seed_stream + sizeof seed_stream);
        for (size_t i = 0; i < size; i++) {
            if (i < stream.size())
                stream[i] ^= data[i];
            else
                stream.push_back(data[i]);
        }
    } else {
        stream.assign(data, data + size);
    }
    int piece = piece_sizes[mode % (sizeof piece_sizes / sizeof piece_sizes[0])];

    bunzip_state *s = nullptr;
    if (start_bunzip(&s, -1, stream.data(), stream.size()) == 0) {
        std::vector<char> out(static_cast<size_t>(piece));
        // A few bytes can stand for megabytes of runs: stop after a bounded amount.
        size_t total = 0;
        for (int n; total < (8u << 20) && (n = read_bunzip(s, out.data(), piece)) > 0;)
            total += static_cast<size_t>(n);
    }
    dealloc_bunzip(s);
    return 0;
}
