// Path, string and list helpers.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "lib/libkx.h"

namespace {

// Turns a null result into visible text, so a helper that returns null fails its comparison
// instead of breaking the std::string constructor.
std::string str(const char *p)
{
    return p ? std::string(p) : std::string("(null)");
}

}  // namespace

TEST(Paths, LastComponent)
{
    // The plain form takes what follows the last slash, so "a/b//" gives an empty text. The strip
    // form first cuts trailing slashes and finds b. The nostrip form differs from the plain one
    // only for "/", which it returns whole.
    struct Row {
        const char *in;
        const char *base, *nostrip, *strip, *stripped_in;
    } rows[] = {
        // input     basename  nostrip  strip  input after strip
        {"a/b", "b", "b", "b", "a/b"},
        {"a/b//", "", "", "b", "a/b"},
        {"/", "", "/", "/", "/"},
        {"///", "", "", "/", "/"},
        {"plain", "plain", "plain", "plain", "plain"},
        {"/bin/ls", "ls", "ls", "ls", "/bin/ls"},
        {"", "", "", "", ""},
    };
    for (const Row &r : rows) {
        SCOPED_TRACE(r.in);
        EXPECT_EQ(str(kx_basename(r.in)), r.base);
        EXPECT_EQ(str(kx_get_last_path_component_nostrip(r.in)), r.nostrip);
        // The strip form writes into its argument, so it gets a writable copy; the last column is
        // what remains in that copy.
        char buf[32];
        std::strcpy(buf, r.in);
        EXPECT_EQ(str(kx_get_last_path_component_strip(buf)), r.strip);
        EXPECT_STREQ(buf, r.stripped_in);
    }
}

TEST(Paths, ConcatPathFile)
{
    // Exactly one slash joins the parts: a trailing one in the path and leading ones in the name
    // merge, so "a" and "//b" give a/b. A null path acts like an empty one.
    struct Row {
        const char *path, *name, *want;
    } rows[] = {
        {"/bin/", "/ls", "/bin/ls"},
        {"/bin", "ls", "/bin/ls"},
        {nullptr, "x", "/x"},
        {"", "x", "/x"},
        {"a", "//b", "a/b"},
        {"/", "", "/"},
        {"d", "", "d/"},
    };
    for (const Row &r : rows) {
        char *got = concat_path_file(r.path, r.name);
        EXPECT_STREQ(got, r.want) << str(r.path) << " + " << r.name;
        // The joined path is a new allocation that the caller must free.
        std::free(got);
    }
}

TEST(Strings, LastCharIs)
{
    const char *s = "abc/";
    EXPECT_EQ(last_char_is(s, '/'), s + 3);
    EXPECT_EQ(last_char_is(s, 'c'), nullptr);
    // An empty text has no last character, so even its terminator must not match.
    EXPECT_EQ(last_char_is("", '\0'), nullptr);
    EXPECT_EQ(last_char_is(nullptr, '/'), nullptr);
}

TEST(Strings, SafeStrncpyAlwaysTerminates)
{
    char buf[5];
    // The filler makes a missing terminator show up as stray characters.
    std::memset(buf, 'Z', sizeof buf);
    EXPECT_EQ(safe_strncpy(buf, "abcdefgh", sizeof buf), buf);
    EXPECT_STREQ(buf, "abcd");
    EXPECT_STREQ(safe_strncpy(buf, "ab", sizeof buf), "ab");
    // Size 0 must not touch the destination at all.
    buf[0] = 'Q';
    safe_strncpy(buf, "xyz", 0);
    EXPECT_EQ(buf[0], 'Q');
    // Size 1 leaves an empty text.
    safe_strncpy(buf, "xyz", 1);
    EXPECT_STREQ(buf, "");
}

TEST(Strings, WhitespaceLowerAndIndex)
{
    const char *s = " \t\n word rest";
    EXPECT_STREQ(skip_whitespace(s), "word rest");
    EXPECT_STREQ(skip_non_whitespace(skip_whitespace(s)), " rest");
    EXPECT_STREQ(skip_whitespace("   "), "");
    EXPECT_STREQ(skip_non_whitespace("abc"), "");

    char up[] = "MiXeD 1A";
    EXPECT_STREQ(str_tolower(up), "mixed 1a");

    // Each word ends in a zero byte and an empty word ends the list, so searching for "" finds
    // nothing. "sho" fails because whole words are compared.
    static const char words[] = "add\0del\0show\0";
    EXPECT_EQ(index_in_strings(words, "add"), 0);
    EXPECT_EQ(index_in_strings(words, "show"), 2);
    EXPECT_EQ(index_in_strings(words, "sho"), -1);
    EXPECT_EQ(index_in_strings(words, ""), -1);
    EXPECT_EQ(index_in_strings("\0", "x"), -1);
}

TEST(List, AppendsInOrderAndPopsFromTheFront)
{
    llist *list = nullptr;
    EXPECT_EQ(llist_pop(&list), nullptr);
    char a[] = "a", b[] = "b", c[] = "c";
    llist_add_to_end(&list, a);
    llist_add_to_end(&list, b);
    llist_add_to_end(&list, c);
    EXPECT_EQ(llist_pop(&list), a);
    EXPECT_EQ(llist_pop(&list), b);
    // Appending after two pops checks that the new item lands behind c.
    llist_add_to_end(&list, a);
    EXPECT_EQ(llist_pop(&list), c);
    EXPECT_EQ(llist_pop(&list), a);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(llist_pop(&list), nullptr);

    // These items are heap copies, so std::free can release each one together with the list.
    llist_add_to_end(&list, xstrdup("x"));
    llist_add_to_end(&list, xstrdup("y"));
    llist_free(list, std::free);  // the sanitizer build reports anything left behind
}
