// Decoder of bzip2 compressed streams, from memory or a descriptor, into buffers of any size.
#pragma once

#include <cstddef>

// Result codes of the decoder (all negative).
enum {
    KX_BZ_END = -1,             // end of the stream
    KX_BZ_NOT_BZIP = -2,        // bad stream or block signature
    KX_BZ_UNEXPECTED_EOF = -3,  // input ended inside the stream
    KX_BZ_DATA_ERROR = -5,      // inconsistent block or block CRC mismatch
    KX_BZ_OBSOLETE = -7,        // randomised blocks are not supported
};

struct bunzip_state;

// fd == -1: decode the memory buffer of `length` bytes; else read fd.
// Reads the stream header: 0, KX_BZ_NOT_BZIP or KX_BZ_UNEXPECTED_EOF.
// *state is set even on failure and must be released with dealloc_bunzip.
int start_bunzip(bunzip_state **state, int fd, const void *buffer, std::size_t length);
// Up to `length` decoded bytes: `length` when filled, fewer at the end of the
// stream, a negative code on error; after the end or an error always that code.
int read_bunzip(bunzip_state *state, void *out, int length);
void dealloc_bunzip(bunzip_state *state);
