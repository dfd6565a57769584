// Shell command tree: node allocation, the one-block copy of function bodies and rendering to text.
#include "shell/nodes.h"

#include <cstdlib>
#include <cstring>

#include "shell/lexer.h"
#include "shell/runtime.h"

namespace {

// Stores, duplicates and prints shell command trees, with the node kind selecting the record size
// and the fields to follow. New nodes go on the scratch stack, zeroed, and take only the bytes
// their own record needs. A function body must live longer, so it is walked twice: once to add up
// sizes, once to copy into a single heap block that a reference count keeps alive. Rendering
// recurses over the tree and passes the moving end of the output string from call to call. The
// size table is indexed by kind, so its order must follow the enum.
constexpr std::size_t node_sizes[NODE_KIND_COUNT] = {
    sizeof(node_simple), sizeof(node_pipeline), sizeof(node_redirected), sizeof(node_redirected),
    sizeof(node_redirected), sizeof(node_binary), sizeof(node_binary), sizeof(node_binary),
    sizeof(node_if), sizeof(node_loop), sizeof(node_loop), sizeof(node_for), sizeof(node_case),
    sizeof(node_case_item), sizeof(node_function), sizeof(node_word), sizeof(node_file),
    sizeof(node_file), sizeof(node_file), sizeof(node_file), sizeof(node_file), sizeof(node_dup),
    sizeof(node_dup), sizeof(node_heredoc), sizeof(node_heredoc), sizeof(node_not),
};

// Nodes and list cells share one area, so each piece is rounded to the stricter of the two
// alignments.
constexpr std::size_t ALIGN = alignof(node) > alignof(node_list) ? alignof(node) : alignof(node_list);

// Rounds up to a multiple of ALIGN. With ALIGN 8, 20 becomes 27 / 8 * 8 = 24, while 24 stays 24.
constexpr std::size_t align_up(std::size_t n) { return (n + ALIGN - 1) / ALIGN * ALIGN; }

// Two passes over a tree with one walker: the first only adds up the sizes,
// the second copies nodes into the first area and texts into the second.
struct tree_copier {
    // False while measuring, when take and text only count and return null; true while copying,
    // when they hand out space. Both passes must visit the same pieces, or the copy would overrun
    // the block.
    bool copying = false;
    std::size_t node_bytes = 0;
    std::size_t text_bytes = 0;
    char *nodes = nullptr;
    char *texts = nullptr;

    // Hands out the next aligned piece of the node area. The size is rounded before the mode is
    // tested, so the measured total includes the padding that the copy will use.
    void *take(std::size_t size)
    {
        size = align_up(size);
        if (!copying) {
            node_bytes += size;
            return nullptr;
        }
        void *p = nodes;
        nodes += size;
        return p;
    }

    // Texts need no alignment and are packed end to end, each with its terminating NUL. A null
    // string takes no space and stays null.
    char *text(const char *s)
    {
        if (!s)
            return nullptr;
        std::size_t len = std::strlen(s) + 1;
        if (!copying) {
            text_bytes += len;
            return nullptr;
        }
        char *p = texts;
        std::memcpy(p, s, len);
        texts += len;
        return p;
    }

    // Copies a chain of cells in order, with tail pointing at the link that the next cell has to
    // fill. While measuring, the cells are null, so links are written only when copying and the
    // result is null.
    node_list *list(const node_list *l)
    {
        node_list *head = nullptr;
        node_list **tail = &head;
        for (; l; l = l->next) {
            node_list *c = static_cast<node_list *>(take(sizeof(node_list)));
            node *cmd = walk(l->command);
            if (copying) {
                c->next = nullptr;
                c->command = cmd;
                *tail = c;
                tail = &c->next;
            }
        }
        return head;
    }

    // Takes space for the node, walks its children, then stores their new addresses. Taking the
    // parent first puts the root at the very start of the node area. A null child costs nothing
    // and stays null.
    node *walk(const node *n)
    {
        if (!n)
            return nullptr;
        node *c = static_cast<node *>(take(node_sizes[n->kind]));
        // Brings over the plain values such as kind, fd, dup_fd and background. The pointers
        // copied with them still lead into the source tree, so each case below must replace every
        // pointer of its record.
        if (copying)
            std::memcpy(c, n, node_sizes[n->kind]);
        // Nodes on a next chain are walked in a loop by their list owner;
        // here each field is copied in turn.
        node *a = nullptr, *b = nullptr, *d = nullptr;
        switch (n->kind) {
        case NODE_SIMPLE:
            a = walk(n->simple.assignments);
            b = walk(n->simple.args);
            d = walk(n->simple.redirections);
            if (copying) {
                c->simple.assignments = a;
                c->simple.args = b;
                c->simple.redirections = d;
            }
            break;
        case NODE_PIPELINE: {
            node_list *l = list(n->pipeline.pipe_commands);
            if (copying)
                c->pipeline.pipe_commands = l;
            break;
        }
        case NODE_REDIRECTED:
        case NODE_BACKGROUND:
        case NODE_SUBSHELL:
            a = walk(n->redirected.body);
            b = walk(n->redirected.redirections);
            if (copying) {
                c->redirected.body = a;
                c->redirected.redirections = b;
            }
            break;
        case NODE_AND:
        case NODE_OR:
        case NODE_SEQUENCE:
            a = walk(n->binary.left);
            b = walk(n->binary.right);
            if (copying) {
                c->binary.left = a;
                c->binary.right = b;
            }
            break;
        case NODE_IF:
            a = walk(n->if_.test);
            b = walk(n->if_.then_part);
            d = walk(n->if_.else_part);
            if (copying) {
                c->if_.test = a;
                c->if_.then_part = b;
                c->if_.else_part = d;
            }
            break;
        case NODE_WHILE:
        case NODE_UNTIL:
            a = walk(n->loop.test);
            b = walk(n->loop.body);
            if (copying) {
                c->loop.test = a;
                c->loop.body = b;
            }
            break;
        case NODE_FOR: {
            a = walk(n->for_.words);
            b = walk(n->for_.body);
            char *v = text(n->for_.variable);
            if (copying) {
                c->for_.words = a;
                c->for_.body = b;
                c->for_.variable = v;
            }
            break;
        }
        case NODE_CASE:
            a = walk(n->case_.subject);
            b = walk(n->case_.items);
            if (copying) {
                c->case_.subject = a;
                c->case_.items = b;
            }
            break;
        case NODE_CASE_ITEM:
            a = walk(n->case_item.patterns);
            b = walk(n->case_item.body);
            // The next link is walked like any other child, so copying the first item brings the
            // whole chain after it. Words and redirections are chained the same way.
            d = walk(n->case_item.next);
            if (copying) {
                c->case_item.patterns = a;
                c->case_item.body = b;
                c->case_item.next = d;
            }
            break;
        case NODE_FUNCTION: {
            a = walk(n->function.body);
            char *name = text(n->function.name);
            if (copying) {
                c->function.body = a;
                c->function.name = name;
            }
            break;
        }
        case NODE_WORD: {
            char *t = text(n->word.text);
            node_list *l = list(n->word.substitutions);
            a = walk(n->word.next);
            if (copying) {
                c->word.text = t;
                c->word.substitutions = l;
                c->word.next = a;
            }
            break;
        }
        case NODE_TO:
        case NODE_CLOBBER:
        case NODE_FROM:
        case NODE_FROMTO:
        case NODE_APPEND:
            a = walk(n->file.target);
            b = walk(n->file.next);
            if (copying) {
                c->file.target = a;
                c->file.next = b;
            }
            break;
        case NODE_DUP_OUT:
        case NODE_DUP_IN:
            // dup_word is null when the operand was a digit or "-"; walk then returns null, and
            // dup_fd has already come over with the record.
            a = walk(n->dup.dup_word);
            b = walk(n->dup.next);
            if (copying) {
                c->dup.dup_word = a;
                c->dup.next = b;
            }
            break;
        case NODE_HEREDOC:
        case NODE_HEREDOC_EXPAND:
            a = walk(n->heredoc.body);
            b = walk(n->heredoc.next);
            if (copying) {
                c->heredoc.body = a;
                c->heredoc.next = b;
            }
            break;
        case NODE_NOT:
            a = walk(n->not_.body);
            if (copying)
                c->not_.body = a;
            break;
        default:
            break;
        }
        return c;
    }
};

// The returned pointer is the end to use for the next write, so callers must store it back.
inline char *put(int c, char *end) { return scratch_put_char(c, end); }
inline char *puts_(const char *s, char *end) { return scratch_put_string(s, end); }

// Operator text indexed by the masked subtype, so PARAM_TRIM_LEFT (8) gives "#". Entries 1 and 10
// are empty because those forms have no operator, and the order must follow the PARAM_ values.
const char *const param_ops[] = {"", "", "-", "+", "?", "=", "%", "%%", "#", "##", ""};

char *render_list_words(const node *w, char *end)
{
    for (bool first = true; w; w = w->word.next, first = false) {
        if (!first)
            end = put(' ', end);
        end = word_render(w->word.text, end);
    }
    return end;
}

// Reads fd through the file member for any redirection kind, which works because they keep it in
// the same place. The descriptor is printed even when it is the usual one, so output to a file
// shows as 1>name.
char *render_redirection(const node *r, char *end)
{
    end = put('0' + (r->file.fd % 10), end);
    switch (r->kind) {
    case NODE_TO: end = puts_(">", end); break;
    case NODE_CLOBBER: end = puts_(">|", end); break;
    case NODE_FROM: end = puts_("<", end); break;
    case NODE_FROMTO: end = puts_("<>", end); break;
    case NODE_APPEND: end = puts_(">>", end); break;
    case NODE_DUP_OUT:
    case NODE_DUP_IN:
        end = puts_(r->kind == NODE_DUP_OUT ? ">&" : "<&", end);
        // An operand word takes precedence over dup_fd. Without one, a negative dup_fd prints as
        // "-", so closing descriptor 2 shows as 2>&-. Both paths return here because a dup record
        // has no file target for the last line to read.
        if (r->dup.dup_word)
            return word_render(r->dup.dup_word->word.text, end);
        return r->dup.dup_fd < 0 ? put('-', end) : put('0' + r->dup.dup_fd % 10, end);
    default:  // here-documents
        // The body is replaced by dots, and the return keeps the heredoc record from being read as
        // one with a file target.
        return puts_("<<...", end);
    }
    return word_render(r->file.target->word.text, end);
}

}  // namespace

// Only the record for this kind is allocated, so reading or writing a larger union member would
// run past it. Clearing comes before setting kind, and leaves the links null for the parser to
// fill.
node *node_new(int kind)
{
    node *n = static_cast<node *>(scratch_alloc(node_sizes[kind]));
    std::memset(n, 0, node_sizes[kind]);
    n->kind = kind;
    return n;
}

// Keeps the given pointers without copying, so the text and the substitution list must live at
// least as long as the node.
node *word_new(char *text, node_list *substitutions)
{
    node *w = node_new(NODE_WORD);
    w->word.text = text;
    w->word.substitutions = substitutions;
    return w;
}

// Lays out the header, then the nodes, then the texts. With 8-byte pointers, a body of "echo hi"
// needs 16 for the header, 32 for the simple command, 2 * 32 for the words and 5 + 3 for the
// texts: 120 bytes.
function_body *tree_copy_for_function(const node *body)
{
    tree_copier tc;
    tc.walk(body);
    std::size_t head = align_up(sizeof(function_body));
    std::size_t total = head + tc.node_bytes + tc.text_bytes;
    function_body *fb;
    {
        interrupt_hold_scope hold;
        fb = static_cast<function_body *>(shell_alloc(total));
    }
    fb->refcount = 0;
    // Switch modes only after the totals are known: node_bytes now marks where the texts begin.
    // The tree must not change between the two walks.
    tc.copying = true;
    tc.nodes = reinterpret_cast<char *>(fb) + head;
    tc.texts = tc.nodes + tc.node_bytes;
    fb->tree = tc.walk(body);
    return fb;
}

void function_body_hold(function_body *fb)
{
    fb->refcount++;
}

// One free releases the nodes and texts too, as they lie in the same block. If a function is
// redefined while one call runs, the count goes 1, then 0 when the table drops it, then -1 when
// the call ends, and only then is the block freed.
void function_body_release(function_body *fb)
{
    if (--fb->refcount < 0)
        std::free(fb);
}

// Turns the encoding back into shell syntax in one pass. Marks become their source form, and other
// bytes fall through to the escaping step at the bottom. The text must not be null; a mark cut off
// by the end of the string ends the output or is printed without its missing part.
char *word_render(const char *text, char *end)
{
    bool open_quote = false;
    int arith = 0;
    // For each open ${...} operand: whether a '"' was written for it.
    unsigned long long added_bits = 0;
    int depth = 0;
    // The bytes are read as unsigned because the marks are above 0x7f and would compare as
    // negative numbers in a signed char.
    for (const unsigned char *s = reinterpret_cast<const unsigned char *>(text); *s; s++) {
        unsigned c = *s;
        switch (c) {
        case MARK_ESCAPE:
            if (!s[1])
                return end;
            // Leaves the switch instead of continuing, so the literal byte still gets a backslash
            // when it needs one. A mark byte stored this way is written as itself.
            c = *++s;
            break;
        case MARK_QUOTE:
            end = put('"', end);
            open_quote = !open_quote;
            continue;
        case MARK_PARAM: {
            if (!s[1])
                return end;
            int sub = *++s;
            int type = sub & PARAM_TYPE_MASK;
            // The expansion is flagged as quoted but no quote is open in the output, so it gets
            // its own pair. The bytes 0x82, 0x81, 'x', '=' come out as "${x}" with the quotes
            // included. Inside arithmetic no quotes are added.
            bool added = (sub & PARAM_QUOTED) && !open_quote && arith == 0;
            if (added)
                end = put('"', end);
            end = puts_(type == PARAM_LENGTH ? "${#" : "${", end);
            while (s[1] && s[1] != '=')
                end = put(*++s, end);
            if (s[1])
                s++;  // the name's '='
            // These subtypes have no operand and no MARK_PARAM_END, so the brace is closed at
            // once. Values above PARAM_LENGTH also stop here, which keeps the lookup in param_ops
            // within its table.
            if (type == PARAM_PLAIN || type == PARAM_LENGTH || type > PARAM_LENGTH) {
                end = put('}', end);
                if (added)
                    end = put('"', end);
                continue;
            }
            // For subtype 0x12, name x and operand a, this writes the colon, the table gives "-",
            // the operand follows as ordinary bytes and the end mark adds the brace: ${x:-a}.
            if (sub & PARAM_COLON)
                end = put(':', end);
            end = puts_(param_ops[type], end);
            // One bit for each nesting level remembers an added quote until the matching end mark.
            // The limit keeps the shift below the 64 bits of the mask.
            if (depth < 64 && added)
                added_bits |= 1ull << depth;
            depth++;
            continue;
        }
        case MARK_PARAM_END:
            end = put('}', end);
            // An end mark without an open operand still prints its brace but must not take depth
            // below zero.
            if (depth > 0) {
                depth--;
                if (depth < 64 && (added_bits >> depth & 1u)) {
                    end = put('"', end);
                    // Clear the bit, or a later operand at the same depth would get a closing
                    // quote it never opened.
                    added_bits &= ~(1ull << depth);
                }
            }
            continue;
        case MARK_SUBST:
            // The encoded text holds only the mark; the command's tree hangs on the word node,
            // which is not passed in here, so dots stand for it.
            end = puts_("$(...)", end);
            continue;
        case MARK_SUBST_QUOTED:
            end = puts_("\"$(...)\"", end);
            continue;
        case MARK_ARITH:
            end = puts_("$((", end);
            arith++;
            // Skipped so that the byte is not printed as part of the expression.
            if (s[1])
                s++;  // the quoting byte
            continue;
        case MARK_ARITH_END:
            end = puts_("))", end);
            if (arith > 0)
                arith--;
            continue;
        default:
            break;
        }
        // These characters are literal at this point, so a backslash keeps them from reading as
        // syntax: a literal $ is written as \$.
        if (c == '"' || c == '$' || c == '\'' || c == '\\')
            end = put('\\', end);
        end = put(int(c), end);
    }
    // Balances the output when the text ends inside a quoted region.
    if (open_quote)
        end = put('"', end);
    return end;
}

// Appends nothing for a null tree, so callers can pass optional parts such as an empty case body
// unchecked. The result is for display: function bodies and command substitutions appear as dots.
char *tree_render(const node *n, char *end)
{
    if (!n)
        return end;
    switch (n->kind) {
    case NODE_SIMPLE: {
        end = render_list_words(n->simple.args, end);
        // Stepping through file.next is valid for every redirection kind, since they share the
        // position of that link.
        for (const node *r = n->simple.redirections; r; r = r->file.next) {
            end = put(' ', end);
            end = render_redirection(r, end);
        }
        break;
    }
    case NODE_PIPELINE:
        for (const node_list *l = n->pipeline.pipe_commands; l; l = l->next) {
            end = tree_render(l->command, end);
            if (l->next)
                end = puts_(" | ", end);
        }
        break;
    case NODE_REDIRECTED:
    case NODE_BACKGROUND:
        end = tree_render(n->redirected.body, end);
        break;
    case NODE_SUBSHELL:
        end = put('(', end);
        end = tree_render(n->redirected.body, end);
        end = put(')', end);
        break;
    case NODE_AND:
    case NODE_OR:
    case NODE_SEQUENCE:
        end = tree_render(n->binary.left, end);
        end = puts_(n->kind == NODE_AND ? " && " : n->kind == NODE_OR ? " || " : "; ", end);
        end = tree_render(n->binary.right, end);
        break;
    case NODE_IF:
        end = puts_("if ", end);
        end = tree_render(n->if_.test, end);
        end = puts_("; then ", end);
        end = tree_render(n->if_.then_part, end);
        // An elif is a nested NODE_IF in the else part, so it prints in long form: "if a; then b;
        // else if c; then d; fi; fi".
        if (n->if_.else_part) {
            end = puts_("; else ", end);
            end = tree_render(n->if_.else_part, end);
        }
        end = puts_("; fi", end);
        break;
    case NODE_WHILE:
    case NODE_UNTIL:
        end = puts_(n->kind == NODE_WHILE ? "while " : "until ", end);
        end = tree_render(n->loop.test, end);
        end = puts_("; do ", end);
        end = tree_render(n->loop.body, end);
        end = puts_("; done", end);
        break;
    case NODE_FOR:
        end = puts_("for ", end);
        end = puts_(n->for_.variable, end);
        end = puts_(" in ", end);
        end = render_list_words(n->for_.words, end);
        end = puts_("; do ", end);
        end = tree_render(n->for_.body, end);
        end = puts_("; done", end);
        break;
    case NODE_CASE:
        end = puts_("case ", end);
        end = word_render(n->case_.subject->word.text, end);
        end = puts_(" in ", end);
        for (const node *item = n->case_.items; item; item = item->case_item.next) {
            end = word_render(item->case_item.patterns->word.text, end);
            end = puts_(") ", end);
            end = tree_render(item->case_item.body, end);
            end = puts_(";; ", end);
        }
        end = puts_("esac", end);
        break;
    case NODE_FUNCTION:
        end = puts_(n->function.name, end);
        end = puts_("() { ... }", end);
        break;
    case NODE_WORD:
        end = word_render(n->word.text, end);
        break;
    case NODE_NOT:
        end = put('!', end);
        end = tree_render(n->not_.body, end);
        break;
    default:
        // Handles a redirection node passed in by itself. A case item reaches this point too and
        // prints nothing; its text comes from the NODE_CASE branch.
        if (node_is_redirection(n->kind))
            end = render_redirection(n, end);
        break;
    }
    return end;
}
