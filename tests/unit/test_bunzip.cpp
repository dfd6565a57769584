// The bzip2 decoder against streams made by the bzip2 program: round trips, pieces, damage and cuts.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "lib/libkx.h"

namespace {

using bytes = std::string;

// Runs `bzip2 -LEVEL -c` over data and returns the compressed stream.
bytes bzip2(const bytes &data, int level)
{
    char in_path[] = "/tmp/kxbzinXXXXXX";
    int fd = mkstemp(in_path);
    EXPECT_GE(fd, 0);
    EXPECT_EQ(write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
    close(fd);
    std::string cmd = "bzip2 -" + std::to_string(level) + " -c < " + in_path;
    std::FILE *p = popen(cmd.c_str(), "r");
    bytes out;
    char buf[8192];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    EXPECT_EQ(pclose(p), 0);
    unlink(in_path);
    return out;
}

// Deterministic noise that block sorting cannot shrink.
bytes noise(std::size_t n, std::uint32_t seed)
{
    bytes out(n, '\0');
    for (auto &c : out) {
        seed = seed * 1103515245u + 12345u;
        c = static_cast<char>(seed >> 23);
    }
    return out;
}

// Decodes a whole memory stream in pieces of `piece` bytes; the last code in *code.
bytes decode(const bytes &stream, int piece, int *code)
{
    bunzip_state *s = nullptr;
    *code = start_bunzip(&s, -1, stream.data(), stream.size());
    bytes out;
    if (*code == 0) {
        std::vector<char> buf(static_cast<std::size_t>(piece));
        for (int guard = 0; guard < 100000000; guard++) {
            int n = read_bunzip(s, buf.data(), piece);
            if (n < 0) {
                *code = n;
                break;
            }
            out.append(buf.data(), static_cast<std::size_t>(n));
        }
    }
    dealloc_bunzip(s);
    return out;
}

}  // namespace

TEST(Bunzip, RoundTripsInAnyPieceSize)
{
    struct Row {
        const char *what;
        bytes data;
        int level;
    } rows[] = {
        {"empty", "", 9},
        {"one byte", "x", 1},
        {"text", "the quick brown fox jumps over the lazy dog\n", 9},
        {"run of exactly four", "aaaab", 1},
        {"run of five", "aaaaab", 1},
        {"run needing a full count byte", bytes(259, 'z'), 1},
        {"long run across many counts", bytes(100000, '\0') + "end", 1},
        {"all byte values", [] { bytes b; for (int i = 0; i < 256; i++) b += static_cast<char>(i); return b; }(), 1},
        {"noise over three blocks", noise(250000, 7), 1},
        {"mixed over two blocks", noise(60000, 3) + bytes(90000, 'q') + noise(60000, 4), 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        bytes stream = bzip2(r.data, r.level);
        for (int piece : {1, 7, 4096, 1 << 20}) {
            if (piece == 1 && r.data.size() > 50000)
                continue;  // one byte a call over big inputs only costs time
            SCOPED_TRACE(piece);
            int code;
            bytes got = decode(stream, piece, &code);
            EXPECT_EQ(code, KX_BZ_END);
            EXPECT_TRUE(got == r.data) << "decoded " << got.size() << " of " << r.data.size();
        }
    }
}

TEST(Bunzip, ExactAndLargerRequestsThenEnd)
{
    bytes data("help texts\0more\0", 16);
    bytes stream = bzip2(data, 1);
    int n = static_cast<int>(data.size());
    std::vector<char> buf(data.size() + 100);

    bunzip_state *s;
    ASSERT_EQ(start_bunzip(&s, -1, stream.data(), stream.size()), 0);
    EXPECT_EQ(read_bunzip(s, buf.data(), n), n);
    EXPECT_EQ(bytes(buf.data(), data.size()), data);
    EXPECT_EQ(read_bunzip(s, buf.data(), n), 0);  // the end is found on the next call
    EXPECT_EQ(read_bunzip(s, buf.data(), n), KX_BZ_END);
    dealloc_bunzip(s);

    ASSERT_EQ(start_bunzip(&s, -1, stream.data(), stream.size()), 0);
    EXPECT_EQ(read_bunzip(s, buf.data(), n + 100), n);
    EXPECT_EQ(read_bunzip(s, buf.data(), 1), KX_BZ_END);
    EXPECT_EQ(read_bunzip(s, buf.data(), 1), KX_BZ_END);
    dealloc_bunzip(s);
}

TEST(Bunzip, ReadsFromADescriptor)
{
    bytes data = noise(30000, 11) + bytes(50000, 'r');
    bytes stream = bzip2(data, 1);
    ASSERT_GT(stream.size(), 8192u);  // several refills of the read buffer
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    pid_t writer = fork();
    ASSERT_GE(writer, 0);
    if (writer == 0) {
        close(fds[0]);
        // Odd-sized writes, so reads return short pieces.
        for (std::size_t off = 0; off < stream.size(); off += 1000)
            if (write(fds[1], stream.data() + off, std::min<std::size_t>(1000, stream.size() - off)) < 0)
                _exit(1);
        _exit(0);
    }
    close(fds[1]);
    bunzip_state *s;
    ASSERT_EQ(start_bunzip(&s, fds[0], nullptr, 0), 0);
    bytes got;
    std::vector<char> buf(3000);
    int n;
    while ((n = read_bunzip(s, buf.data(), 3000)) > 0)
        got.append(buf.data(), static_cast<std::size_t>(n));
    EXPECT_EQ(read_bunzip(s, buf.data(), 3000), KX_BZ_END);
    dealloc_bunzip(s);
    close(fds[0]);
    int status;
    waitpid(writer, &status, 0);
    EXPECT_TRUE(got == data);
}

TEST(Bunzip, BadHeadersAndCutInput)
{
    bytes good = bzip2(noise(5000, 5), 9);
    struct Row {
        const char *what;
        bytes stream;
        int start_code;
        int read_code;  // checked only when start succeeds
    } rows[] = {
        {"block size digit 0", "BZh0" + good.substr(4), KX_BZ_NOT_BZIP, 0},
        {"wrong letter", "BZx9" + good.substr(4), KX_BZ_NOT_BZIP, 0},
        {"not bzip2 at all", "hello world", KX_BZ_NOT_BZIP, 0},
        {"empty input", "", KX_BZ_UNEXPECTED_EOF, 0},
        {"header cut short", "BZ", KX_BZ_UNEXPECTED_EOF, 0},
        {"header only", "BZh9", 0, KX_BZ_UNEXPECTED_EOF},
        {"cut in the middle of a block", good.substr(0, good.size() / 2), 0, KX_BZ_UNEXPECTED_EOF},
        {"cut before the stream CRC", good.substr(0, good.size() - 2), 0, KX_BZ_UNEXPECTED_EOF},
        {"bad block signature", good.substr(0, 4) + "X" + good.substr(5), 0, KX_BZ_NOT_BZIP},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        bunzip_state *s = nullptr;
        int code = start_bunzip(&s, -1, r.stream.data(), r.stream.size());
        EXPECT_EQ(code, r.start_code);
        ASSERT_NE(s, nullptr);  // stored even on failure
        if (code == 0) {
            char buf[4096];
            int n;
            while ((n = read_bunzip(s, buf, sizeof buf)) > 0) {
            }
            EXPECT_EQ(n, r.read_code);
            EXPECT_EQ(read_bunzip(s, buf, sizeof buf), r.read_code);  // and stays so
        }
        dealloc_bunzip(s);
    }
}

TEST(Bunzip, DamagedBlocksAreDataErrors)
{
    bytes data = noise(3000, 9) + bytes(3000, 'k');
    bytes good = bzip2(data, 1);
    // The first block's CRC sits right after the 4-byte header and 6-byte signature.
    bytes bad_crc = good;
    bad_crc[12] ^= 0x01;
    bytes randomised = good;
    randomised[14] |= static_cast<char>(0x80);
    bytes bad_origin = good;  // origin pointer far beyond the block
    bad_origin[14] = 0x7f;
    bad_origin[15] = static_cast<char>(0xff);

    struct Row {
        const char *what;
        const bytes &stream;
        int code;
    } rows[] = {
        {"block CRC", bad_crc, KX_BZ_DATA_ERROR},
        {"randomised block", randomised, KX_BZ_OBSOLETE},
        {"origin pointer", bad_origin, KX_BZ_DATA_ERROR},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        // Asking for exactly the decoded size must already see the damage.
        bunzip_state *s;
        ASSERT_EQ(start_bunzip(&s, -1, r.stream.data(), r.stream.size()), 0);
        std::vector<char> buf(data.size());
        EXPECT_EQ(read_bunzip(s, buf.data(), static_cast<int>(buf.size())), r.code);
        dealloc_bunzip(s);
    }

    // The CRC of a later block fails only once that block is reached.
    bytes two = bzip2(noise(150000, 1), 1);
    bytes damaged = two;
    damaged[damaged.size() - 100] ^= 0x10;  // deep inside the second block's data
    int code;
    bytes got = decode(damaged, 4096, &code);
    EXPECT_LT(code, 0);
    EXPECT_NE(code, KX_BZ_END);
    EXPECT_GE(got.size(), 90000u);  // the first block came through before the error
    EXPECT_TRUE(got.substr(0, 90000) == noise(90000, 1));
}
