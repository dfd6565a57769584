// The applet table's order and the help screen's wrapped name list.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <algorithm>
#include <string>
#include <vector>

#include "applet_table.h"
#include "frame/applets.h"
#include "lib/messages.h"

namespace {

std::string list_text(const std::string &pool)
{
    char *buf = nullptr;
    size_t len = 0;
    FILE *f = open_memstream(&buf, &len);
    kx_print_applet_list(f, pool.c_str());
    fclose(f);
    std::string s(buf, len);
    free(buf);
    return s;
}

std::vector<std::string> split_lines(const std::string &s)
{
    std::vector<std::string> out;
    size_t pos = 0, nl;
    while ((nl = s.find('\n', pos)) != std::string::npos) {
        out.push_back(s.substr(pos, nl - pos));
        pos = nl + 1;
    }
    return out;
}

// The names of the full table, read from the one list everything comes from.
std::string full_pool()
{
    std::string path = std::string(KX_SOURCE_DIR) + "/frame/applets.tab";
    FILE *f = fopen(path.c_str(), "r");
    EXPECT_NE(f, nullptr);
    std::string pool;
    char line[4096];
    while (f && fgets(line, sizeof line, f)) {
        if (line[0] == '#' || line[0] == '\n')
            continue;
        *strchr(line, '\t') = '\0';
        pool += line;
        pool += '\0';
    }
    if (f)
        fclose(f);
    return pool;
}

}  // namespace

TEST(AppletList, FullTableWrapsIntoSixLines)
{
    std::string pool = full_pool();
    ASSERT_EQ(std::count(pool.begin(), pool.end(), '\0'), 47);
    std::string text = list_text(pool + '\0');
    auto lines = split_lines(text);
    // Six lines of names and the empty line of the closing "\n\n".
    ASSERT_EQ(lines.size(), 7u) << text;
    const char *first[] = {"[", "ftpput", "ln", "poweroff", "smuxctl", "vi"};
    for (int i = 0; i < 6; i++) {
        ASSERT_EQ(lines[i][0], '\t');
        EXPECT_EQ(lines[i].compare(1, strlen(first[i]), first[i]), 0) << lines[i];
        if (i < 5) {
            EXPECT_EQ(lines[i].back(), ',') << lines[i];
        }
    }
    EXPECT_TRUE(text.size() > 6 && text.compare(text.size() - 6, 6, "zcip\n\n") == 0);
    EXPECT_TRUE(lines[6].empty());
}

TEST(AppletList, BuiltTableWrapsAtFiftyThreeColumns)
{
    // Rebuild the pool of the built table and walk the printed lines.
    std::string pool;
    for (int n = 0; n < KX_NUM_APPLETS; n++) {
        pool += applet_name_pool + applet_name_offsets[n];
        pool += '\0';
    }
    std::string text = list_text(pool + '\0');
    if (KX_NUM_APPLETS == 0) {
        EXPECT_EQ(text, "\n\n");
        return;
    }
    auto lines = split_lines(text);
    int names = 0;
    for (size_t i = 0; i + 1 < lines.size(); i++) {
        const std::string &l = lines[i];
        ASSERT_EQ(l[0], '\t');
        // A line is only ended once it has reached 53 characters.
        if (i + 2 < lines.size()) {
            EXPECT_EQ(l.back(), ',');
            EXPECT_GE(l.size() - 1, 53u) << l;
        }
        names += 1 + std::count(l.begin(), l.end() - (l.back() == ',' ? 1 : 0), ',');
    }
    EXPECT_EQ(names, KX_NUM_APPLETS);
}

TEST(AppletTable, NamesAreSortedAndFound)
{
    for (int n = 0; n < KX_NUM_APPLETS; n++) {
        const char *name = applet_name_pool + applet_name_offsets[n];
        EXPECT_EQ(applet_lookup(name), n) << name;
        if (n) {
            EXPECT_LT(strcmp(applet_name_pool + applet_name_offsets[n - 1], name), 0);
        }
    }
    const char *absent[] = {"", "cd", "zzzz", "aaaa", "kestrix", "traceroutezzzzzz"};
    for (const char *name : absent)
        EXPECT_EQ(applet_lookup(name), -1) << name;
}

// The help text of a name, or nothing for a name that is no applet (the
// binary's own); either way the end is xfunc_die with the applet's status.
TEST(ShowUsage, TextOfTheNameOrNothing)
{
    EXPECT_EXIT(
        {
            applet_name = "kestrix";
            xfunc_error_retval = 3;
            kx_show_usage();
        },
        ::testing::ExitedWithCode(3), "^$");
    if (applet_lookup("test") >= 0) {
        EXPECT_EXIT(
            {
                applet_name = "test";
                kx_show_usage();
            },
            ::testing::ExitedWithCode(1),
            "^Kestrix vv[^\n]* multi-call binary\n\nUsage: test EXPRESSION\n  or   \\[ EXPRESSION \\]\n\n"
            "Check file types and compares values returning an exit code\n"
            "determined by the value of EXPRESSION\n\n$");
    }
}
