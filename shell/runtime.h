// Shell runtime core: unwinding, interrupt holding, the scratch stack, checked allocation and messages.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdio>
#include <exception>

// ---- unwinding -------------------------------------------------------------

// Kinds of non-local exit. Code 2 is deliberately unused.
enum {
    unwind_interrupt = 0,    // SIGINT without a trap, taken at a safe point
    unwind_error = 1,        // every diagnostic raised through shell_fail
    unwind_exec_failed = 3,  // a forked child could not execute its command
    unwind_exit = 4,         // exit built-in, end of a child, a trap ending the shell
    unwind_signal = 5,       // trapped signal interrupting wait, or a trapped SIGINT
};

// The one exception type of the shell; it carries the unwind kind.
struct shell_unwind {
    int kind;
};

// Number of signal slots kept in the trap and signal tables.
constexpr int SHELL_NSIG = 128;

// The process-wide shell record. Zero-filled at start-up; a forked child
// starts with a copy.
struct shell_state_t {
    // runtime core
    int root_pid;                  // $$ in the shell and all its subshells
    int subshell_depth;            // 0 in the shell itself, +1 per forked child
    const char *shell_name;        // $0, first element of every message prefix
    int unwind_kind;               // kind of the unwind in progress
    volatile sig_atomic_t hold_depth;          // interrupt holding depth; 0 = not held
    volatile sig_atomic_t interrupt_deferred;  // a signal to act on arrived while held
    volatile sig_atomic_t interrupt_signal;    // the signal that set interrupt_deferred
    const char *empty_text;        // THE empty value; some code tests for this pointer

    // message prefix inputs, kept current by evaluation, input and lexer
    const char *command_name;      // running built-in, or the script / dot file being read
    int token_line_no;             // line at which the current token started
    int input_fd;                  // descriptor of the top input source (-1: a string)

    // start-up (-c text)
    const char *command_string;
    // directories (cd, pwd)
    char *current_dir;
    char *physical_dir;
    // signals and traps
    volatile sig_atomic_t wait_in_progress;
    volatile sig_atomic_t pending_signal;
    char *trap_actions[SHELL_NSIG];
    signed char signal_modes[SHELL_NSIG];
    volatile sig_atomic_t signal_seen[SHELL_NSIG];
};

extern shell_state_t shell_state;

// Raises an unwind of `kind`: holds interrupts one level deeper, records the
// kind and resumes the innermost handler. Never returns.
[[noreturn]] void unwind(int kind);

// Resumes the next outer handler with the same kind (hold_depth is left as
// the current handler restored it).
[[noreturn]] void unwind_rethrow(int kind);

// Runs `body` under its own handler. Returns -1 when the body finished, else
// the kind of the unwind that ended it; hold_depth is then back at its value
// on entry. The caller either rethrows (unwind_rethrow) or goes on; one that
// goes on calls unwind_go_on() so a deferred interrupt is not lost.
template <class F>
int run_guarded(F &&body)
{
    sig_atomic_t saved_hold = shell_state.hold_depth;
    try {
        body();
        return -1;
    } catch (const shell_unwind &u) {
        shell_state.hold_depth = saved_hold;
        return u.kind;
    }
}

// After a handler turned an unwind into a status: acts on a deferred
// interrupt when nothing is held any more.
void unwind_go_on();

// ---- messages ---------------------------------------------------------------

// Writes "$0: [command: ][line N: ]text\n" to standard error, flushes
// standard output and error, then unwinds with unwind_error.
[[noreturn]] void shell_fail(const char *format, ...) __attribute__((format(printf, 1, 2)));
// The same with another unwind kind (unwind_exec_failed).
[[noreturn]] void shell_fail_kind(int kind, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
// The same message, and goes on.
void shell_warn(const char *format, ...) __attribute__((format(printf, 1, 2)));
// shell_fail("syntax error: %s", text).
[[noreturn]] void syntax_fail(const char *text);

// ---- interrupt holding ------------------------------------------------------

// A deferred interrupt is never taken while an unwind is propagating (a
// release in a destructor); the handler that catches it decides.
void interrupts_hold();
void interrupts_release();      // at depth 0 takes a deferred interrupt
void interrupts_release_all();  // depth to 0, then as above
// Acts on the caught signal now (see the kinds above); may end the process
// by SIGINT in a subshell or a non-interactive shell.
void take_interrupt();
// A safe point: takes a deferred interrupt when nothing is held.
void interrupt_check();

// RAII form of interrupts_hold / interrupts_release for a block of code.
// When an unwind passes through, the catching handler restores the depth, so
// the destructor leaves it alone then (and must not throw during unwinding).
class interrupt_hold_scope {
public:
    interrupt_hold_scope() : unwinding_(std::uncaught_exceptions()) { interrupts_hold(); }
    ~interrupt_hold_scope() noexcept(false)
    {
        if (std::uncaught_exceptions() == unwinding_)
            interrupts_release();
    }
    interrupt_hold_scope(const interrupt_hold_scope &) = delete;
    interrupt_hold_scope &operator=(const interrupt_hold_scope &) = delete;

private:
    int unwinding_;
};

// ---- checked heap allocation ("memory exhausted" unwinds) --------------------

void *shell_alloc(std::size_t size);
void *shell_realloc(void *block, std::size_t size);
char *shell_strdup(const char *text);

// ---- scratch stack ------------------------------------------------------------

// Data bytes of the initial block and the smallest block size.
constexpr std::size_t SCRATCH_MIN_BLOCK = 504;

struct scratch_block;

struct scratch_mark {
    scratch_block *block;
    char *next_free;
    std::size_t left;
    scratch_mark *previous;
};

struct scratch_stack_t {
    scratch_block *block;  // current block
    scratch_mark *marks;   // innermost active mark
    char *next_free;       // first free byte of the current block
    char *block_end;       // end of the current block's data
    std::size_t left;      // bytes free in the current block
    int flush_fd;          // -1, or where a full top string of >= 1024 bytes is written
};

extern scratch_stack_t scratch_stack;

// Resets the scratch stack to its initial block (start-up; tests).
void scratch_init();

void *scratch_alloc(std::size_t n);
char *scratch_strdup(const char *text);
void scratch_mark_set(scratch_mark *mark);
void scratch_mark_release(scratch_mark *mark);

// Top string: built at next_free without allocating; `end` is its end.
inline char *scratch_top() { return scratch_stack.next_free; }
void scratch_grow();
char *scratch_reserve(std::size_t n, char *end);
char *scratch_grow_or_flush();
char *scratch_put_char(int c, char *end);
char *scratch_put_text(const char *text, std::size_t len, char *end);
char *scratch_put_string(const char *text, char *end);
// Turns the top string [next_free, end) into an allocation; returns its start.
char *scratch_claim(char *end);
// Gives back everything from pos (in the current block) up to next_free.
void scratch_rewind(char *pos);

// RAII mark: set on construction, released on scope exit (also on an unwind).
// The release is a safe point, so a deferred interrupt may unwind from here.
class scratch_mark_scope {
public:
    scratch_mark_scope() { scratch_mark_set(&mark_); }
    ~scratch_mark_scope() noexcept(false) { scratch_mark_release(&mark_); }
    scratch_mark_scope(const scratch_mark_scope &) = delete;
    scratch_mark_scope &operator=(const scratch_mark_scope &) = delete;

private:
    scratch_mark mark_;
};

// ---- output (each held against interrupts) -----------------------------------

void out_string(const char *text, FILE *stream);
void out_char(int c, FILE *stream);  // writes and flushes
void out_printf(const char *format, ...) __attribute__((format(printf, 1, 2)));
int format_into(char *buffer, std::size_t size, const char *format, ...)
    __attribute__((format(printf, 3, 4)));
void out_error_text(const char *text);
void flush_error();
void flush_all();
