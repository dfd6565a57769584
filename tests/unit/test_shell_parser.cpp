// Unit tests of the shell parser: tree shapes, here-documents, aliases, syntax errors, tree_render and function copies.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "shell/parser.h"
#include "tests/unit/shell_fixture.h"

namespace {

// Words with their marks in braces (see the lexer tests).
std::string visible(const char *t)
{
    std::string out;
    char buf[16];
    // Bytes are read as unsigned so that marks, whose values may lie above 0x7f, compare correctly
    // and print as two hex digits instead of a sign-extended number.
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(t); *s; s++) {
        unsigned c = *s;
        if (c == MARK_ESCAPE) {
            out += "{E}";
            // An escape mark that is the last byte has nothing to protect. Going on would put s on
            // the terminator, and the loop's own increment would then carry it past the end.
            if (!s[1])
                break;
            // The escaped byte replaces c and drops to the plain printing below, so a byte with
            // the value of a mark comes out as \xNN and is not taken for a mark.
            c = *++s;
        } else if (c == MARK_PARAM) {
            // The byte after the mark is shown as hex; the name and what follows are ordinary
            // text. So $z reads {P01}z=, where "z=" comes from later turns of the loop.
            std::snprintf(buf, sizeof buf, "{P%02x}", s[1]);
            out += buf;
            // If the following byte is zero it is the terminator. s then stays where it is, so
            // that the loop's increment lands on the end and not beyond it.
            if (s[1])
                s++;
            continue;
        } else if (c == MARK_QUOTE) {
            out += "{Q}";
            continue;
        } else if (c == MARK_SUBST || c == MARK_SUBST_QUOTED) {
            // The text holds just the mark; the commands hang from the word's substitutions list,
            // which shape() does not print. That is why FunctionBodyCopy checks that list by
            // itself.
            out += c == MARK_SUBST ? "{S}" : "{SQ}";
            continue;
        } else if (c == MARK_PARAM_END) {
            out += "{/P}";
            continue;
        }
        if (c == '\n') {
            // Written as backslash and n, so a here-document body stays on one line in the
            // expected strings.
            out += "\\n";
        } else if (c < 0x20 || c >= 0x7f) {
            std::snprintf(buf, sizeof buf, "\\x%02x", c);
            out += buf;
        } else {
            out += char(c);
        }
    }
    return out;
}

std::string shape(const node *n);

// The prefix goes before each word. With "=" an assignment x=1 prints as =x=1, which tells it from
// an argument of the same spelling. A null list gives an empty string, which join() leaves out.
std::string words(const node *w, const char *prefix = "")
{
    std::string out;
    for (; w; w = w->word.next) {
        if (!out.empty())
            out += ' ';
        out += prefix + visible(w->word.text);
    }
    return out;
}

std::string redirections(const node *r)
{
    // Indexed by kind minus NODE_TO, so the order must follow the node kinds from NODE_TO on; a
    // kind added or moved there needs the same change here. Both here-document kinds print "<<"
    // and differ by the quotes put around the body.
    static const char *const ops[] = {">", ">|", "<", "<>", ">>", ">&", "<&", "<<", "<<"};
    std::string out;
    // The descriptor and the link are read through file for every kind, duplications and
    // here-documents included, so this relies on those members sharing their leading fields.
    for (; r; r = r->file.next) {
        if (!out.empty())
            out += ' ';
        // The descriptor is printed even where the source leaves it out: >f gives 1>f and <&-
        // gives 0<&-.
        out += std::to_string(r->file.fd) + ops[r->kind - NODE_TO];
        if (r->kind == NODE_DUP_OUT || r->kind == NODE_DUP_IN) {
            // dup_word is set when the operand is known only after expansion, as in >&$fd, which
            // prints 1>&{P01}fd=. Otherwise dup_fd holds the number, and a negative one stands for
            // closing the descriptor.
            if (r->dup.dup_word)
                out += visible(r->dup.dup_word->word.text);
            else
                out += r->dup.dup_fd < 0 ? "-" : std::to_string(r->dup.dup_fd);
        } else if (r->kind == NODE_HEREDOC || r->kind == NODE_HEREDOC_EXPAND) {
            // Single quotes mark a body taken literally, double quotes one that will be expanded.
            // A here-document whose body was not read prints ? in place of the text, so a null
            // body is not followed.
            const char *q = r->kind == NODE_HEREDOC ? "'" : "\"";
            out += q + (r->heredoc.body ? visible(r->heredoc.body->word.text) : "?") + q;
        } else {
            out += visible(r->file.target->word.text);
        }
    }
    return out;
}

std::string join(std::initializer_list<std::string> parts)
{
    std::string out;
    for (const auto &p : parts) {
        // Leaving out empty parts keeps the separators meaningful: a command made of >f alone
        // prints cmd(1>f), not cmd(; ; 1>f).
        if (p.empty())
            continue;
        if (!out.empty())
            out += "; ";
        out += p;
    }
    return out;
}

// The tree as a compact expression of node kinds.
std::string shape(const node *n)
{
    // A null tree is a legal part of a larger one, such as the empty body in "a|b) ;;", which
    // prints as "a|b: -".
    if (!n)
        return "-";
    switch (n->kind) {
    case NODE_SIMPLE:
        return "cmd(" + join({words(n->simple.assignments, "="), words(n->simple.args),
                              redirections(n->simple.redirections)}) + ")";
    case NODE_PIPELINE: {
        // A pipeline carries its own background flag, so "a | b &" prints bgpipe(...) with no
        // bg(...) node around it.
        std::string out = n->pipeline.background ? "bgpipe(" : "pipe(";
        for (const node_list *l = n->pipeline.pipe_commands; l; l = l->next)
            out += shape(l->command) + (l->next ? ", " : "");
        return out + ")";
    }
    case NODE_REDIRECTED:
    case NODE_BACKGROUND:
    case NODE_SUBSHELL: {
        // These three kinds are all read through redirected, and so must share its layout. Without
        // redirections join() leaves just the body: bg(cmd(a)).
        const char *name = n->kind == NODE_REDIRECTED ? "redir(" : n->kind == NODE_BACKGROUND ? "bg(" : "sub(";
        return name + join({shape(n->redirected.body), redirections(n->redirected.redirections)}) + ")";
    }
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE: {
        const char *name = n->kind == NODE_AND ? "and(" : n->kind == NODE_OR ? "or(" : "seq(";
        return name + shape(n->binary.left) + ", " + shape(n->binary.right) + ")";
    }
    case NODE_IF:
        // An elif has no kind of its own: it appears as another if in the else part, as in
        // if(cmd(a), cmd(b), if(cmd(c), cmd(d), cmd(e))).
        return "if(" + shape(n->if_.test) + ", " + shape(n->if_.then_part) + ", " +
               shape(n->if_.else_part) + ")";
    case NODE_WHILE:
    case NODE_UNTIL:
        return std::string(n->kind == NODE_WHILE ? "while(" : "until(") + shape(n->loop.test) +
               ", " + shape(n->loop.body) + ")";
    case NODE_FOR:
        // A loop without "in" carries the word {P81}@= here, while "in" with no words leaves the
        // list empty and prints "for i(; ...". The two must stay distinct, since the first runs
        // over the parameters.
        return std::string("for ") + n->for_.variable + "(" + words(n->for_.words) + "; " +
               shape(n->for_.body) + ")";
    case NODE_CASE: {
        std::string out = "case " + visible(n->case_.subject->word.text) + "(";
        for (const node *i = n->case_.items; i; i = i->case_item.next) {
            std::string pats;
            // The patterns of one item are chained like ordinary words and joined by |, while the
            // items themselves are separated by "; ".
            for (const node *p = i->case_item.patterns; p; p = p->word.next)
                pats += (pats.empty() ? "" : "|") + visible(p->word.text);
            out += pats + ": " + shape(i->case_item.body) + (i->case_item.next ? "; " : "");
        }
        return out + ")";
    }
    case NODE_FUNCTION:
        return std::string("fn ") + n->function.name + "(" + shape(n->function.body) + ")";
    case NODE_NOT:
        return "not(" + shape(n->not_.body) + ")";
    default:
        // An unexpected kind shows its number in the failed comparison instead of being read
        // through the wrong member.
        return "?" + std::to_string(n->kind);
    }
}

// Fixture that turns source text into strings to compare. parse_all() drives the parser and
// captures its messages; shapes() and render() each pass it a callback that turns a tree into text
// at once, while the tree is still on the scratch stack.
class Parser : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_test_reset();
        shell_input_reset();
    }
    void TearDown() override
    {
        // Aliases are global to the process, so one left behind could change how the next test's
        // words are parsed.
        alias_remove_all();
        shell_input_reset();
        scratch_init();
    }

    // Parses every command line of `src`; `each` gets the trees. Returns
    // the error message, empty when there was none.
    template <class F>
    std::string parse_all(const std::string &src, F each)
    {
        // Only the captured text is kept. A syntax error unwinds out of this lambda and so ends
        // the loop; the caller learns of it from the text not being empty.
        std::string text = capture_stderr([&] {
            input_push_string(src.c_str());
            // The bound makes a parser that does not reach the end of input fail its comparison
            // instead of hanging the run. A source with more than 100 command lines would be cut
            // short.
            for (int guard = 0; guard < 100; guard++) {
                // Three results are possible: NODE_EOF at the end, null for a line without a
                // command, and a tree. "a\n\nb" therefore gives two trees although it has three
                // lines.
                node *n = parse_next_command(false);
                if (n == NODE_EOF)
                    break;
                if (n)
                    each(n);
            }
        }).first;
        // An error can stop the parse in the middle of the string, so the rest is dropped here
        // before the next call pushes its own.
        shell_input_reset();
        return text;
    }

    // Shapes of all command lines joined by " / ", or the error message.
    std::string shapes(const std::string &src)
    {
        std::string out;
        std::string err = parse_all(src, [&](node *n) { out += (out.empty() ? "" : " / ") + shape(n); });
        // Any message replaces the shapes gathered so far, so a row that expects a tree also
        // proves that nothing was written to standard error.
        return err.empty() ? out : err;
    }

    std::string render(const std::string &src)
    {
        std::string out;
        std::string err = parse_all(src, [&](node *n) {
            // The text is written at the top of the scratch stack and not claimed, so it must be
            // copied before the next parse reuses the space. scratch_top() is asked again
            // afterwards because a growing string can move to another block.
            char *end = tree_render(n, scratch_top());
            out.append(scratch_top(), std::size_t(end - scratch_top()));
        });
        return err.empty() ? out : err;
    }
};

// One row of the four tables below. name serves only to identify the row when it fails; expected
// is compared with the result of shapes() or render().
struct parse_row {
    const char *name;
    const char *src;
    const char *expected;
};

// An unquoted $z shows as {P01}z=, one inside double quotes or an expanded body as {P81}. In the
// first row | binds tightest, && and || group from the left with equal strength, and the & takes
// only e, not the list before it.
const parse_row shape_rows[] = {
    {"lists lean left", "a | b && c || d; e & f",
     "seq(seq(or(and(pipe(cmd(a), cmd(b)), cmd(c)), cmd(d)), bg(cmd(e))), cmd(f))"},
    {"pipeline in the background", "a | b &", "bgpipe(cmd(a), cmd(b))"},
    {"closer after a separator at the end", "a;\nb &", "cmd(a) / bg(cmd(b))"},
    {"one tree per line", "a\n\nb;\nc &\n", "cmd(a) / cmd(b) / bg(cmd(c))"},
    {"assignments only before the first argument", "x=1 y=$z cmd a=2 >f", "cmd(=x=1 =y={P01}z=; cmd a=2; 1>f)"},
    {"after assignments words are no keywords", "a=1 if", "cmd(=a=1; if)"},
    {"redirections alone", ">f 2>&1 <&- 3<>g", "cmd(1>f 2>&1 0<&- 3<>g)"},
    {"duplication of a word operand", "a >&$fd", "cmd(a; 1>&{P01}fd=)"},
    {"negation", "! a | b", "not(pipe(cmd(a), cmd(b)))"},
    {"subshell keeps its redirections", "(a; b) >f", "sub(seq(cmd(a), cmd(b)); 1>f)"},
    {"braces wrap redirections", "{ echo a; } >f", "redir(cmd(echo a); 1>f)"},
    {"a subshell in braces is wrapped", "{ (a) } >f", "redir(sub(cmd(a)); 1>f)"},
    {"background compound", "{ a; } &", "bg(cmd(a))"},
    {"redirected compound in the background", "{ a; } >f &", "bg(cmd(a); 1>f)"},
    {"if with elif and else", "if a; then b; elif c; then d; else e; fi",
     "if(cmd(a), cmd(b), if(cmd(c), cmd(d), cmd(e)))"},
    {"loops", "while a; do b; done; until c\ndo d\ndone",
     "seq(while(cmd(a), cmd(b)), until(cmd(c), cmd(d)))"},
    {"for with words", "for i in 1 \"2 3\"; do echo $i; done",
     "for i(1 {Q}2 3{Q}; cmd(echo {P01}i=))"},
    {"for without in runs over the parameters", "for i do echo; done", "for i({P81}@=; cmd(echo))"},
    {"for with an empty list", "for i in; do a; done", "for i(; cmd(a))"},
    {"newlines before in", "for i\n\nin a; do b; done", "for i(a; cmd(b))"},
    {"newlines before do without in", "for i\n\ndo b; done", "for i({P81}@=; cmd(b))"},
    {"case with the optional parenthesis", "case x in (x) echo y;; esac", "case x(x: cmd(echo y))"},
    {"case with alternatives and empty bodies", "case $v in\na|b) ;;\n*) z\nesac",
     "case {P01}v=(a|b: -; *: cmd(z))"},
    {"keywords as case patterns need the parenthesis", "case x in (esac) y;; esac", "case x(esac: cmd(y))"},
    {"function with a simple body", "f() echo hi", "fn f(cmd(echo hi))"},
    {"function with a group body", "g ( ) { a; b; }", "fn g(seq(cmd(a), cmd(b)))"},
    {"function named like a regular built-in", "cd() { :; }", "fn cd(cmd(:))"},
    {"newlines after operators", "a &&\n\nb |\nc", "and(cmd(a), pipe(cmd(b), cmd(c)))"},
    {"command substitution holding a case", "echo $(case x in x) echo;; esac)", "cmd(echo {S})"},
    {"keywords are only keywords in command position", "echo if then fi", "cmd(echo if then fi)"},
};

TEST_F(Parser, Shapes)
{
    // EXPECT lets the remaining rows run after a mismatch, and the row name tells which one
    // failed.
    for (const auto &row : shape_rows)
        EXPECT_EQ(shapes(row.src), row.expected) << row.name;
}

// Bodies are taken in the order of their operators once the command line's newline is reached, and
// quoting any part of the marker makes the body literal. A marker line counts only with its
// newline: in "cat <<E\nx\nE" the last E becomes body text, giving "x\nE".
const parse_row heredoc_rows[] = {
    {"expanded body", "cat <<E\na $x\n\"q\" \\$y \\z\nE\nnext",
     "cmd(cat; 0<<\"a {P81}x=\\n\"q\" $y {E}\\z\\n\") / cmd(next)"},
    {"quoted marker keeps the body literal", "cat <<'E'\na $x \\z 'q' `b`\nE\n",
     "cmd(cat; 0<<'a $x \\z 'q' `b`\\n')"},
    {"partly quoted marker", "cat <<E\"N\"D\nx\nEND\n", "cmd(cat; 0<<'x\\n')"},
    {"tabs stripped with <<-", "cat <<-E\n\t\tx\n\tE\n", "cmd(cat; 0<<\"x\\n\")"},
    {"two bodies in order", "a <<A; b <<B\n1\nA\n2\nB\n", "seq(cmd(a; 0<<\"1\\n\"), cmd(b; 0<<\"2\\n\"))"},
    {"marker must fill the whole line", "cat <<E\nEE\n E\nE \nE\n", "cmd(cat; 0<<\"EE\\n E\\nE \\n\")"},
    {"body ends at end of input", "cat <<E\nx\nE", "cmd(cat; 0<<\"x\\nE\")"},
    {"body read at the newline of a compound", "while cat <<E; do :; done\nb\nE\n",
     "while(cmd(cat; 0<<\"b\\n\"), cmd(:))"},
    {"command substitution in the body", "cat <<E\n$(echo a)\nE\n", "cmd(cat; 0<<\"{SQ}\\n\")"},
    {"a backquote on the line leaves the body alone", "cat <<E `a`\nbody\nE\n",
     "cmd(cat {S}; 0<<\"body\\n\")"},
    {"a newline inside $( ) is not the end of the line", "cat <<E; echo $(a\nb)\nbody\nE\n",
     "seq(cmd(cat; 0<<\"body\\n\"), cmd(echo {S}))"},
    {"a here-document of a substitution in a body follows that body",
     "cat <<E\n$(cat <<F)\nE\nf\nF\nnext", "cmd(cat; 0<<\"{SQ}\\n\") / cmd(next)"},
    {"a body inside $( ) on the same line comes first", "cat <<E $(cat <<F\nf\nF\n)\ne\nE\n",
     "cmd(cat {S}; 0<<\"e\\n\")"},
};

TEST_F(Parser, HereDocuments)
{
    for (const auto &row : heredoc_rows)
        EXPECT_EQ(shapes(row.src), row.expected) << row.name;
}

// Mark bytes in a body pass through as text: escaped where the body is
// expanded, kept alone where it is taken literally.
TEST_F(Parser, MarkBytesInHereDocuments)
{
    std::string literal, expanded;
    std::string err = parse_all("a <<'E'\n\x82\x88\nE\nb <<E\n\x82\nE\n", [&](node *n) {
        // The first command fills literal and the second expanded. This works because the first
        // body is not empty. The raw bytes are copied rather than passed through visible(), which
        // would hide the difference between a mark and its escape.
        std::string &dst = literal.empty() ? literal : expanded;
        dst = n->simple.redirections->heredoc.body->word.text;
    });
    EXPECT_EQ(err, "");
    EXPECT_EQ(literal, "\x82\x88\n");
    EXPECT_EQ(expanded, "\x81\x82\n");
}

TEST_F(Parser, Aliases)
{
    // The blank at the end of the value matters: it makes the next word a candidate for alias
    // expansion too, so "ll v" becomes "ls -l verbose", whereas in "echo ll" the argument stays as
    // it is.
    alias_set("ll", "ls -l ");
    alias_set("v", "verbose");
    alias_set("e", "");
    alias_set("loop", "while");
    // The value begins with the alias's own name. That name must not be expanded again inside its
    // own text, or the parse would not end.
    alias_set("self", "self x");
    EXPECT_EQ(shapes("ll v"), "cmd(ls -l verbose)");
    EXPECT_EQ(shapes("echo ll"), "cmd(echo ll)");
    EXPECT_EQ(shapes("x=1 v"), "cmd(=x=1; verbose)");
    EXPECT_EQ(shapes("e a"), "cmd(a)");
    EXPECT_EQ(shapes("loop a; do b; done"), "while(cmd(a), cmd(b))");
    EXPECT_EQ(shapes("self"), "cmd(self x)");
    EXPECT_EQ(shapes("'ll'"), "cmd({Q}ll{Q})");
    alias_set("c", "# note");
    EXPECT_EQ(shapes("e"), "");
    // The comment from the alias swallows the x up to the newline, and the line with e expands to
    // nothing. Neither gives a tree, so only v is left.
    EXPECT_EQ(shapes("c x\ne\nv"), "cmd(verbose)");
}

// The rows leave out the "sh: " prefix and the final newline, which the test adds. "expecting"
// appears where one particular token must follow: "while a; do b" needs done, but in "while do" a
// command of whatever form could have stood, so only the unexpected token is named.
const parse_row error_rows[] = {
    {"missing then", "if a; fi", "syntax error: \"fi\" unexpected (expecting \"then\")"},
    {"missing done", "while a; do b", "syntax error: end of file unexpected (expecting \"done\")"},
    {"missing fi", "if a; then b\n", "syntax error: end of file unexpected (expecting \"fi\")"},
    {"missing brace", "{ a", "syntax error: end of file unexpected (expecting \"}\")"},
    {"missing parenthesis", "(a", "syntax error: end of file unexpected (expecting \")\")"},
    {"empty body", "while do a; done", "syntax error: \"do\" unexpected"},
    {"stray closer", "a; fi", "syntax error: \"fi\" unexpected"},
    {"stray parenthesis", "a )", "syntax error: \")\" unexpected"},
    {"word after a compound", "{ a; } b", "syntax error: word unexpected"},
    {"operator without operand", "a &&", "syntax error: end of file unexpected"},
    {"pipe into nothing", "a | ;", "syntax error: \";\" unexpected"},
    {"double semicolon outside case", "a;;", "syntax error: \";;\" unexpected"},
    {"case without in", "case x y", "syntax error: word unexpected (expecting \"in\")"},
    {"case item without parenthesis", "case x in a b) ;; esac", "syntax error: word unexpected (expecting \")\")"},
    {"case without esac", "case x in a) b", "syntax error: end of file unexpected (expecting \"esac\")"},
    {"redirection without target", "a >", "syntax error: end of file unexpected"},
    {"redirection into an operator", "a > |", "syntax error: \"|\" unexpected"},
    {"special built-in as function name", "set() { :; }", "syntax error: Bad function name"},
    {"quoted function name", "'f'() { :; }", "syntax error: Bad function name"},
    {"function without closing parenthesis", "f( a", "syntax error: word unexpected (expecting \")\")"},
    {"quoted loop variable", "for \"i\" in a; do :; done", "syntax error: Bad for loop variable"},
    {"loop variable not a name", "for 1x in a; do :; done", "syntax error: Bad for loop variable"},
    {"for words ended by a wrong token", "for i in a b ) do", "syntax error: \")\" unexpected"},
    {"expansion in a marker", "cat <<$x", "syntax error: Illegal eof marker for << redirection"},
    {"substitution in a marker", "cat <<`a`", "syntax error: Illegal eof marker for << redirection"},
    {"empty marker", "cat <<''", "syntax error: Illegal eof marker for << redirection"},
    {"marker of 80 bytes",
     "cat <<xxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxxx",
     "syntax error: Illegal eof marker for << redirection"},
    {"command substitution not closed by )", "echo $(a; fi)", "syntax error: \"fi\" unexpected (expecting \")\")"},
};

TEST_F(Parser, SyntaxErrors)
{
    for (const auto &row : error_rows)
        EXPECT_EQ(shapes(row.src), std::string("sh: ") + row.expected + "\n") << row.name;
}

// A syntax error leaves nothing behind for the next command line: no
// pushed-back token, no queued here-document.
TEST_F(Parser, NextParseAfterError)
{
    // The error comes at the parenthesis, after the here-document was queued but before the
    // newline at which its body would be read. An entry left in the queue would make the next
    // command line look for a body.
    EXPECT_EQ(shapes("cat <<E )\nbody\nE\n"), "sh: syntax error: \")\" unexpected\n");
    EXPECT_EQ(heredoc_queue, nullptr);
    EXPECT_EQ(shapes("echo ok"), "cmd(echo ok)");
}

// Deep nesting is refused with a message instead of exhausting the stack.
TEST_F(Parser, DeepNesting)
{
    std::string deep(200000, '(');
    EXPECT_EQ(shapes(deep), "sh: syntax error: too deeply nested\n");
    std::string subst;
    // Nested substitutions reach the parser by way of words rather than subshells, so the limit
    // has to hold on that path as well.
    for (int i = 0; i < 100000; i++)
        subst += "$(";
    EXPECT_EQ(shapes("echo " + subst), "sh: syntax error: too deeply nested\n");
    // The limit must leave room for reasonable input: 100 levels still parse. Comparing the first
    // 8 characters, two times "sub(", is enough to tell the tree from an error message.
    std::string fine(100, '(');
    fine += "a";
    fine += std::string(100, ')');
    EXPECT_EQ(shapes(fine).substr(0, 8), "sub(sub(");
}

// The rendering is a summary, not source to be parsed again: assignments, the & of a background
// command, here-document bodies, function bodies and case patterns after the first are left out or
// shortened. An elif comes out as a nested if, hence the two fi in its row.
const parse_row render_rows[] = {
    {"simple command and redirections", "x=1 echo a  b 2>f <&- >&3 <<E\nE\n", "echo a b 2>f 0<&- 1>&3 0<<..."},
    {"pipeline and lists", "a | b && c || d; e &", "a | b && c || d; e"},
    {"subshell and negation", "! (a)", "!(a)"},
    {"if with else", "if a; then b; else c; fi", "if a; then b; else c; fi"},
    {"elif nests", "if a; then b; elif c; then d; fi", "if a; then b; else if c; then d; fi; fi"},
    {"loops", "while a; do b; done; until c; do d; done", "while a; do b; done; until c; do d; done"},
    {"for", "for i in 1 2; do echo $i; done", "for i in 1 2; do echo ${i}; done"},
    {"for over the parameters", "for i do :; done", "for i in \"${@}\"; do :; done"},
    {"case shows the first pattern", "case $x in a|b) c;; *) ;; esac", "case ${x} in a) c;; *) ;; esac"},
    {"function", "f() { a; }", "f() { ... }"},
    {"quoting and escapes", "echo 'a b' \"c $d\" \\$e \\\\ \\'", "echo \"a b\" \"c ${d}\" \\$e \\\\ \\'"},
    {"parameter operators", "echo ${a:-b} ${c#d} ${#e} \"${f%%g}\"", "echo ${a:-b} ${c#d} ${#e} \"${f%%g}\""},
    {"substitutions and arithmetic", "echo $(a) \"`b`\" $((1+2)) $(($(c)))",
     "echo $(...) \"\"$(...)\"\" $((1+2)) $((\"$(...)\"))"},
};

TEST_F(Parser, Render)
{
    for (const auto &row : render_rows)
        EXPECT_EQ(render(row.src), row.expected) << row.name;
}

// A function body outlives the scratch stack: the copy must not point into
// it (the sanitizer build catches a stale pointer).
TEST_F(Parser, FunctionBodyCopy)
{
    // The function combines many node kinds, so that the copy has to follow links of each sort:
    // lists, a loop, a case, quoted words, a substitution, redirections, a here-document and a
    // negated pipeline.
    const char *src =
        "f() { for i in a \"$b\"; do case $i in x|y) echo $(c) <<E; esac; done >f 2>&-; ! g | h; }\nbody\nE\n";
    function_body *fb = nullptr;
    std::string before;
    {
        // When this scope closes, the space of the parsed tree is released, so the checks after it
        // can rely on nothing but the copy.
        scratch_mark_scope mark;
        std::string err = parse_all(src, [&](node *n) {
            // A failing ASSERT returns from this lambda only. fb then stays null, and the check
            // after the block ends the test before it is used.
            ASSERT_EQ(n->kind, NODE_FUNCTION);
            before = shape(n->function.body);
            fb = tree_copy_for_function(n->function.body);
        });
        ASSERT_EQ(err, "");
        // Overwrite the released area's contents with fresh allocations.
        for (int i = 0; i < 64; i++)
            std::memset(scratch_alloc(256), 0x5a, 256);
    }
    ASSERT_NE(fb, nullptr);
    // The count covers holds beyond the owner's own reference, so a fresh copy starts at 0, not 1.
    EXPECT_EQ(fb->refcount, 0);
    EXPECT_EQ(shape(fb->tree), before);
    EXPECT_EQ(before, "seq(redir(for i(a {Q}{P81}b={Q}; case {P01}i=(x|y: cmd(echo {S}; 0<<\"body\\n\"))); "
                      "1>f 2>&-), not(pipe(cmd(g), cmd(h))))");
    // The path runs from the sequence through the redirected loop and the case to the echo
    // command, whose second word is $(c). The printed shape would show {S} even if the copy had
    // lost the commands of the substitution.
    ASSERT_NE(fb->tree->binary.left->redirected.body->for_.body->case_.items->case_item.body
                  ->simple.args->word.next->word.substitutions, nullptr);
    // A hold raises the count to 1 and the matching release brings it back to 0 with the body
    // still alive. A release at 0 is the one that frees it, so fb must not be read after the last
    // line.
    function_body_hold(fb);
    function_body_release(fb);
    EXPECT_EQ(fb->refcount, 0);
    function_body_release(fb);  // the owner's drop frees it
}
}  // namespace
