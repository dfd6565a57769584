// Decoder of bzip2 compressed streams: Huffman and move-to-front decoding, inverse block sort, run expansion.
#include "lib/bunzip.h"

#include <csetjmp>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "lib/crc32.h"
#include "lib/io.h"
#include "lib/xfuncs.h"

namespace {

constexpr int kMaxGroups = 6;
constexpr int kMaxAlpha = 258;     // 256 byte values + the two run symbols
constexpr int kMaxCodeLen = 20;
constexpr int kMaxSelectors = 18002;  // 900 000 / 50 rounded up; more are read and ignored
constexpr int kGroupSize = 50;
constexpr std::size_t kFdBufSize = 4096;

struct huffman_group {
    int min_len, max_len;
    // Canonical code: codes of length n run from first[n] to first[n] + count[n] - 1
    // and map, in order, to symbols offset[n] ... of `perm`.
    std::int32_t first[kMaxCodeLen + 2];
    std::int32_t count[kMaxCodeLen + 2];
    std::int32_t offset[kMaxCodeLen + 2];
    std::uint16_t perm[kMaxAlpha];
};

}  // namespace

struct bunzip_state {
    // Input: a memory buffer, or a descriptor with its own read buffer.
    const unsigned char *in;
    std::size_t in_len, in_pos;
    int fd;
    unsigned char *fd_buf;

    std::uint32_t bits;  // bit reservoir, the low `bit_count` bits are unread
    int bit_count;

    std::uint32_t crc_table[256];
    std::uint32_t block_crc;     // expected CRC of the current block
    std::uint32_t running_crc;   // CRC of what the current block produced so far
    std::uint32_t combined_crc;  // of the whole stream

    int block_bytes;       // capacity of dbuf in entries
    std::uint32_t *dbuf;   // low byte: block byte; upper 24 bits: link of the inverse sort

    // Output position within the decoded block and the run-length state.
    bool in_block;
    int bw_remaining;
    std::uint32_t tpos;
    int rle_last;
    int rle_run;
    int repeat_left;

    int status;  // 0 while decoding; the final code afterwards
    std::jmp_buf fail;

    unsigned char sym_to_byte[256];
    unsigned char selectors[kMaxSelectors];
    huffman_group groups[kMaxGroups];
};

namespace {

[[noreturn]] void fail(bunzip_state *s, int code)
{
    std::longjmp(s->fail, code);
}

int next_byte(bunzip_state *s)
{
    if (s->in_pos >= s->in_len) {
        if (s->fd < 0)
            return -1;
        ssize_t n = safe_read(s->fd, s->fd_buf, kFdBufSize);
        if (n <= 0)
            return -1;  // a read error ends the input just like a cut file
        s->in = s->fd_buf;
        s->in_len = static_cast<std::size_t>(n);
        s->in_pos = 0;
    }
    return s->in[s->in_pos++];
}

// Up to 24 bits, most significant first.
std::uint32_t get_bits(bunzip_state *s, int n)
{
    while (s->bit_count < n) {
        int byte = next_byte(s);
        if (byte < 0)
            fail(s, KX_BZ_UNEXPECTED_EOF);
        s->bits = (s->bits << 8) | static_cast<std::uint32_t>(byte);
        s->bit_count += 8;
    }
    s->bit_count -= n;
    return (s->bits >> s->bit_count) & ((1u << n) - 1);
}

std::uint32_t get_bits32(bunzip_state *s)
{
    std::uint32_t high = get_bits(s, 16);
    return (high << 16) | get_bits(s, 16);
}

void build_group(bunzip_state *s, huffman_group *g, const unsigned char *lengths, int alpha)
{
    int min_len = kMaxCodeLen, max_len = 1;
    for (int i = 0; i < alpha; i++) {
        if (lengths[i] < min_len)
            min_len = lengths[i];
        if (lengths[i] > max_len)
            max_len = lengths[i];
    }
    std::memset(g->count, 0, sizeof(g->count));
    for (int i = 0; i < alpha; i++)
        g->count[lengths[i]]++;
    std::int32_t code = 0, used = 0;
    for (int len = 1; len <= kMaxCodeLen; len++) {
        g->first[len] = code;
        g->offset[len] = used;
        used += g->count[len];
        code = (code + g->count[len]) << 1;
    }
    int p = 0;
    for (int len = min_len; len <= max_len; len++)
        for (int i = 0; i < alpha; i++)
            if (lengths[i] == len)
                g->perm[p++] = static_cast<std::uint16_t>(i);
    g->min_len = min_len;
    g->max_len = max_len;
    (void)s;
}

int decode_symbol(bunzip_state *s, const huffman_group *g)
{
    std::int32_t code = static_cast<std::int32_t>(get_bits(s, g->min_len));
    for (int len = g->min_len;; len++) {
        std::int32_t index = code - g->first[len];
        if (index >= 0 && index < g->count[len])
            return g->perm[g->offset[len] + index];
        if (len == g->max_len)
            fail(s, KX_BZ_DATA_ERROR);  // no symbol has this code
        code = (code << 1) | static_cast<std::int32_t>(get_bits(s, 1));
    }
}

// Reads and decodes the next block into dbuf. 0 for a block, KX_BZ_END at
// the end-of-stream mark; other outcomes jump out through fail().
int read_block(bunzip_state *s)
{
    std::uint32_t magic_high = get_bits(s, 24);
    std::uint32_t magic_low = get_bits(s, 24);
    if (magic_high == 0x177245 && magic_low == 0x385090) {
        (void)get_bits32(s);  // the stream CRC; every block was already checked on its own
        return KX_BZ_END;
    }
    if (magic_high != 0x314159 || magic_low != 0x265359)
        fail(s, KX_BZ_NOT_BZIP);

    s->block_crc = get_bits32(s);
    if (get_bits(s, 1))
        fail(s, KX_BZ_OBSOLETE);
    std::uint32_t orig_ptr = get_bits(s, 24);
    if (orig_ptr >= static_cast<std::uint32_t>(s->block_bytes))
        fail(s, KX_BZ_DATA_ERROR);

    // Which byte values occur: 16 ranges of 16.
    int in_use = 0;
    std::uint32_t ranges = get_bits(s, 16);
    for (int r = 0; r < 16; r++) {
        if (!(ranges & (0x8000u >> r)))
            continue;
        std::uint32_t map = get_bits(s, 16);
        for (int b = 0; b < 16; b++)
            if (map & (0x8000u >> b))
                s->sym_to_byte[in_use++] = static_cast<unsigned char>(r * 16 + b);
    }
    if (in_use == 0)
        fail(s, KX_BZ_DATA_ERROR);
    int alpha = in_use + 2;

    int group_count = static_cast<int>(get_bits(s, 3));
    if (group_count < 2 || group_count > kMaxGroups)
        fail(s, KX_BZ_DATA_ERROR);
    int selector_count = static_cast<int>(get_bits(s, 15));
    if (selector_count == 0)
        fail(s, KX_BZ_DATA_ERROR);
    unsigned char group_mtf[kMaxGroups];
    for (int i = 0; i < group_count; i++)
        group_mtf[i] = static_cast<unsigned char>(i);
    for (int i = 0; i < selector_count; i++) {
        int j = 0;
        while (get_bits(s, 1)) {
            if (++j >= group_count)
                fail(s, KX_BZ_DATA_ERROR);
        }
        unsigned char g = group_mtf[j];
        std::memmove(group_mtf + 1, group_mtf, static_cast<std::size_t>(j));
        group_mtf[0] = g;
        if (i < kMaxSelectors)
            s->selectors[i] = g;
    }
    if (selector_count > kMaxSelectors)
        selector_count = kMaxSelectors;

    for (int g = 0; g < group_count; g++) {
        unsigned char lengths[kMaxAlpha];
        int len = static_cast<int>(get_bits(s, 5));
        for (int i = 0; i < alpha; i++) {
            for (;;) {
                if (len < 1 || len > kMaxCodeLen)
                    fail(s, KX_BZ_DATA_ERROR);
                if (!get_bits(s, 1))
                    break;
                len += get_bits(s, 1) ? -1 : 1;
            }
            lengths[i] = static_cast<unsigned char>(len);
        }
        build_group(s, &s->groups[g], lengths, alpha);
    }

    // Huffman symbols -> move-to-front indices and runs -> block bytes.
    unsigned char mtf[256];
    for (int i = 0; i < 256; i++)
        mtf[i] = static_cast<unsigned char>(i);
    std::uint32_t byte_count[256] = {};
    int count = 0;
    int selector = 0;
    int group_left = 0;
    const huffman_group *group = nullptr;
    std::uint32_t run = 0, run_weight = 0;
    const int eob = alpha - 1;
    for (;;) {
        if (group_left == 0) {
            if (selector >= selector_count)
                fail(s, KX_BZ_DATA_ERROR);
            group = &s->groups[s->selectors[selector++]];
            group_left = kGroupSize;
        }
        group_left--;
        int sym = decode_symbol(s, group);
        if (sym <= 1) {
            // RUNA and RUNB spell the run length in bijective base 2.
            if (run_weight == 0) {
                run_weight = 1;
                run = 0;
            }
            run += run_weight << sym;
            run_weight <<= 1;
            if (run > static_cast<std::uint32_t>(s->block_bytes))
                fail(s, KX_BZ_DATA_ERROR);
            continue;
        }
        if (run_weight) {
            run_weight = 0;
            if (run > static_cast<std::uint32_t>(s->block_bytes - count))
                fail(s, KX_BZ_DATA_ERROR);
            unsigned char b = s->sym_to_byte[mtf[0]];
            byte_count[b] += run;
            while (run--)
                s->dbuf[count++] = b;
        }
        if (sym == eob)
            break;
        if (count >= s->block_bytes)
            fail(s, KX_BZ_DATA_ERROR);
        int index = sym - 1;
        unsigned char m = mtf[index];
        std::memmove(mtf + 1, mtf, static_cast<std::size_t>(index));
        mtf[0] = m;
        unsigned char b = s->sym_to_byte[m];
        byte_count[b]++;
        s->dbuf[count++] = b;
    }
    if (orig_ptr >= static_cast<std::uint32_t>(count))
        fail(s, KX_BZ_DATA_ERROR);

    // Inverse block sort: link every byte to the position of its successor.
    std::uint32_t start = 0;
    for (int i = 0; i < 256; i++) {
        std::uint32_t n = byte_count[i];
        byte_count[i] = start;
        start += n;
    }
    for (int i = 0; i < count; i++) {
        unsigned char b = static_cast<unsigned char>(s->dbuf[i] & 0xff);
        s->dbuf[byte_count[b]++] |= static_cast<std::uint32_t>(i) << 8;
    }
    s->tpos = s->dbuf[orig_ptr] >> 8;
    s->bw_remaining = count;
    s->rle_last = -1;
    s->rle_run = 0;
    s->repeat_left = 0;
    s->running_crc = 0xffffffffu;
    s->in_block = true;
    return 0;
}

void emit(bunzip_state *s, unsigned char *out, int *got, unsigned char b)
{
    out[(*got)++] = b;
    s->running_crc = (s->running_crc << 8) ^ s->crc_table[(s->running_crc >> 24) ^ b];
}

void finish_block(bunzip_state *s)
{
    s->in_block = false;
    std::uint32_t crc = ~s->running_crc;
    if (crc != s->block_crc)
        fail(s, KX_BZ_DATA_ERROR);
    s->combined_crc = ((s->combined_crc << 1) | (s->combined_crc >> 31)) ^ crc;
}

}  // namespace

int start_bunzip(bunzip_state **state, int fd, const void *buffer, std::size_t length)
{
    std::size_t size = sizeof(bunzip_state) + (fd >= 0 ? kFdBufSize : 0);
    bunzip_state *s = static_cast<bunzip_state *>(xzalloc(size));
    *state = s;
    s->fd = fd;
    if (fd >= 0) {
        s->fd_buf = reinterpret_cast<unsigned char *>(s + 1);
    } else {
        s->in = static_cast<const unsigned char *>(buffer);
        s->in_len = buffer ? length : 0;
    }
    crc32_filltable(s->crc_table, 1);

    int code = setjmp(s->fail);
    if (code) {
        s->status = code;
        return code;
    }
    if (get_bits(s, 8) != 'B' || get_bits(s, 8) != 'Z' || get_bits(s, 8) != 'h')
        fail(s, KX_BZ_NOT_BZIP);
    std::uint32_t digit = get_bits(s, 8);
    if (digit < '1' || digit > '9')
        fail(s, KX_BZ_NOT_BZIP);
    s->block_bytes = static_cast<int>(digit - '0') * 100000;
    s->dbuf = static_cast<std::uint32_t *>(malloc_or_warn(static_cast<std::size_t>(s->block_bytes) * sizeof(std::uint32_t)));
    if (!s->dbuf)
        xfunc_die();
    return 0;
}

int read_bunzip(bunzip_state *s, void *out_buf, int length)
{
    if (s->status)
        return s->status;
    unsigned char *out = static_cast<unsigned char *>(out_buf);
    int got = 0;
    int code = setjmp(s->fail);
    if (code) {
        s->status = code;
        return code;
    }
    while (got < length) {
        if (s->repeat_left) {
            s->repeat_left--;
            emit(s, out, &got, static_cast<unsigned char>(s->rle_last));
            continue;
        }
        if (s->bw_remaining) {
            std::uint32_t entry = s->dbuf[s->tpos];
            s->tpos = entry >> 8;
            s->bw_remaining--;
            int b = static_cast<int>(entry & 0xff);
            // Four equal bytes are followed by a count of further copies.
            if (s->rle_run == 4) {
                s->repeat_left = b;
                s->rle_run = 0;
                continue;
            }
            if (b == s->rle_last) {
                s->rle_run++;
            } else {
                s->rle_last = b;
                s->rle_run = 1;
            }
            emit(s, out, &got, static_cast<unsigned char>(b));
            continue;
        }
        if (s->in_block)
            finish_block(s);
        if (read_block(s) == KX_BZ_END) {
            s->status = KX_BZ_END;
            return got;
        }
    }
    // A caller that asks for exactly what is left must still learn of a damaged last block.
    if (s->in_block && !s->bw_remaining && !s->repeat_left)
        finish_block(s);
    return got;
}

void dealloc_bunzip(bunzip_state *s)
{
    if (!s)
        return;
    std::free(s->dbuf);
    std::free(s);
}
