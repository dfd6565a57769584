// Shell parser: commands, pipelines, lists and compound commands into the command tree.
#include "shell/parser.h"

#include <cstdio>
#include <cstring>

#include "shell/input.h"
#include "shell/lexer.h"
#include "shell/runtime.h"
#include "shell/vars.h"

namespace {

// These sets are stored in keyword_check before the token_read they govern. SKIP_NEWLINES is left
// out wherever a newline must end the construct, and CHECK_ALIAS where a word is data, such as a
// case pattern.
constexpr int AKN = CHECK_ALIAS | CHECK_KEYWORD | SKIP_NEWLINES;
constexpr int AK = CHECK_ALIAS | CHECK_KEYWORD;
constexpr int KN = CHECK_KEYWORD | SKIP_NEWLINES;

constexpr int MAX_PARSE_DEPTH = 1000;
// Shared by all nested parser calls. The list at top level counts as one level itself, as
// parse_list takes a guard in every mode.
int parse_depth;

// Every nesting (compound bodies, command substitutions, function bodies)
// passes a guard; bounding the depth gives a hostile script a message
// instead of a stack overflow.
struct depth_guard {
    depth_guard()
    {
        if (++parse_depth > MAX_PARSE_DEPTH) {
            // A constructor that throws gets no destructor call, so its own increment must be
            // undone here. Zero also leaves a fresh count for the next parse.
            parse_depth = 0;
            syntax_fail("too deeply nested");
        }
    }
    ~depth_guard()
    {
        // After the limit was hit the count is already 0 while up to 1000 outer guards are still
        // being destroyed; without this test they would drive it negative and raise the limit for
        // later parses.
        if (parse_depth > 0)
            parse_depth--;
    }
    depth_guard(const depth_guard &) = delete;
    depth_guard &operator=(const depth_guard &) = delete;
};

// Reads a token and requires it to be `tok`.
void expect(int tok)
{
    // After parse_list the closing token is usually pushed back, so this reads that same token
    // again. Elsewhere the caller sets keyword_check first if a reserved word is wanted.
    if (token_read() != tok)
        unexpected_token(tok);
}

node *binary(int kind, node *left, node *right)
{
    node *n = node_new(kind);
    n->binary.left = left;
    n->binary.right = right;
    return n;
}

// Marks a command to run in the background.
node *make_background(node *n)
{
    // A pipeline carries its own flag and needs no extra node. A negated one arrives as NODE_NOT
    // and is wrapped below like any other command.
    if (n->kind == NODE_PIPELINE) {
        n->pipeline.background = 1;
        return n;
    }
    if (n->kind == NODE_REDIRECTED) {
        // Both kinds use the `redirected` member, so changing the kind keeps body and redirections
        // in place.
        n->kind = NODE_BACKGROUND;
        return n;
    }
    node *b = node_new(NODE_BACKGROUND);
    b->redirected.body = n;
    return b;
}

node *last_word()
{
    // The lexer's globals describe the latest word, so this must be called before another token is
    // read.
    return word_new(word_text, word_substitutions);
}

// Redirections after a compound command: a subshell keeps them itself,
// anything else is wrapped.
node *compound_redirections(node *n, bool subshell)
{
    node *list = nullptr;
    node **tail = &list;
    for (;;) {
        // No SKIP_NEWLINES: a newline ends the command, and a redirection on the next line belongs
        // to the next command. Keywords are checked because the token that stops the loop is
        // handed back to the caller, which may be waiting for `done` or `fi`.
        keyword_check = AK;
        if (token_read() != T_REDIR)
            break;
        node *r = pending_redirection;
        *tail = r;
        // Linking before the operand is read is fine, as parse_redirection_target fills in this
        // same node and may change its kind but not its address.
        tail = &r->file.next;
        parse_redirection_target();
    }
    token_pushed_back = true;
    if (!list)
        return n;
    if (subshell) {
        n->redirected.redirections = list;
        return n;
    }
    node *w = node_new(NODE_REDIRECTED);
    w->redirected.body = n;
    w->redirected.redirections = list;
    return w;
}

// `t` is the first token, already read by parse_command. Words, assignments and redirections go to
// three separate lists, each keeping its source order; the links rely on new nodes having a null
// `next`.
node *simple_command(int t)
{
    node *assigns = nullptr, *args = nullptr, *redirs = nullptr;
    node **atail = &assigns, **wtail = &args, **rtail = &redirs;
    int nargs = 0;
    for (;;) {
        if (t == T_WORD) {
            node *w = last_word();
            // Assignments count only before the first ordinary word: `a=1 cmd b=2` gives one
            // assignment and the two arguments `cmd` and `b=2`.
            if (!args && is_assignment(word_text)) {
                *atail = w;
                atail = &w->word.next;
            } else {
                *wtail = w;
                wtail = &w->word.next;
                nargs++;
            }
        } else if (t == T_REDIR) {
            node *r = pending_redirection;
            *rtail = r;
            rtail = &r->file.next;
            parse_redirection_target();
        } else {
            break;
        }
        // Only words in command position may be aliases.
        keyword_check = args ? 0 : CHECK_ALIAS;
        // CHECK_KEYWORD is never asked for here, so `done` in `echo done` stays a plain word.
        t = token_read();
    }
    // Only a lone word before `(` starts a function definition. In any other case the parenthesis
    // is pushed back and left for the callers to reject.
    if (t == T_LPAREN && nargs == 1 && !assigns && !redirs) {
        expect(T_RPAREN);
        const char *name = args->word.text;
        if (!is_name(name) || is_special_builtin_name(name))
            syntax_fail("Bad function name");
        keyword_check = AKN;
        // The body is parsed by parse_command directly, so a chain such as `f() g() h() ...` would
        // recurse without passing the guard in parse_list.
        depth_guard guard;
        node *f = node_new(NODE_FUNCTION);
        f->function.name = args->word.text;
        // Redirections written after a compound body are collected by this call and so become part
        // of the function body.
        f->function.body = parse_command();
        return f;
    }
    token_pushed_back = true;
    node *n = node_new(NODE_SIMPLE);
    n->simple.assignments = assigns;
    n->simple.args = args;
    n->simple.redirections = redirs;
    return n;
}

// The `"$@"` word of a for loop without `in`.
node *all_params_word()
{
    static const char text[] = {char(MARK_PARAM), char(PARAM_PLAIN | PARAM_QUOTED), '@', '=', '\0'};
    return word_new(scratch_strdup(text), nullptr);
}

node *case_command()
{
    node *n = node_new(NODE_CASE);
    if (token_read() != T_WORD)
        unexpected_token(T_WORD);
    n->case_.subject = last_word();
    keyword_check = AKN;
    expect(T_IN);
    node **tail = &n->case_.items;
    // Patterns are not subject to aliases, but keywords must be seen so that `esac` can end the
    // command, even with no items at all.
    keyword_check = KN;
    int t = token_read();
    while (t != T_ESAC) {
        node *item = node_new(NODE_CASE_ITEM);
        if (t == T_LPAREN)
            t = token_read();
        node **ptail = &item->case_item.patterns;
        // Alternatives form one list: `a|b)` yields the words `a` and `b` on a single item.
        for (;;) {
            if (t != T_WORD)
                unexpected_token(T_WORD);
            node *w = last_word();
            *ptail = w;
            ptail = &w->word.next;
            t = token_read();
            if (t != T_PIPE)
                break;
            t = token_read();
        }
        if (t != T_RPAREN)
            unexpected_token(T_RPAREN);
        // Mode 2 lets the body be empty, as in `a) ;;`, which leaves a null body.
        item->case_item.body = parse_list(2);
        *tail = item;
        tail = &item->case_item.next;
        keyword_check = KN;
        t = token_read();
        // The last item may leave out its `;;`.
        if (t == T_ESAC)
            break;
        if (t != T_ENDCASE)
            unexpected_token(T_ESAC);
        keyword_check = KN;
        t = token_read();
    }
    return n;
}

node *for_command()
{
    node *n = node_new(NODE_FOR);
    // A quoted name is refused even when its text would be a valid one.
    if (token_read() != T_WORD || word_quoted || !is_name(word_text))
        syntax_fail("Bad for loop variable");
    n->for_.variable = word_text;
    // Newlines may stand between the variable and `in`; when no `in`
    // follows, skipping them changes nothing, as `do` may follow them too.
    keyword_check = AKN;
    int t = token_read();
    if (t == T_IN) {
        node **tail = &n->for_.words;
        // The list may be empty: `for x in; do` gets no words, unlike a loop without `in`, which
        // gets the positional parameters.
        while ((t = token_read()) == T_WORD) {
            node *w = last_word();
            *tail = w;
            tail = &w->word.next;
        }
        if (t != T_NEWLINE && t != T_SEMI)
            unexpected_token(-1);
    } else {
        n->for_.words = all_params_word();
        // In `for x do` the token just read is the `do` itself and must be seen again by the
        // expect below; a semicolon is simply consumed.
        if (t != T_NEWLINE && t != T_SEMI)
            token_pushed_back = true;
    }
    keyword_check = AKN;
    expect(T_DO);
    n->for_.body = parse_list(0);
    expect(T_DONE);
    return n;
}

node *if_command()
{
    node *n = node_new(NODE_IF);
    node *cur = n;
    for (;;) {
        cur->if_.test = parse_list(0);
        expect(T_THEN);
        cur->if_.then_part = parse_list(0);
        int t = token_read();
        if (t == T_ELIF) {
            // Each `elif` becomes a nested NODE_IF in the else part, and one `fi` closes them all:
            // `if a; then b; elif c; then d; else e; fi` gives IF(a, b, IF(c, d, e)). Looping
            // instead of recursing keeps long chains from using up depth.
            node *e = node_new(NODE_IF);
            cur->if_.else_part = e;
            cur = e;
            continue;
        }
        if (t == T_ELSE) {
            cur->if_.else_part = parse_list(0);
            expect(T_FI);
        } else if (t != T_FI) {
            unexpected_token(T_FI);
        }
        return n;
    }
}

node *loop_command(int kind)
{
    node *n = node_new(kind);
    n->loop.test = parse_list(0);
    expect(T_DO);
    n->loop.body = parse_list(0);
    expect(T_DONE);
    return n;
}

}  // namespace

[[noreturn]] void unexpected_token(int expected)
{
    // A longer text is cut to fit. The local buffer can be passed on because syntax_fail prints it
    // before it unwinds.
    char msg[96];
    if (expected >= 0)
        std::snprintf(msg, sizeof msg, "%s unexpected (expecting %s)", token_describe(last_token),
                      token_describe(expected));
    else
        std::snprintf(msg, sizeof msg, "%s unexpected", token_describe(last_token));
    syntax_fail(msg);
}

bool is_special_builtin_name(const char *name)
{
    // The built-ins whose table entry carries the special flag.
    static constexpr const char *special[] = {
        ".", ":", "break", "continue", "eval", "exec", "exit", "export", "readonly",
        "return", "set", "shift", "source", "times", "trap", "unset",
    };
    for (const char *s : special)
        if (std::strcmp(s, name) == 0)
            return true;
    return false;
}

// Builds a left-leaning tree: `a; b; c` becomes SEQ(SEQ(a, b), c). Modes 0 and 1 go straight to
// parse_and_or, so a closing token in first place fails in parse_command.
node *parse_list(int mode)
{
    depth_guard guard;
    node *list = nullptr;
    keyword_check = AKN;
    if (mode == 2 && token_peek_list_ends())
        return nullptr;
    for (;;) {
        node *n = parse_and_or();
        int t = token_read();
        // Done before joining, so `a; b &` puts only `b` in the background, while `a && b &`
        // covers the whole and-or list.
        if (t == T_AMP)
            n = make_background(n);
        list = list ? binary(NODE_SEQUENCE, list, n) : n;
        switch (t) {
        case T_EOF:
            if (heredoc_queue)
                heredocs_read_pending();
            else
                input_unget();
            return list;
        case T_NEWLINE:
            // Here-document bodies start right after this newline, so they must be read before any
            // further token.
            heredocs_read_pending();
            if (mode == 1)
                return list;
            break;
        case T_SEMI:
        case T_AMP:
            // In mode 1 a newline after `;` or `&` still ends the command line; any other token
            // begins the next command and is pushed back.
            if (token_read() == T_NEWLINE) {
                heredocs_read_pending();
                if (mode == 1)
                    return list;
            } else {
                token_pushed_back = true;
            }
            break;
        default:
            // At top level no caller is waiting for a closing token such as `)`, so it is an error
            // at once. In the other modes the caller checks it.
            if (mode == 1)
                unexpected_token(-1);
            token_pushed_back = true;
            return list;
        }
        keyword_check = AKN;
        if (token_peek_list_ends()) {
            if (mode == 1) {
                // A command line ends only at a newline or the end of input;
                // a closing keyword here has nothing to close, and the next
                // parse starts afresh, so it must not be left pushed back.
                if (last_token != T_EOF)
                    unexpected_token(-1);
                if (heredoc_queue)
                    heredocs_read_pending();
                else
                    input_unget();
            }
            return list;
        }
    }
}

// `&&` and `||` have equal precedence and group to the left: `a || b && c` becomes AND(OR(a, b),
// c).
node *parse_and_or()
{
    node *n = parse_pipeline();
    for (;;) {
        int t = token_read();
        if (t != T_AND && t != T_OR) {
            token_pushed_back = true;
            return n;
        }
        keyword_check = AKN;
        n = binary(t == T_AND ? NODE_AND : NODE_OR, n, parse_pipeline());
    }
}

node *parse_pipeline()
{
    bool negate = false;
    if (token_read() == T_BANG) {
        negate = true;
        // Newlines are not skipped after `!`, whereas they are after `|`, `&&` and `||`.
        keyword_check = AK;
    } else {
        token_pushed_back = true;
    }
    node *n = parse_command();
    int t = token_read();
    if (t == T_PIPE) {
        node *p = node_new(NODE_PIPELINE);
        node_list **tail = &p->pipeline.pipe_commands;
        for (;;) {
            // Cells are raw scratch memory, not nodes, so `next` has to be cleared by hand.
            node_list *cell = static_cast<node_list *>(scratch_alloc(sizeof(node_list)));
            cell->next = nullptr;
            cell->command = n;
            *tail = cell;
            tail = &cell->next;
            // `t` is the token after the command just stored, so the last command gets its cell
            // before the loop ends: `a | b | c` makes three cells.
            if (t != T_PIPE)
                break;
            keyword_check = AKN;
            n = parse_command();
            t = token_read();
        }
        n = p;
    }
    token_pushed_back = true;
    // The negation covers the whole pipeline: `! a | b` becomes NOT(PIPELINE(a, b)).
    if (negate) {
        node *x = node_new(NODE_NOT);
        x->not_.body = n;
        n = x;
    }
    return n;
}

node *parse_command()
{
    int t = token_read();
    node *n;
    switch (t) {
    case T_WORD:
    case T_REDIR:
        // Returns directly because simple_command gathers its own redirections.
        return simple_command(t);
    case T_LPAREN:
        n = node_new(NODE_SUBSHELL);
        n->redirected.body = parse_list(0);
        expect(T_RPAREN);
        break;
    case T_CASE:
        n = case_command();
        break;
    case T_FOR:
        n = for_command();
        break;
    case T_IF:
        n = if_command();
        break;
    case T_WHILE:
        n = loop_command(NODE_WHILE);
        break;
    case T_UNTIL:
        n = loop_command(NODE_UNTIL);
        break;
    case T_BEGIN:
        // Braces get no node of their own; the inner list is returned, and is wrapped only if
        // redirections follow.
        n = parse_list(0);
        expect(T_END);
        break;
    default:
        unexpected_token(-1);
    }
    return compound_redirections(n, t == T_LPAREN);
}

void parse_redirection_target()
{
    // Node and strip flag are taken before the operand is read, so that reading it cannot change
    // which redirection is filled in.
    node *r = pending_redirection;
    bool strip = heredoc_strip_tabs;
    if (token_read() != T_WORD)
        unexpected_token(-1);
    if (r->kind == NODE_HEREDOC) {
        // `<<EOF` has its body expanded; with any quoting, as in `<<'EOF'`, the kind stays
        // NODE_HEREDOC.
        if (!word_quoted)
            r->kind = NODE_HEREDOC_EXPAND;
        // The marker is compared with body lines as plain text: no
        // expansion may be in it; quoting is taken off.
        const char *s = word_text;
        // The marker grows as the unclaimed top string, so nothing else may be allocated from the
        // scratch stack before scratch_claim.
        char *out = scratch_top();
        bool bad = false;
        for (; *s; s++) {
            unsigned char c = (unsigned char)*s;
            if (c == MARK_QUOTE)
                continue;
            if (c == MARK_ESCAPE) {
                if (!s[1]) {
                    bad = true;
                    break;
                }
                // The escaped byte is taken literally, even if its value equals that of a mark.
                c = (unsigned char)*++s;
            } else if (is_mark(c)) {
                bad = true;
                break;
            }
            out = scratch_put_char(c, out);
        }
        // scratch_top is asked again because scratch_put_char may have moved the string while
        // growing it.
        std::size_t len = std::size_t(out - scratch_top());
        if (bad || len < 1 || len > 79)
            syntax_fail("Illegal eof marker for << redirection");
        out = scratch_put_char('\0', out);
        char *marker = scratch_claim(out);
        pending_heredoc *h = static_cast<pending_heredoc *>(scratch_alloc(sizeof(pending_heredoc)));
        h->next = nullptr;
        h->redirection = r;
        h->marker = marker;
        h->strip_tabs = strip;
        // Appended at the tail, so that for `cat <<A <<B` the queue holds A before B, the order in
        // which the bodies follow.
        pending_heredoc **pp = &heredoc_queue;
        while (*pp)
            pp = &(*pp)->next;
        *pp = h;
        return;
    }
    if (r->kind == NODE_DUP_OUT || r->kind == NODE_DUP_IN) {
        const char *s = word_text;
        // Only a single digit is settled here: `>&2` stores 2. `>&-` stores -1 with no word, and
        // `>&10` or `>&$fd` stores -1 together with dup_word, which tells the two apart.
        if (s[0] >= '0' && s[0] <= '9' && !s[1]) {
            r->dup.dup_fd = s[0] - '0';
        } else if (s[0] == '-' && !s[1]) {
            r->dup.dup_fd = -1;
        } else {
            r->dup.dup_fd = -1;
            r->dup.dup_word = last_word();
        }
        return;
    }
    r->file.target = last_word();
}
