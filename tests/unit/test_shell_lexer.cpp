// Unit tests of the shell lexer: tokens, the word encoding, input reading and the lexer's syntax errors.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "tests/unit/shell_fixture.h"

namespace {

// The word encoding made readable: marks in braces, other unprintable
// bytes as \xNN. The byte after {E} is always shown as a byte.
std::string visible(const char *t)
{
    std::string out;
    char buf[16];
    auto byte = [&](unsigned char c) {
        if (c < 0x20 || c >= 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    };
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(t); *s; s++) {
        switch (*s) {
        case MARK_ESCAPE:
            out += "{E}";
            if (s[1])
                byte(*++s);
            break;
        case MARK_PARAM:
            std::snprintf(buf, sizeof buf, "{P%02x}", s[1]);
            out += buf;
            if (s[1])
                s++;
            break;
        case MARK_PARAM_END: out += "{/P}"; break;
        case MARK_SUBST: out += "{S}"; break;
        case MARK_SUBST_QUOTED: out += "{SQ}"; break;
        case MARK_ARITH:
            out += "{A";
            if (s[1])
                out += char(*++s);
            out += "}";
            break;
        case MARK_ARITH_END: out += "{/A}"; break;
        case MARK_QUOTE: out += "{Q}"; break;
        default: byte(*s);
        }
    }
    return out;
}

const char *const plain_token_names[] = {
    "EOF", "NL", "R", "W", ";", "&", "&&", "||", "|", "(", ")", ";;", "`",
};

// Every token of the input, read without keyword or alias checks.
std::string describe_tokens()
{
    std::string out;
    for (int guard = 0; guard < 1000; guard++) {
        int t = token_read();
        if (!out.empty())
            out += ' ';
        if (t == T_WORD) {
            out += "W(" + visible(word_text) + ")";
        } else if (t == T_REDIR) {
            static const char *const ops[] = {">", ">|", "<", "<>", ">>", ">&", "<&", "<<", "<<"};
            out += "R" + std::to_string(pending_redirection->file.fd) +
                   ops[pending_redirection->kind - NODE_TO];
            if (heredoc_strip_tabs)
                out += "-";
        } else {
            out += plain_token_names[t];
        }
        if (t == T_EOF)
            break;
    }
    return out;
}

class Lexer : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_test_reset();
        shell_input_reset();
        prompt_wanted = false;
    }
    void TearDown() override
    {
        shell_input_reset();
        scratch_init();
    }

    // Tokens of `src`, or the message of the syntax error it raises.
    std::string lex(const std::string &src)
    {
        std::string result;
        std::string err = capture_stderr([&] {
            input_push_string(src.c_str());
            result = describe_tokens();
        }).first;
        shell_input_reset();
        return err.empty() ? result : err;
    }
};

struct lex_row {
    const char *name;
    const char *src;
    const char *expected;
};

const lex_row token_rows[] = {
    {"operators and their doubles", "a&&b||c;;d|e&f;g(h)",
     "W(a) && W(b) || W(c) ;; W(d) | W(e) & W(f) ; W(g) ( W(h) ) EOF"},
    {"blanks and comments", "  a\t# b c\nd#e", "W(a) NL W(d#e) EOF"},
    {"line continuation between words", "a \\\nb", "W(a) W(b) EOF"},
    {"backslash at the very end stays literal", "echo a\\", "W(echo) W(a{E}\\) EOF"},
    {"descriptor digit makes a redirection", "2>f", "R2> W(f) EOF"},
    {"a longer word is not a descriptor", "x2>f", "W(x2) R1> W(f) EOF"},
    {"a quoted digit is not a descriptor", "\"2\">f", "W({Q}2{Q}) R1> W(f) EOF"},
    {"every redirection operator", "<a >b >>c >|d <>e 3>&4 <&- <<E <<-F",
     "R0< W(a) R1> W(b) R1>> W(c) R1>| W(d) R0<> W(e) R3>& W(4) R0<& W(-) R0<< W(E) R0<<- W(F) EOF"},
};

const lex_row encoding_rows[] = {
    {"single quotes escape glob characters", "'a*b $x'", "W({Q}a{E}*b $x{Q})"},
    {"backslash outside quotes", "\\*\\a\\$", "W({E}*a$)"},
    {"backslash in double quotes", "\"\\$\\a\\\\\\\"\"", "W({Q}${E}\\a{E}\\\"{Q})"},
    {"mark bytes from input are escaped", "a\x81\x88z", "W(a{E}\\x81{E}\\x88z)"},
    {"mark bytes in quotes too", "'\x85'\"\x86\"", "W({Q}{E}\\x85{Q}{Q}{E}\\x86{Q})"},
    {"UTF-8 passes as ordinary bytes", "\xc3\xa9", "W(\\xc3\\xa9)"},
    {"plain parameter", "$x$_y1", "W({P01}x={P01}_y1=)"},
    {"positional parameter with two digits", "$10 ${12}", "W({P01}10=) W({P01}12=)"},
    {"special parameters", "$?$#$@", "W({P01}?={P01}#={P01}@=)"},
    {"parameter count and length", "${#} ${#x}", "W({P01}#=) W({P0a}x=)"},
    {"quoted parameter", "\"$x\"", "W({Q}{P81}x={Q})"},
    {"operators with and without colon", "${x:-a b}${y=c}", "W({P12}x=a b{/P}{P05}y=c{/P})"},
    {"trim operators", "${x%a}${x%%b}${x#c}${x##d}",
     "W({P06}x=a{/P}{P07}x=b{/P}{P08}x=c{/P}{P09}x=d{/P})"},
    {"nested operands", "${a:-${b:+c}}", "W({P12}a={P13}b=c{/P}{/P})"},
    {"a lone dollar is text", "$ a$ \"$\"", "W($) W(a$) W({Q}${Q})"},
    {"arithmetic", "$((1+(2)))", "W({A }1+(2){/A})"},
    {"arithmetic in double quotes", "\"$((1))\"", "W({Q}{A\"}1{/A}{Q})"},
    {"nested arithmetic is a subexpression", "$(( $((1+2)) * 3 ))", "W({A } ((1+2)) * 3 {/A})"},
    {"parenthesised nested arithmetic", "$(( ($((2)) ) ))", "W({A } (((2)) ) {/A})"},
    {"command substitutions", "$(echo a)b \"`echo`\"", "W({S}b) W({Q}{SQ}{Q})"},
};

TEST_F(Lexer, Tokens)
{
    for (const auto &row : token_rows)
        EXPECT_EQ(lex(row.src), row.expected) << row.name;
}

TEST_F(Lexer, WordEncoding)
{
    for (const auto &row : encoding_rows)
        EXPECT_EQ(lex(row.src), std::string(row.expected) + " EOF") << row.name;
}

TEST_F(Lexer, CommandSubstitutionTreesInOrder)
{
    input_push_string("a$(b)c`d`\"$(e f)\"");
    ASSERT_EQ(token_read(), T_WORD);
    std::string names;
    int count = 0;
    for (node_list *l = word_substitutions; l; l = l->next, count++) {
        ASSERT_NE(l->command, nullptr);
        ASSERT_EQ(l->command->kind, NODE_SIMPLE);
        names += l->command->simple.args->word.text;
    }
    EXPECT_EQ(count, 3);
    EXPECT_EQ(names, "bde");
    EXPECT_EQ(visible(word_text), "a{S}c{S}{Q}{SQ}{Q}");
    EXPECT_EQ(token_read(), T_EOF);
}

const lex_row error_rows[] = {
    {"open double quote", "echo \"abc", "sh: syntax error: Unterminated quoted string\n"},
    {"open single quote", "echo 'abc", "sh: syntax error: Unterminated quoted string\n"},
    {"unfinished operand", "echo ${x:-abc", "sh: syntax error: Missing '}'\n"},
    {"unfinished operand at a newline", "echo ${x:-abc\n}", "sh: syntax error: Missing '}'\n"},
    {"name missing", "echo ${}", "sh: syntax error: Bad substitution\n"},
    {"unknown operator", "echo ${x!}", "sh: syntax error: Bad substitution\n"},
    {"colon before a trim", "echo ${x:%a}", "sh: syntax error: Bad substitution\n"},
    {"length with an operator", "echo ${#x:-a}", "sh: syntax error: Bad substitution\n"},
    {"open arithmetic", "echo $((1+2", "sh: syntax error: Missing '))'\n"},
    {"open backquote", "echo `abc", "sh: syntax error: EOF in backquote substitution\n"},
    {"open command substitution", "echo $(abc",
     "sh: syntax error: end of file unexpected (expecting \")\")\n"},
    {"stray token inside backquotes", "echo `a )`", "sh: syntax error: \")\" unexpected\n"},
};

TEST_F(Lexer, SyntaxErrors)
{
    for (const auto &row : error_rows)
        EXPECT_EQ(lex(row.src), row.expected) << row.name;
}

// Messages carry the line at which the token started, except for the two
// errors that are found only at the end of the text.
TEST_F(Lexer, ErrorLineNumbers)
{
    shell_state.command_name = "x.sh";
    EXPECT_EQ(lex("a\n\"b\nc\nd"), "sh: x.sh: line 2: syntax error: Unterminated quoted string\n");
    EXPECT_EQ(lex("a\n${x:-'b\nc'"), "sh: x.sh: line 3: syntax error: Missing '}'\n");
    EXPECT_EQ(lex("a\n`b\nc"), "sh: x.sh: line 3: syntax error: EOF in backquote substitution\n");
}

// A file source is read in blocks: lines crossing a block, NUL bytes
// (dropped) and a last line without a newline.
TEST_F(Lexer, FileInputAcrossBlocks)
{
    char path[] = "/tmp/kx-lexer-XXXXXX";
    int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    std::string text(4090, 'x');
    text += " ab";
    text += '\0';
    text += std::string("cd\nef\0\0g", 8);
    ASSERT_EQ(write(fd, text.data(), text.size()), ssize_t(text.size()));
    close(fd);
    input_push_file(path, INPUT_PUSH);
    unlink(path);
    std::string got = describe_tokens();
    EXPECT_EQ(got, "W(" + std::string(4090, 'x') + ") W(abcd) NL W(efg) EOF");
    // The end of input stays visible after it was seen once.
    EXPECT_EQ(token_read(), T_EOF);
}

// An alias value is read in place of the word; its end ends a word, and a
// value ending in a blank makes the next word an alias candidate too.
TEST_F(Lexer, AliasValues)
{
    alias_set("ll", "ls -l ");
    alias_set("q", "'x'y");
    input_push_string("ll q q");
    keyword_check = CHECK_ALIAS;
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "ls");
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "-l");
    ASSERT_EQ(token_read(), T_WORD);  // alias-checked thanks to the blank
    EXPECT_EQ(visible(word_text), "{Q}x{Q}y");
    ASSERT_EQ(token_read(), T_WORD);  // no longer checked
    EXPECT_STREQ(word_text, "q");
    EXPECT_EQ(token_read(), T_EOF);
    alias_remove_all();
}
// Removing or redefining an alias while its value is being read keeps the
// value alive until the lexer is done with it (the sanitizer build catches
// a value freed too early).
TEST_F(Lexer, AliasChangedWhileInUse)
{
    alias_set("a", "echo x y");
    alias_set("b", "old value");
    input_push_string("a b");
    keyword_check = CHECK_ALIAS;
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "echo");
    EXPECT_EQ(alias_remove("a"), 0);
    EXPECT_EQ(alias_lookup("a"), nullptr);
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "x");
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "y");
    ASSERT_EQ(token_read(), T_WORD);  // the dead alias is deleted once its value ended
    EXPECT_STREQ(word_text, "b");
    bool still_there = false;
    for (shell_alias *p = alias_table[alias_hash("a")]; p; p = p->next)
        still_there |= std::strcmp(p->name, "a") == 0;
    EXPECT_FALSE(still_there);
    EXPECT_EQ(token_read(), T_EOF);
    input_pop_to_base();

    input_push_string("b b");
    keyword_check = CHECK_ALIAS;
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "old");
    alias_set("b", "new");
    alias_set("b", "newer");  // "new" was never read: freed at once (the leak check sees it)
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "value");
    ASSERT_EQ(token_read(), T_WORD);  // not alias-checked: not in command position
    EXPECT_STREQ(word_text, "b");
    input_pop_to_base();
    input_push_string("b");
    keyword_check = CHECK_ALIAS;
    ASSERT_EQ(token_read(), T_WORD);
    EXPECT_STREQ(word_text, "newer");
    alias_remove_all();
}
}  // namespace
