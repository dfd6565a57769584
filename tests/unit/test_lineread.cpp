// Backslash escapes, chunk and line reading, and the yes/no prompt.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "lib/libkx.h"
#include "tests/unit/testutil.h"

TEST(Escapes, DecodesAndStopsWhereItShould)
{
    struct Row {
        const char *after_backslash;
        int want;
        int used;
    } rows[] = {
        {"101", 65, 3},
        {"400", 32, 2},  // a digit that would reach 256 stays for the caller
        {"0", 0, 1},
        {"377", 255, 3},
        {"777", 63, 2},
        {"08", 0, 1},
        {"x41", 65, 3},
        {"x4g", 4, 2},
        {"xff1", 255, 3},
        {"xg", '\\', 0},  // no hex digit: the x is left for the caller
        {"x", '\\', 0},
        {"q", '\\', 0},
        {"", '\\', 0},
        {"a", 7, 1},
        {"b", 8, 1},
        {"f", 12, 1},
        {"n", 10, 1},
        {"r", 13, 1},
        {"t", 9, 1},
        {"v", 11, 1},
        {"\\", '\\', 1},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.after_backslash);
        const char *p = r.after_backslash;
        char c = kx_process_escape_sequence(&p);
        EXPECT_EQ(static_cast<unsigned char>(c), r.want);
        EXPECT_EQ(p - r.after_backslash, r.used);
    }
}

TEST(Lines, FgetsAndGetlineOverLongAndOddInput)
{
    std::string longline(200, 'x');  // several 80-byte growth steps
    std::FILE *f = stream_of("one\n" + longline + "\n\nlast");
    char *l;

    l = xmalloc_fgets(f);
    EXPECT_STREQ(l, "one\n");
    std::free(l);
    l = xmalloc_getline(f);
    EXPECT_EQ(std::string(l), longline);
    std::free(l);
    l = xmalloc_getline(f);
    EXPECT_STREQ(l, "");  // an empty line is not the end of the file
    std::free(l);
    l = xmalloc_fgets(f);
    EXPECT_STREQ(l, "last");  // no newline at the end of the file
    std::free(l);
    EXPECT_EQ(xmalloc_fgets(f), nullptr);
    EXPECT_EQ(xmalloc_getline(f), nullptr);
    std::fclose(f);
}

TEST(Lines, ChunkStopsAtNulAndCountsIt)
{
    std::FILE *f = stream_of(std::string("ab\ncd\0ef", 8));
    std::size_t n = 99;
    // Without a length the newline does not end the chunk, a NUL does.
    char *c = kx_get_chunk_from_file(f, nullptr);
    EXPECT_EQ(std::string(c, 6), std::string("ab\ncd\0", 6));
    std::free(c);
    c = kx_get_chunk_from_file(f, &n);
    EXPECT_STREQ(c, "ef");
    EXPECT_EQ(n, 2u);
    std::free(c);
    EXPECT_EQ(kx_get_chunk_from_file(f, &n), nullptr);
    EXPECT_EQ(n, 0u);
    std::fclose(f);

    f = stream_of(std::string("a\0b\n", 4));
    c = kx_get_chunk_from_file(f, &n);
    EXPECT_EQ(n, 2u);
    std::free(c);
    std::fclose(f);
}

TEST(Confirmation, FirstNonBlankDecidesAndTheLineIsConsumed)
{
    struct Row {
        const char *input;
        bool want;
    } rows[] = {
        {"  yes\nnext", true}, {"Y\n", true}, {"\n", false}, {"", false},
        {"no\n", false},       {" \t n y\n", false}, {"yy", true},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.input);
        // Replace standard input by the text, then read what the prompt left.
        std::FILE *f = stream_of(r.input);
        ASSERT_NE(f, nullptr);
        with_stdin(fileno(f), [&] {
            EXPECT_EQ(kx_ask_confirmation(), r.want);
            std::string rest;
            int ch;
            while ((ch = std::getchar()) != EOF)
                rest += static_cast<char>(ch);
            const char *nl = std::strchr(r.input, '\n');
            EXPECT_EQ(rest, nl ? nl + 1 : "");
        });
        std::fclose(f);
    }
}
