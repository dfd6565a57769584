// Shell runtime core: unwinding, interrupt holding, the scratch stack, checked allocation and messages.
#include "shell/runtime.h"

#include <cerrno>
#include <cstdarg>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <unistd.h>

#include "lib/io.h"
#include "lib/messages.h"
#include "shell/options.h"

namespace {
const char the_empty_text[] = "";
}

shell_state_t shell_state = {
    .root_pid = 0,
    .subshell_depth = 0,
    .shell_name = the_empty_text,
    .unwind_kind = 0,
    .hold_depth = 0,
    .interrupt_deferred = 0,
    .interrupt_signal = 0,
    .empty_text = the_empty_text,
    .command_name = nullptr,
    .token_line_no = 0,
    .input_fd = 0,
    .command_string = nullptr,
    .current_dir = nullptr,
    .physical_dir = nullptr,
    .wait_in_progress = 0,
    .pending_signal = 0,
    .trap_actions = {},
    .signal_modes = {},
    .signal_seen = {},
};

// ---- unwinding -------------------------------------------------------------

void unwind(int kind)
{
    shell_state.hold_depth = shell_state.hold_depth + 1;
    shell_state.unwind_kind = kind;
    throw shell_unwind{kind};
}

void unwind_rethrow(int kind)
{
    shell_state.unwind_kind = kind;
    throw shell_unwind{kind};
}

void unwind_go_on()
{
    interrupt_check();
}

// ---- interrupt holding ------------------------------------------------------

void interrupts_hold()
{
    shell_state.hold_depth = shell_state.hold_depth + 1;
}

namespace {

// A deferred interrupt is taken at depth 0, but never while an unwind is
// already on its way (a release in a destructor during unwinding): the
// handler that catches that unwind goes on through unwind_go_on or rethrows.
void take_interrupt_if_due()
{
    if (shell_state.hold_depth == 0 && shell_state.interrupt_deferred && std::uncaught_exceptions() == 0)
        take_interrupt();
}

} // namespace

void interrupts_release()
{
    shell_state.hold_depth = shell_state.hold_depth - 1;
    if (shell_state.hold_depth < 0)
        shell_state.hold_depth = 0;
    take_interrupt_if_due();
}

void interrupts_release_all()
{
    shell_state.hold_depth = 0;
    take_interrupt_if_due();
}

void interrupt_check()
{
    take_interrupt_if_due();
}

void take_interrupt()
{
    shell_state.interrupt_deferred = 0;
    int sig = shell_state.interrupt_signal ? int(shell_state.interrupt_signal) : SIGINT;
    shell_state.interrupt_signal = 0;

    // the catcher ran with every signal blocked and we never returned through
    // it normally: open the mask again before going anywhere
    sigset_t none;
    sigemptyset(&none);
    if (sigprocmask(SIG_SETMASK, &none, nullptr) != 0)
        kx_perror_msg("sigprocmask");

    if (sig != SIGINT || shell_state.trap_actions[SIGINT])
        unwind(unwind_signal);
    if (shell_state.subshell_depth > 0 || !option_on(OPT_interactive)) {
        // die by the signal so that our parent sees an interrupted child
        flush_all();
        if (signal(SIGINT, SIG_DFL) == SIG_ERR || raise(SIGINT) != 0)
            kx_perror_msg("SIGINT");
        _exit(128 + SIGINT);  // only if the signal could not end us
    }
    unwind(unwind_interrupt);
}

// ---- messages ---------------------------------------------------------------

namespace {

// Builds "$0: [cmd: ][line N: ]text\n" and writes it to standard error in one piece.
void write_message(const char *format, va_list ap)
{
    const char *name = shell_state.shell_name ? shell_state.shell_name : "sh";
    const char *cmd = shell_state.command_name;
    // a script's path may be long: size the prefix from the names, so that
    // neither they nor the line number are cut
    char small_prefix[256];
    char *prefix = small_prefix;
    std::size_t capacity = std::strlen(name) + (cmd ? std::strlen(cmd) : 0) + 32;
    if (capacity > sizeof small_prefix)
        prefix = static_cast<char *>(std::malloc(capacity));
    if (!prefix) {
        prefix = small_prefix;  // out of memory: a cut prefix beats none
        capacity = sizeof small_prefix;
    } else if (prefix == small_prefix) {
        capacity = sizeof small_prefix;
    }
    std::size_t used = 0;
    auto add = [&](const char *fmt, auto... args) {
        if (used < capacity) {
            int n = std::snprintf(prefix + used, capacity - used, fmt, args...);
            if (n > 0)
                used += std::size_t(n);
            if (used >= capacity)
                used = capacity - 1;
        }
    };
    add("%s: ", name);
    if (cmd) {
        if (std::strcmp(cmd, name) != 0)
            add("%s: ", cmd);
        if (!option_on(OPT_interactive) || shell_state.input_fd != 0)
            add("line %d: ", shell_state.token_line_no);
    }

    char small[512];
    char *text = small;
    va_list copy;
    va_copy(copy, ap);
    int n = std::vsnprintf(small, sizeof small, format, ap);
    if (n >= int(sizeof small)) {
        // a long message (a syntax error quoting a long expression): keep it whole if we can
        char *big = static_cast<char *>(std::malloc(std::size_t(n) + 1));
        if (big) {
            std::vsnprintf(big, std::size_t(n) + 1, format, copy);
            text = big;
        }
    } else if (n < 0) {
        small[0] = '\0';
    }
    va_end(copy);

    interrupts_hold();
    std::fflush(stdout);
    std::fwrite(prefix, 1, used, stderr);
    std::fputs(text, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
    if (text != small)
        std::free(text);
    if (prefix != small_prefix)
        std::free(prefix);
    interrupts_release();  // a safe point: may unwind, so it comes last
}

} // namespace

void shell_fail(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_message(format, ap);
    va_end(ap);
    flush_all();
    unwind(unwind_error);
}

void shell_fail_kind(int kind, const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_message(format, ap);
    va_end(ap);
    flush_all();
    unwind(kind);
}

void shell_warn(const char *format, ...)
{
    va_list ap;
    va_start(ap, format);
    write_message(format, ap);
    va_end(ap);
}

void syntax_fail(const char *text)
{
    shell_fail("syntax error: %s", text);
}

// ---- checked heap allocation --------------------------------------------------

void *shell_alloc(std::size_t size)
{
    void *p = std::malloc(size ? size : 1);
    if (!p)
        shell_fail("%s", kx_msg_memory_exhausted);
    return p;
}

void *shell_realloc(void *block, std::size_t size)
{
    void *p = std::realloc(block, size ? size : 1);
    if (!p)
        shell_fail("%s", kx_msg_memory_exhausted);
    return p;
}

char *shell_strdup(const char *text)
{
    char *p = strdup(text);
    if (!p)
        shell_fail("%s", kx_msg_memory_exhausted);
    return p;
}

// ---- scratch stack ------------------------------------------------------------

// A block is this header followed by its data; the header is padded to 8 so
// that the data is aligned for any record the shell keeps there.
struct alignas(8) scratch_block {
    scratch_block *previous;
};

namespace {

constexpr std::size_t ALIGN = 8;
constexpr std::size_t HEADER = sizeof(scratch_block);
static_assert(HEADER % ALIGN == 0, "block header must keep the data aligned");

struct initial_block_t {
    scratch_block header;
    char data[SCRATCH_MIN_BLOCK];
};
initial_block_t initial_block;
static_assert(offsetof(initial_block_t, data) == HEADER, "initial block data must follow its header");

inline char *block_data(scratch_block *b)
{
    return reinterpret_cast<char *>(b) + HEADER;
}

[[noreturn]] void scratch_exhausted()
{
    shell_fail("%s", kx_msg_memory_exhausted);
}

// Rounds n up to a multiple of ALIGN; 0 on overflow.
inline std::size_t round_up(std::size_t n, bool *overflow)
{
    if (n > SIZE_MAX - (ALIGN - 1)) {
        *overflow = true;
        return 0;
    }
    return (n + ALIGN - 1) & ~(ALIGN - 1);
}

// Links a new block of `size` data bytes in front of the current one.
void new_block(std::size_t size)
{
    if (size > SIZE_MAX - HEADER)
        scratch_exhausted();
    interrupt_hold_scope hold;
    auto *b = static_cast<scratch_block *>(std::malloc(HEADER + size));
    if (!b)
        scratch_exhausted();
    b->previous = scratch_stack.block;
    scratch_stack.block = b;
    scratch_stack.next_free = block_data(b);
    scratch_stack.left = size;
    scratch_stack.block_end = scratch_stack.next_free + size;
}

} // namespace

scratch_stack_t scratch_stack = {
    &initial_block.header, nullptr, initial_block.data, initial_block.data + SCRATCH_MIN_BLOCK,
    SCRATCH_MIN_BLOCK,     -1,
};

void scratch_init()
{
    interrupt_hold_scope hold;
    while (scratch_stack.block != &initial_block.header) {
        scratch_block *b = scratch_stack.block;
        scratch_stack.block = b->previous;
        std::free(b);
    }
    scratch_stack.marks = nullptr;
    scratch_stack.next_free = initial_block.data;
    scratch_stack.left = SCRATCH_MIN_BLOCK;
    scratch_stack.block_end = initial_block.data + SCRATCH_MIN_BLOCK;
    scratch_stack.flush_fd = -1;
}

void *scratch_alloc(std::size_t n)
{
    bool overflow = false;
    std::size_t size = round_up(n, &overflow);
    if (overflow)
        scratch_exhausted();
    // a rewind may have left next_free unaligned; realign before handing out
    std::size_t pad = (ALIGN - reinterpret_cast<std::uintptr_t>(scratch_stack.next_free) % ALIGN) % ALIGN;
    if (pad + size > scratch_stack.left)
        new_block(size > SCRATCH_MIN_BLOCK ? size : SCRATCH_MIN_BLOCK);
    else if (pad) {
        scratch_stack.next_free += pad;
        scratch_stack.left -= pad;
    }
    char *p = scratch_stack.next_free;
    scratch_stack.next_free += size;
    scratch_stack.left -= size;
    return p;
}

char *scratch_strdup(const char *text)
{
    std::size_t len = std::strlen(text) + 1;
    char *p = static_cast<char *>(scratch_alloc(len));
    std::memcpy(p, text, len);
    return p;
}

void scratch_mark_set(scratch_mark *mark)
{
    mark->block = scratch_stack.block;
    mark->next_free = scratch_stack.next_free;
    mark->left = scratch_stack.left;
    mark->previous = scratch_stack.marks;
    scratch_stack.marks = mark;
}

void scratch_mark_release(scratch_mark *mark)
{
    interrupt_hold_scope hold;
    scratch_stack.marks = mark->previous;
    while (scratch_stack.block != mark->block) {
        scratch_block *b = scratch_stack.block;
        scratch_stack.block = b->previous;
        std::free(b);
    }
    scratch_stack.next_free = mark->next_free;
    scratch_stack.left = mark->left;
    scratch_stack.block_end = mark->next_free + mark->left;
}

void scratch_grow()
{
    std::size_t left = scratch_stack.left;
    if (left > SIZE_MAX / 2)
        scratch_exhausted();
    std::size_t newlen = left * 2;
    if (newlen < 128)
        newlen += 128;
    bool overflow = false;
    newlen = round_up(newlen, &overflow);
    if (overflow)
        scratch_exhausted();

    scratch_block *cur = scratch_stack.block;
    if (scratch_stack.next_free == block_data(cur) && cur != &initial_block.header) {
        // the string owns the whole block: resize it where it is
        if (newlen > SIZE_MAX - HEADER)
            scratch_exhausted();
        interrupt_hold_scope hold;
        std::uintptr_t old_block = reinterpret_cast<std::uintptr_t>(cur);
        std::uintptr_t old_data = reinterpret_cast<std::uintptr_t>(block_data(cur));
        auto *b = static_cast<scratch_block *>(std::realloc(cur, HEADER + newlen));
        if (!b)
            scratch_exhausted();
        char *data = block_data(b);
        for (scratch_mark *m = scratch_stack.marks; m; m = m->previous) {
            if (reinterpret_cast<std::uintptr_t>(m->block) != old_block)
                continue;
            std::size_t offset = reinterpret_cast<std::uintptr_t>(m->next_free) - old_data;
            m->block = b;
            m->next_free = data + offset;
            m->left = newlen - offset;
        }
        scratch_stack.block = b;
        scratch_stack.next_free = data;
        scratch_stack.left = newlen;
        scratch_stack.block_end = data + newlen;
        return;
    }

    // copy the string (all `left` bytes, it may use them all) into a new block
    char *old = scratch_stack.next_free;
    char *p = static_cast<char *>(scratch_alloc(newlen));
    std::memcpy(p, old, left);
    scratch_stack.next_free = p;
    scratch_stack.left = std::size_t(scratch_stack.block_end - p);
}

char *scratch_reserve(std::size_t n, char *end)
{
    std::size_t len = std::size_t(end - scratch_stack.next_free);
    while (std::size_t(scratch_stack.block_end - (scratch_stack.next_free + len)) < n)
        scratch_grow();
    return scratch_stack.next_free + len;
}

char *scratch_grow_or_flush()
{
    if (scratch_stack.flush_fd == -1 || scratch_stack.left < 1024) {
        std::size_t len = scratch_stack.left;
        scratch_grow();
        return scratch_stack.next_free + len;
    }
    // a here-document body being expanded in a child: send the full block
    // down the pipe and start over. A reader that went away has no use for
    // the rest, so a failed write only drops the text.
    (void)full_write(scratch_stack.flush_fd, scratch_stack.next_free, scratch_stack.left);
    return scratch_stack.next_free;
}

char *scratch_put_char(int c, char *end)
{
    if (end == scratch_stack.block_end)
        end = scratch_grow_or_flush();
    *end++ = char(c);
    return end;
}

char *scratch_put_text(const char *text, std::size_t len, char *end)
{
    end = scratch_reserve(len, end);
    std::memcpy(end, text, len);
    return end + len;
}

char *scratch_put_string(const char *text, char *end)
{
    return scratch_put_text(text, std::strlen(text), end);
}

char *scratch_claim(char *end)
{
    char *p = scratch_stack.next_free;
    std::size_t len = std::size_t(end - p);
    scratch_stack.next_free = end;
    scratch_stack.left -= len;
    std::size_t pad = (ALIGN - reinterpret_cast<std::uintptr_t>(end) % ALIGN) % ALIGN;
    if (pad > scratch_stack.left)
        pad = scratch_stack.left;
    scratch_stack.next_free += pad;
    scratch_stack.left -= pad;
    return p;
}

void scratch_rewind(char *pos)
{
    scratch_stack.left += std::size_t(scratch_stack.next_free - pos);
    scratch_stack.next_free = pos;
}

// ---- output -----------------------------------------------------------------

void out_string(const char *text, FILE *stream)
{
    interrupt_hold_scope hold;
    std::fputs(text, stream);
}

void out_char(int c, FILE *stream)
{
    interrupt_hold_scope hold;
    std::putc(c, stream);
    std::fflush(stream);
}

void out_printf(const char *format, ...)
{
    interrupt_hold_scope hold;
    va_list ap;
    va_start(ap, format);
    std::vprintf(format, ap);
    va_end(ap);
}

int format_into(char *buffer, std::size_t size, const char *format, ...)
{
    interrupt_hold_scope hold;
    va_list ap;
    va_start(ap, format);
    int n = std::vsnprintf(buffer, size, format, ap);
    va_end(ap);
    return n;
}

void out_error_text(const char *text)
{
    interrupt_hold_scope hold;
    std::fputs(text, stderr);
    std::fflush(stderr);
}

void flush_error()
{
    interrupt_hold_scope hold;
    std::fflush(stderr);
}

void flush_all()
{
    interrupt_hold_scope hold;
    std::fflush(stdout);
    std::fflush(stderr);
}
