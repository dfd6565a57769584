// Shell lexer: splits input into tokens and encodes words with marks for quoting and expansions.
#include "shell/lexer.h"

#include <cstdlib>
#include <cstring>
#include <initializer_list>

#include "shell/input.h"
#include "shell/parser.h"
#include "shell/runtime.h"

// Flags for the next token_read call alone, which clears them to 0 on return. A caller that wants
// newlines skipped, or keywords or aliases recognised, has to set them before each read.
int keyword_check;
int last_token;
// When set, token_scan hands out last_token again instead of reading input. The word_* variables
// still describe that token, and a T_WORD goes through token_read's keyword and alias checks again
// under the flags then in force.
bool token_pushed_back;
char *word_text;
bool word_quoted;
node_list *word_substitutions;
// Set by redirection_token just before T_REDIR is returned, with kind and descriptor filled in;
// the target word has not been read at that point.
node *pending_redirection;
bool prompt_wanted;
// Set when token_scan returns a newline. The PS2 prompt is put off until another token is really
// asked for, so a command that is complete at its newline does not cause one.
bool prompt_pending;
bool in_old_backquote;
// Here-documents whose operator has been seen but whose body has not been read, in the order the
// bodies appear in the input.
pending_heredoc *heredoc_queue;
bool heredoc_strip_tabs;
node end_of_file_node;

namespace {

// Character classes of the word scanner.
enum : unsigned char {
    // C_WORD has to stay 0: make_class_table starts from zeroed tables, so a byte it does not list
    // is an ordinary word character.
    C_WORD = 0, C_NEWLINE, C_BACKSLASH, C_OPEN_SQ, C_OPEN_DQ, C_CLOSE_QUOTE, C_BACKQUOTE,
    C_DOLLAR, C_CLOSE_BRACE, C_OPEN_PAREN, C_CLOSE_PAREN, C_EOF, C_NEEDS_ESCAPE, C_ENDS_WORD,
    C_IGNORED,
};

// One row per SYNTAX_ context and 258 columns: the bytes 0 to 255 plus END_OF_INPUT (256) and
// END_OF_ALIAS (257). Any result of the reader can thus be an index without a range check, but the
// scanner's own -1 must not reach the table.
struct class_table {
    unsigned char cls[4][258];
};

constexpr class_table make_class_table()
{
    class_table t{};
    for (int ctx = 0; ctx < 4; ctx++) {
        unsigned char *c = t.cls[ctx];
        const bool plain = ctx == SYNTAX_PLAIN, dq = ctx == SYNTAX_DQ, sq = ctx == SYNTAX_SQ,
                   arith = ctx == SYNTAX_ARITH;
        c[END_OF_INPUT] = C_EOF;
        // The end of an alias value ends an unquoted word, so the word does not run on into the
        // text behind the alias. Within quotes or arithmetic it is not a character at all and is
        // dropped.
        c[END_OF_ALIAS] = plain ? C_ENDS_WORD : C_IGNORED;
        for (int ch : {'\t', ' ', '&', ';', '<', '>', '|'})
            c[ch] = plain ? C_ENDS_WORD : C_WORD;
        c[int('\n')] = C_NEWLINE;
        // Quoted, these get MARK_ESCAPE in front, which keeps a quoted * distinguishable from a
        // bare one in the stored word.
        for (int ch : {'!', '*', '-', '/', ':', '=', '?', '[', ']', '~'})
            c[ch] = (dq || sq) ? C_NEEDS_ESCAPE : C_WORD;
        c[int('"')] = plain ? C_OPEN_DQ : dq ? C_CLOSE_QUOTE : C_WORD;
        c[int('$')] = sq ? C_WORD : C_DOLLAR;
        c[int('\'')] = plain ? C_OPEN_SQ : sq ? C_CLOSE_QUOTE : C_WORD;
        // In arithmetic the parentheses have classes of their own because word_scan must count
        // them to know which "))" closes the expression.
        c[int('(')] = plain ? C_ENDS_WORD : arith ? C_OPEN_PAREN : C_WORD;
        c[int(')')] = plain ? C_ENDS_WORD : arith ? C_CLOSE_PAREN : C_WORD;
        c[int('\\')] = sq ? C_NEEDS_ESCAPE : C_BACKSLASH;
        c[int('`')] = sq ? C_WORD : C_BACKQUOTE;
        c[int('}')] = sq ? C_WORD : C_CLOSE_BRACE;
        // Input bytes that happen to equal a mark are escaped, or they would be read back as
        // quoting or expansion marks.
        for (int ch = MARK_ESCAPE; ch <= MARK_QUOTE; ch++)
            c[ch] = C_NEEDS_ESCAPE;
    }
    return t;
}

constexpr class_table char_classes = make_class_table();

// Keywords, sorted for the binary search, in token order.
constexpr const char *keyword_names[] = {
    "!", "case", "do", "done", "elif", "else", "esac", "fi", "for", "if", "in", "then",
    "until", "while", "{", "}",
};

// Indexed by token number, so the order must follow the token enumeration, keywords included.
constexpr const char *token_names[TOKEN_COUNT] = {
    "end of file", "newline", "redirection", "word", "\";\"", "\"&\"", "\"&&\"", "\"||\"",
    "\"|\"", "\"(\"", "\")\"", "\";;\"", "\"`\"", "\"!\"", "\"case\"", "\"do\"", "\"done\"",
    "\"elif\"", "\"else\"", "\"esac\"", "\"fi\"", "\"for\"", "\"if\"", "\"in\"", "\"then\"",
    "\"until\"", "\"while\"", "\"{\"", "\"}\"",
};

// A set with one bit per token number, which works only while those numbers stay below 32.
constexpr unsigned list_closers = (1u << T_EOF) | (1u << T_RPAREN) | (1u << T_ENDCASE) |
    (1u << T_BACKQUOTE) | (1u << T_DO) | (1u << T_DONE) | (1u << T_ELIF) | (1u << T_ELSE) |
    (1u << T_ESAC) | (1u << T_FI) | (1u << T_THEN) | (1u << T_END);

// Binary search giving the token number, or -1 for no keyword. The position is added to
// FIRST_KEYWORD, so array order and token order must agree. For "do" the probes are index 7
// ("fi"), 3 ("done"), 1 ("case") and 2, giving FIRST_KEYWORD + 2.
int keyword_find(const char *text)
{
    int lo = 0, hi = int(sizeof keyword_names / sizeof keyword_names[0]) - 1;
    while (lo <= hi) {
        int mid = (lo + hi) / 2;
        int cmp = std::strcmp(text, keyword_names[mid]);
        if (cmp == 0)
            return FIRST_KEYWORD + mid;
        if (cmp < 0)
            hi = mid - 1;
        else
            lo = mid + 1;
    }
    return -1;
}

// Plain comparisons rather than the <cctype> functions: they do not depend on the locale and are
// defined for 256 and 257, which the reader also returns.
inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool is_name_start(int c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }
inline bool is_name_char(int c) { return is_name_start(c) || is_digit(c); }
inline bool is_special_param(int c)
{
    return c == '!' || c == '#' || c == '$' || c == '*' || c == '-' || c == '?' || c == '@';
}

// Appends one byte to the top string.
inline char *put(int c, char *p)
{
    // The string may lie elsewhere after the block is extended, so callers must go on with the
    // returned pointer, and a place inside the string has to be remembered as an offset.
    if (p == scratch_stack.block_end)
        p = scratch_grow_or_flush();
    *p++ = char(c);
    return p;
}

// Called after a newline inside an unfinished construct, before the next line is read.
inline void want_ps2()
{
    if (prompt_wanted)
        set_prompt(2);
}

// Raises a syntax error reported at the current line instead of the line at
// which the token started.
[[noreturn]] void syntax_fail_here(const char *text)
{
    // token_scan recorded the line where the token began, which can be many lines above the place
    // where a missing terminator is noticed.
    shell_state.token_line_no = cur_input.line_no;
    syntax_fail(text);
}

// One word being scanned; the members are the scanner's state.
struct word_scanner {
    int ctx;
    // Kept apart from ctx because ctx changes to SYNTAX_ARITH inside "$((...))" while the
    // surrounding double quotes stay open.
    bool in_dq;
    // True once any part was quoted or backslashed. Such a word is no keyword, alias or descriptor
    // number.
    bool quoted = false;
    bool heredoc;
    // The marker was quoted, so the body is stored byte for byte, without MARK_ESCAPE.
    bool heredoc_quoted;
    int param_depth = 0;     // open ${...} operands
    int param_dq_depth = 0;  // of those, opened inside double quotes
    bool in_arith = false;
    int arith_saved_ctx = SYNTAX_PLAIN;
    int arith_paren = 0;
    node_list *subs = nullptr;
    // Points at the link to fill next, which keeps the list in the order of the marks in the word.
    // At first it points into this object itself, so a word_scanner must not be copied.
    node_list **subs_tail = &subs;

    char *dollar(char *out);
    char *parameter(int c, char *out);
    char *substitution(bool old_style, char *out);
    bool heredoc_marker_line(const char *rest);
};

// After the first character of a line of a here-document body matched the
// marker's first one: true when the line is the marker (consumed then).
// Otherwise the characters read are given back.
bool word_scanner::heredoc_marker_line(const char *rest)
{
    // Reads only as far as the line agrees with the marker. For the marker EOF, rest is "OF": the
    // input "OF\n" gives n = 3 and n - 1 == 2, a match. With "OFX" the X makes n exceed len, and
    // all three characters are given back.
    char buf[82];
    int n = 0;
    int len = int(std::strlen(rest));
    for (;;) {
        int c = input_next_char();
        // These values do not fit a byte, so they go back to the reader instead of into buf, and
        // word_scan meets them again.
        if (c == END_OF_INPUT || c == END_OF_ALIAS) {
            input_unget();
            break;
        }
        buf[n++] = char(c);
        if (c == '\n') {
            if (n - 1 == len && std::memcmp(buf, rest, std::size_t(len)) == 0) {
                // word_scan never sees this newline, so it is counted here. On a mismatch the
                // newline is given back uncounted and word_scan counts it.
                cur_input.line_no++;
                return true;
            }
            break;
        }
        if (n > len || c != (unsigned char)rest[n - 1] || n >= 80)
            break;
    }
    if (n > 0) {
        char *text = static_cast<char *>(shell_alloc(std::size_t(n) + 1));
        std::memcpy(text, buf, std::size_t(n));
        text[n] = '\0';
        // input_unget steps back by only one character, so a longer stretch is pushed as a string.
        // With no alias attached, the text is freed when popped, hence the heap copy. The
        // END_OF_ALIAS that follows it is skipped or ignored by word_scan.
        input_push_alias_text(text, nullptr);
    }
    return false;
}

// Entered with the $ already consumed; decides between arithmetic, command substitution, parameter
// and a literal $, and returns the new end of the word.
char *word_scanner::dollar(char *out)
{
    int c = input_next_char();
    if (c == '(') {
        int c2 = input_next_char();
        if (c2 == '(') {
            if (ctx == SYNTAX_ARITH) {
                // A nested $(( )) becomes a parenthesised subexpression of
                // the outer one; storing both parentheses keeps their count
                // straight with ordinary ones around it.
                out = put('(', out);
                out = put('(', out);
                // Both inner closers then take the counted branch of C_CLOSE_PAREN. In
                // $((1+$((2)))) the count goes 2, 1, 0, and only the last two parentheses end the
                // expression.
                arith_paren += 2;
            } else {
                out = put(MARK_ARITH, out);
                // The byte after MARK_ARITH records whether the expression stood in double quotes.
                out = put(ctx == SYNTAX_DQ ? '"' : ' ', out);
                in_arith = true;
                // One saved context is enough, because nested arithmetic is folded into the outer
                // expression and never gets here.
                arith_saved_ctx = ctx;
                arith_paren = 0;
                ctx = SYNTAX_ARITH;
            }
            return out;
        }
        input_unget();
        return substitution(false, out);
    }
    if (c == '{' || is_name_start(c) || is_digit(c) || is_special_param(c))
        return parameter(c, out);
    // A $ that starts no expansion is plain text. The character after it goes back, so that in
    // "cost $" the quote still closes the string.
    out = put('$', out);
    input_unget();
    return out;
}

// Stores MARK_PARAM, a subtype byte, the name and "=". For ${x:-y} that is MARK_PARAM,
// PARAM_DEFAULT | PARAM_COLON, x, =; word_scan then adds the operand y and MARK_PARAM_END. Forms
// without an operand, such as $x and ${x}, have no end mark.
char *word_scanner::parameter(int c, char *out)
{
    out = put(MARK_PARAM, out);
    // An offset, not a pointer, since a later put may move the string. The subtype is known only
    // after the name, so a 0 holds its place.
    std::size_t subtype_at = std::size_t(out - scratch_top());
    out = put(0, out);
    int subtype = PARAM_PLAIN;
    bool braced = c == '{';
    if (braced) {
        c = input_next_char();
        if (c == '#') {
            c = input_next_char();
            if (c == '}') {
                // ${#} is the count of positional parameters.
                out = put('#', out);
                out = put('=', out);
                scratch_top()[subtype_at] = char(PARAM_PLAIN | ((ctx == SYNTAX_DQ || ctx == SYNTAX_ARITH) ? PARAM_QUOTED : 0));
                return out;
            }
            subtype = PARAM_LENGTH;
        }
    }
    // the name
    if (is_name_start(c)) {
        do {
            out = put(c, out);
            c = input_next_char();
        } while (is_name_char(c));
    } else if (is_digit(c)) {
        do {
            out = put(c, out);
            c = input_next_char();
        } while (is_digit(c));
    } else if (is_special_param(c)) {
        out = put(c, out);
        // An unbraced special parameter is one character long and nothing is read past it; -1 says
        // there is nothing to give back.
        c = braced ? input_next_char() : -1;
    } else {
        syntax_fail("Bad substitution");
    }
    out = put('=', out);
    if (!braced) {
        if (c != -1)
            input_unget();
    } else if (subtype == PARAM_LENGTH) {
        if (c != '}')
            syntax_fail("Bad substitution");
    } else {
        int flags = 0;
        // The colon combines only with - + ? and =, so ${x:%y} is an error.
        if (c == ':') {
            flags = PARAM_COLON;
            c = input_next_char();
            if (c != '-' && c != '+' && c != '?' && c != '=')
                syntax_fail("Bad substitution");
        }
        switch (c) {
        case '}': subtype = PARAM_PLAIN; break;
        case '-': subtype = PARAM_DEFAULT; break;
        case '+': subtype = PARAM_ALTERNATE; break;
        case '?': subtype = PARAM_ERROR; break;
        case '=': subtype = PARAM_ASSIGN; break;
        case '%':
        case '#': {
            // One character of lookahead separates % from %%. In ${f%.c} the "." goes back and
            // begins the operand; in ${f%%.*} the second % is consumed and the operand is ".*".
            int c2 = input_next_char();
            bool twice = c2 == c;
            if (!twice)
                input_unget();
            subtype = c == '%' ? (twice ? PARAM_TRIM_RIGHT_LONG : PARAM_TRIM_RIGHT)
                               : (twice ? PARAM_TRIM_LEFT_LONG : PARAM_TRIM_LEFT);
            break;
        }
        default:
            syntax_fail("Bad substitution");
        }
        subtype |= flags;
        // ${x} has already consumed its brace. The other forms stay open, and word_scan reads
        // their operand as part of the same word until C_CLOSE_BRACE.
        if ((subtype & PARAM_TYPE_MASK) != PARAM_PLAIN) {
            param_depth++;
            if (in_dq)
                param_dq_depth++;
        }
    }
    if (ctx == SYNTAX_DQ || ctx == SYNTAX_ARITH)
        subtype |= PARAM_QUOTED;
    scratch_top()[subtype_at] = char(subtype);
    return out;
}

// Restores what the lexer and the reader were doing around the parse of a
// command substitution, also when the parse unwinds.
struct substitution_guard {
    char *saved_word;
    std::size_t saved_len;
    bool saved_backquote = in_old_backquote;
    bool saved_prompt = prompt_wanted;
    int saved_check = keyword_check;
    int saved_token = last_token;
    int saved_line = shell_state.token_line_no;
    // If the parse unwinds, the pushed backquote text may still be on the source stack; popping
    // down to this source brings the reader back to the enclosing input.
    input_source *saved_source = input_top;
    // Here-documents of the enclosing line: their bodies follow that line,
    // so newlines and the end of the text inside the substitution must not
    // read them.
    pending_heredoc *outer_heredocs = heredoc_queue;

    // An interrupt that became pending meanwhile is taken only once all of
    // the lexer's state is back, so the destructor may unwind.
    ~substitution_guard() noexcept(false)
    {
        interrupt_hold_scope hold;
        std::free(saved_word);
        in_old_backquote = saved_backquote;
        prompt_wanted = saved_prompt;
        while (input_top != saved_source)
            input_pop_source();
        // Bodies the substitution left unread come after the outer ones.
        pending_heredoc **pp = &outer_heredocs;
        while (*pp)
            pp = &(*pp)->next;
        *pp = heredoc_queue;
        heredoc_queue = outer_heredocs;
    }
};

// Parses the command, appends its tree to subs and puts a single mark in the word. The mark
// carries no reference: the nth mark belongs to the nth list entry.
char *word_scanner::substitution(bool old_style, char *out)
{
    // The inner parse allocates on the scratch stack, over the top string:
    // keep the part of the word built so far on the heap meanwhile.
    std::size_t len = std::size_t(out - scratch_top());
    char *copy = static_cast<char *>(shell_alloc(len ? len : 1));
    std::memcpy(copy, scratch_top(), len);
    // From here on the guard owns copy, so a syntax error in the inner parse frees it as well.
    substitution_guard guard{copy, len};
    heredoc_queue = nullptr;
    bool quoted_here = ctx == SYNTAX_DQ || ctx == SYNTAX_ARITH;
    node *tree;
    if (old_style) {
        // The backquoted text is collected first, with one level of backslashes removed, and then
        // parsed as a source of its own. An inner \` thus becomes a plain backquote that starts a
        // nested substitution.
        char *p = scratch_top();
        for (;;) {
            int c = input_next_char_no_alias_end();
            if (c == '`')
                break;
            if (c == '\\') {
                c = input_next_char_no_alias_end();
                if (c == '\n') {
                    cur_input.line_no++;
                    want_ps2();
                    continue;
                }
                if (c != '\\' && c != '`' && c != '$' && !(c == '"' && in_dq))
                    p = put('\\', p);
            }
            if (c == END_OF_INPUT)
                syntax_fail_here("EOF in backquote substitution");
            if (c == '\n') {
                cur_input.line_no++;
                want_ps2();
            }
            p = put(c, p);
        }
        p = put('\0', p);
        // Claimed because the reader takes characters straight from this text while the parser
        // allocates further scratch memory.
        char *text = scratch_claim(p);
        input_push_string(text);
        // The whole text has been read already, so its newlines must not bring up a prompt.
        prompt_wanted = false;
        in_old_backquote = true;
        tree = parse_list(2);
        // Everything of the text must belong to the command list.
        if (token_read() != T_EOF)
            unexpected_token(-1);
        input_pop_source();
        token_pushed_back = false;
    } else {
        // Parsed directly from the live input, so a ")" inside quotes or a nested construct does
        // not end the substitution; only a T_RPAREN left over after the list does.
        tree = parse_list(2);
        if (token_read() != T_RPAREN)
            unexpected_token(T_RPAREN);
    }
    // The inner parse used these variables for its own tokens. token_read tests keyword_check
    // after this word is finished, and would find 0 there without the restore.
    keyword_check = guard.saved_check;
    last_token = guard.saved_token;
    shell_state.token_line_no = guard.saved_line;
    // Allocated before the word is put back, since the unfinished word must be the top string
    // while it grows.
    node_list *cell = static_cast<node_list *>(scratch_alloc(sizeof(node_list)));
    cell->next = nullptr;
    cell->command = tree;
    *subs_tail = cell;
    subs_tail = &cell->next;
    out = scratch_put_text(copy, len, scratch_top());
    return put(quoted_here ? MARK_SUBST_QUOTED : MARK_SUBST, out);
}

// Reads the operator of a redirection whose descriptor word was just scanned.
int redirection_token(int c, int fd)
{
    int kind;
    // Cleared for each redirection, so a << does not inherit the tab stripping of an earlier <<-.
    heredoc_strip_tabs = false;
    int n = input_next_char();
    if (c == '>') {
        // No digit in front means standard output for > and standard input for <.
        if (fd < 0)
            fd = 1;
        if (n == '>')
            kind = NODE_APPEND;
        else if (n == '|')
            kind = NODE_CLOBBER;
        else if (n == '&')
            kind = NODE_DUP_OUT;
        else {
            input_unget();
            kind = NODE_TO;
        }
    } else {
        if (fd < 0)
            fd = 0;
        if (n == '&')
            kind = NODE_DUP_IN;
        else if (n == '>')
            kind = NODE_FROMTO;
        else if (n == '<') {
            kind = NODE_HEREDOC;
            int m = input_next_char();
            if (m == '-')
                heredoc_strip_tabs = true;
            else
                input_unget();
        } else {
            input_unget();
            kind = NODE_FROM;
        }
    }
    // Both characters of the operator, or the lookahead given back, are settled by now, so the
    // next token read is the target word.
    node *r = node_new(kind);
    r->file.fd = fd;
    pending_redirection = r;
    return T_REDIR;
}

int token_scan()
{
    // Comes before the prompt and the line number, since repeating a token reads no input.
    if (token_pushed_back) {
        token_pushed_back = false;
        return last_token;
    }
    if (prompt_pending)
        set_prompt(2);
    shell_state.token_line_no = cur_input.line_no;
    for (;;) {
        int c = input_next_char();
        switch (c) {
        case ' ':
        case '\t':
        case END_OF_ALIAS:
            continue;
        case '#':
            // The newline goes back so that it still comes out as T_NEWLINE. An alias end does not
            // stop a comment, which may run on into the text behind the alias.
            do
                c = input_next_char();
            while (c != '\n' && c != END_OF_INPUT);
            input_unget();
            continue;
        case '\\': {
            int n = input_next_char();
            // A backslash-newline between tokens vanishes. Any other backslash begins a word, and
            // word_scan wants the character after it unread.
            if (n == '\n') {
                cur_input.line_no++;
                want_ps2();
                continue;
            }
            input_unget();
            return word_scan(c, SYNTAX_PLAIN, nullptr, false);
        }
        case END_OF_INPUT:
            return T_EOF;
        case '\n':
            cur_input.line_no++;
            if (prompt_wanted)
                prompt_pending = true;
            return T_NEWLINE;
        case '(':
            return T_LPAREN;
        case ')':
            return T_RPAREN;
        case '&':
        case '|':
        case ';': {
            // A doubled character is one operator: "&&" gives T_AND, while "& &" gives T_AMP
            // twice.
            int n = input_next_char();
            if (n == c)
                return c == '&' ? T_AND : c == '|' ? T_OR : T_ENDCASE;
            input_unget();
            return c == '&' ? T_AMP : c == '|' ? T_PIPE : T_SEMI;
        }
        default:
            return word_scan(c, SYNTAX_PLAIN, nullptr, false);
        }
    }
}

}  // namespace

const char *token_describe(int tok)
{
    return tok >= 0 && tok < TOKEN_COUNT ? token_names[tok] : "token";
}

bool token_closes_list(int tok)
{
    // The range test must come first, because shifting by a negative or too large count is
    // undefined.
    return tok >= 0 && tok < TOKEN_COUNT && ((list_closers >> tok) & 1u);
}

// Scans from the character c, already read, and builds the encoded word at the scratch top.
// Returns T_WORD with the result in word_text, word_quoted and word_substitutions, or T_REDIR when
// the text turns out to be a redirection. A null heredoc_end means an ordinary word; otherwise a
// whole body is read up to its marker line.
int word_scan(int c, int context, const char *heredoc_end, bool strip_tabs)
{
    word_scanner ws;
    ws.ctx = context;
    ws.in_dq = context == SYNTAX_DQ;
    ws.heredoc = heredoc_end != nullptr;
    ws.heredoc_quoted = ws.heredoc && context == SYNTAX_SQ;
    bool line_start = ws.heredoc;
    char *out = scratch_top();
    for (;; c = input_next_char()) {
        if (line_start) {
            // Alias ends turn up here when heredoc_marker_line gave characters back. Tabs are
            // dropped before the comparison, so with <<- an indented marker is found too.
            while (c == END_OF_ALIAS || (strip_tabs && c == '\t'))
                c = input_next_char();
            line_start = false;
            if (c == (unsigned char)heredoc_end[0] && ws.heredoc_marker_line(heredoc_end + 1)) {
                // The marker line is consumed completely; -1 keeps the end of the function from
                // giving a character back.
                c = -1;
                break;
            }
        }
        switch (char_classes.cls[ws.ctx][c]) {
        case C_WORD:
            out = put(c, out);
            break;
        case C_NEWLINE:
            if (ws.ctx == SYNTAX_PLAIN)
                goto word_end;
            out = put(c, out);
            cur_input.line_no++;
            want_ps2();
            line_start = ws.heredoc;
            break;
        case C_BACKSLASH: {
            int n = input_next_char_no_alias_end();
            // A backslash as the last character of the input stands for itself. The end goes back
            // so that the loop meets it next and finishes the word.
            if (n == END_OF_INPUT) {
                out = put(MARK_ESCAPE, out);
                out = put('\\', out);
                input_unget();
                break;
            }
            if (n == '\n') {
                cur_input.line_no++;
                want_ps2();
                break;
            }
            // Within double quotes other backslashes are kept: "\q" stores an escaped backslash
            // and then q. In a here-document \" keeps its backslash too, as quotes are plain text
            // there.
            if (ws.ctx == SYNTAX_DQ && n != '$' && n != '\\' && n != '`' &&
                !(n == '"' && !ws.heredoc)) {
                out = put(MARK_ESCAPE, out);
                out = put('\\', out);
            }
            // The single-quote row serves as the list of characters that need a mark when quoted.
            if (char_classes.cls[SYNTAX_SQ][n] == C_NEEDS_ESCAPE)
                out = put(MARK_ESCAPE, out);
            out = put(n, out);
            ws.quoted = true;
            break;
        }
        case C_OPEN_SQ:
            ws.ctx = SYNTAX_SQ;
            if (!ws.heredoc)
                out = put(MARK_QUOTE, out);
            break;
        case C_OPEN_DQ:
            ws.in_dq = true;
            ws.ctx = SYNTAX_DQ;
            if (!ws.heredoc)
                out = put(MARK_QUOTE, out);
            break;
        case C_CLOSE_QUOTE:
            // Quote characters in a here-document body are text, unless they stand in a ${...}
            // operand or in arithmetic.
            if (ws.heredoc && ws.param_depth == 0 && !ws.in_arith) {
                out = put(c, out);
                break;
            }
            ws.quoted = true;
            // In "${x:-"a"}" the quotes around a are read while an operand opened inside double
            // quotes is pending, so they do not end the outer quoting.
            if (ws.param_dq_depth == 0) {
                ws.in_dq = false;
                ws.ctx = SYNTAX_PLAIN;
            }
            if (!ws.heredoc)
                out = put(MARK_QUOTE, out);
            break;
        case C_BACKQUOTE:
            out = ws.substitution(true, out);
            break;
        case C_DOLLAR:
            out = ws.dollar(out);
            break;
        case C_CLOSE_BRACE:
            if (ws.param_depth > 0) {
                out = put(MARK_PARAM_END, out);
                ws.param_depth--;
                if (ws.param_dq_depth > 0)
                    ws.param_dq_depth--;
            } else {
                out = put('}', out);
            }
            break;
        case C_OPEN_PAREN:
            ws.arith_paren++;
            out = put('(', out);
            break;
        case C_CLOSE_PAREN:
            if (ws.arith_paren > 0) {
                ws.arith_paren--;
                out = put(')', out);
            } else {
                // At depth 0 only two parentheses in a row end the expression; a single one is
                // stored as text.
                int n = input_next_char();
                if (n == ')') {
                    out = put(MARK_ARITH_END, out);
                    ws.in_arith = false;
                    ws.ctx = ws.arith_saved_ctx;
                    if (ws.ctx == SYNTAX_DQ)
                        ws.in_dq = true;
                } else {
                    input_unget();
                    out = put(')', out);
                }
            }
            break;
        case C_EOF:
            if (ws.ctx == SYNTAX_ARITH)
                syntax_fail("Missing '))'");
            // Text from backquotes may end inside a quote, and the end then closes the word.
            if ((ws.ctx == SYNTAX_SQ || ws.ctx == SYNTAX_DQ) && !in_old_backquote && !ws.heredoc)
                syntax_fail("Unterminated quoted string");
            goto word_end;
        case C_NEEDS_ESCAPE:
            if (!ws.heredoc_quoted)
                out = put(MARK_ESCAPE, out);
            out = put(c, out);
            break;
        case C_ENDS_WORD:
            // Blanks and operators belong to an open operand, as in ${x:-a b}. An alias end is
            // dropped, since it is no byte to store.
            if (ws.param_depth > 0) {
                if (c != END_OF_ALIAS)
                    out = put(c, out);
                break;
            }
            goto word_end;
        default:  // C_IGNORED
            break;
        }
    }
word_end:
    if (ws.param_depth > 0)
        syntax_fail_here("Missing '}'");
    if (!ws.heredoc) {
        char *start = scratch_top();
        std::size_t len = std::size_t(out - start);
        // Only an unquoted single digit directly before < or > is a descriptor. 2>f gives fd 2 and
        // >f gives -1, meaning the default. 12>f gives the word 12, and the > is read again as its
        // own token. The digit was never claimed, so the next string overwrites it.
        if ((c == '>' || c == '<') && !ws.quoted && (len == 0 || (len == 1 && is_digit(start[0]))))
            return redirection_token(c, len ? start[0] - '0' : -1);
    }
    // Whatever ended the word, an operator or newline for instance, is the start of the next
    // token.
    if (c != -1)
        input_unget();
    out = put('\0', out);
    word_text = scratch_claim(out);
    word_quoted = ws.quoted;
    word_substitutions = ws.subs;
    return T_WORD;
}

// Adds keyword, alias and newline handling to token_scan. After an alias is pushed the loop scans
// again with keyword_check unchanged, so the first word of the value is itself checked for
// keywords and aliases.
int token_read()
{
    int t;
    for (;;) {
        t = token_scan();
        if (t == T_NEWLINE && (keyword_check & SKIP_NEWLINES)) {
            // Here-document bodies begin right after the newline, so they must be read before any
            // further token.
            heredocs_read_pending();
            continue;
        }
        if (t == T_WORD && !word_quoted) {
            if (keyword_check & CHECK_KEYWORD) {
                int k = keyword_find(word_text);
                if (k >= 0) {
                    t = k;
                    break;
                }
            }
            if (keyword_check & CHECK_ALIAS) {
                shell_alias *a = alias_lookup(word_text);
                // An alias whose value is still being read is not expanded again; otherwise ls
                // defined as "ls -l" would never end.
                if (a && !(a->flags & ALIAS_IN_USE)) {
                    if (*a->value)
                        input_push_alias_text(a->value, a);
                    continue;
                }
            }
        }
        break;
    }
    keyword_check = 0;
    last_token = t;
    return t;
}

bool token_peek_list_ends()
{
    int t = token_read();
    token_pushed_back = true;
    return token_closes_list(t);
}

void heredocs_read_pending()
{
    // A command substitution inside a body may queue here-documents of its
    // own; their bodies follow. None may stay queued past the line, since
    // the nodes they fill belong to this command's tree.
    while (pending_heredoc *h = heredoc_queue) {
        // Detached before reading, so that entries queued by a substitution in a body form a new
        // list for the outer loop.
        heredoc_queue = nullptr;
        for (; h; h = h->next) {
            want_ps2();
            // The NODE_HEREDOC kind takes its body literally; the other kind is scanned like
            // double-quoted text, with expansions.
            int ctx = h->redirection->kind == NODE_HEREDOC ? SYNTAX_SQ : SYNTAX_DQ;
            word_scan(input_next_char(), ctx, h->marker, h->strip_tabs);
            h->redirection->heredoc.body = word_new(word_text, word_substitutions);
        }
    }
}

// Returns NODE_EOF at the end of input, null for an empty line and the command tree otherwise. The
// first token is only looked at, then pushed back for parse_list.
node *parse_next_command(bool interactive)
{
    prompt_wanted = interactive;
    token_pushed_back = false;
    if (interactive)
        set_prompt(1);
    prompt_pending = false;
    // An alias in command position that expands to nothing or to a comment
    // leaves an empty line, not a missing command.
    keyword_check = CHECK_ALIAS;
    int t = token_read();
    if (t == T_EOF)
        return NODE_EOF;
    if (t == T_NEWLINE)
        return nullptr;
    token_pushed_back = true;
    return parse_list(1);
}

// Drops what an abandoned command left behind. The queue must go because its entries point at that
// command's nodes; prompt_wanted can stay, as parse_next_command sets it each time.
void lexer_reset()
{
    token_pushed_back = false;
    keyword_check = 0;
    heredoc_queue = nullptr;
    in_old_backquote = false;
    prompt_pending = false;
}
