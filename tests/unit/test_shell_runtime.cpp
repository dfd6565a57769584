// Unit tests of the shell runtime: scratch stack, interrupt holding, unwinding and the message prefix.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/unit/shell_fixture.h"

// Huge requests must fail as a null from malloc, not abort the sanitizer build.
extern "C" const char *__asan_default_options() { return "allocator_may_return_null=1"; }

namespace {

class Runtime : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_test_reset();
        shell_state.interrupt_deferred = 0;
        shell_state.interrupt_signal = 0;
        shell_state.subshell_depth = 0;
        shell_state.trap_actions[SIGINT] = nullptr;
        shell_state.input_fd = 0;
    }
    void TearDown() override { scratch_init(); }
};

bool aligned(const void *p)
{
    return reinterpret_cast<std::uintptr_t>(p) % 8 == 0;
}

// ---- scratch stack ------------------------------------------------------------

TEST_F(Runtime, AllocationsRoundToEightAndBigOnesGetExactBlocks)
{
    char *a = static_cast<char *>(scratch_alloc(1));
    char *b = static_cast<char *>(scratch_alloc(13));
    EXPECT_TRUE(aligned(a));
    EXPECT_EQ(b, a + 8);
    EXPECT_EQ(scratch_stack.left, SCRATCH_MIN_BLOCK - 8 - 16);

    // larger than a block: a block of exactly the rounded size, all used
    scratch_block *before = scratch_stack.block;
    char *big = static_cast<char *>(scratch_alloc(1001));
    EXPECT_NE(scratch_stack.block, before);
    EXPECT_EQ(scratch_stack.left, 0u);
    EXPECT_EQ(scratch_stack.block_end, big + 1008);
    std::memset(big, 'x', 1001);

    // small and not fitting: a fresh block of the minimum size
    char *c = static_cast<char *>(scratch_alloc(24));
    EXPECT_EQ(scratch_stack.left, SCRATCH_MIN_BLOCK - 24);
    EXPECT_EQ(scratch_stack.block_end, c + SCRATCH_MIN_BLOCK);
}

TEST_F(Runtime, ReleaseFreesBlocksAndRestoresTheMark)
{
    scratch_alloc(40);
    scratch_mark mark;
    scratch_mark_set(&mark);
    char *next = scratch_stack.next_free;
    std::size_t left = scratch_stack.left;
    scratch_block *block = scratch_stack.block;
    for (int i = 0; i < 50; i++)
        std::memset(scratch_alloc(300), i, 300);
    EXPECT_NE(scratch_stack.block, block);
    scratch_mark_release(&mark);
    EXPECT_EQ(scratch_stack.block, block);
    EXPECT_EQ(scratch_stack.next_free, next);
    EXPECT_EQ(scratch_stack.left, left);
    EXPECT_EQ(scratch_stack.block_end, next + left);
    EXPECT_EQ(scratch_stack.marks, nullptr);
    EXPECT_EQ(shell_state.hold_depth, 0);
}

TEST_F(Runtime, TopStringGrowsAndIsClaimedWhole)
{
    std::string expect;
    char *p = scratch_top();
    for (int i = 0; i < 20000; i++) {
        char c = char('a' + i % 26);
        p = scratch_put_char(c, p);
        expect += c;
    }
    p = scratch_put_string("-tail", p);
    p = scratch_put_text("XYZ", 2, p);
    p = scratch_put_char('\0', p);
    expect += "-tailXY";
    char *s = scratch_claim(p);
    EXPECT_EQ(std::string(s), expect);
    // an odd-length claim does not unalign what follows
    EXPECT_TRUE(aligned(scratch_alloc(8)));
    EXPECT_EQ(std::string(s), expect);
}

TEST_F(Runtime, MarkStaysValidWhenItsBlockIsResizedInPlace)
{
    // move a string into a block of its own, mark there, then grow it a lot
    char *p = scratch_top();
    for (int i = 0; i < 600; i++)
        p = scratch_put_char('a', p);
    char *start = scratch_top();
    ASSERT_EQ(start, reinterpret_cast<char *>(scratch_stack.block) + 8);  // first data byte

    scratch_mark outer, inner;
    scratch_mark_set(&outer);
    scratch_mark_set(&inner);
    for (int i = 0; i < (1 << 20); i++)
        p = scratch_put_char('b', p);
    EXPECT_EQ(p - scratch_top(), 600 + (1 << 20));
    EXPECT_EQ(inner.block, scratch_stack.block);
    EXPECT_EQ(inner.next_free, scratch_top());

    scratch_mark_release(&inner);
    EXPECT_EQ(scratch_stack.next_free, reinterpret_cast<char *>(scratch_stack.block) + 8);
    scratch_mark_release(&outer);
    // the stack is still usable and consistent
    char *q = static_cast<char *>(scratch_alloc(100));
    std::memset(q, 0, 100);
    EXPECT_LE(q + 100, scratch_stack.block_end);
}

TEST_F(Runtime, FullTopStringIsFlushedToTheDescriptor)
{
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    scratch_stack.flush_fd = fds[1];
    std::string expect;
    char *p = scratch_top();
    for (int i = 0; i < 9000; i++) {
        char c = char('0' + i % 10);
        p = scratch_put_char(c, p);
        expect += c;
    }
    scratch_stack.flush_fd = -1;
    close(fds[1]);
    std::string got = read_fd(fds[0]);
    close(fds[0]);
    EXPECT_FALSE(got.empty());
    // blocks only go out once they are at least 1024 bytes
    EXPECT_GE(got.size(), 1024u);
    got.append(scratch_top(), std::size_t(p - scratch_top()));
    EXPECT_EQ(got, expect);
}

TEST_F(Runtime, RewindGivesSpaceBack)
{
    char *p = scratch_top();
    p = scratch_put_string("hello", p);
    std::size_t left = scratch_stack.left;
    char *s = scratch_claim(p);
    EXPECT_LT(scratch_stack.left, left);
    scratch_rewind(s);
    EXPECT_EQ(scratch_stack.next_free, s);
    EXPECT_EQ(scratch_stack.left, left);
}

// Not a constant, so that the compiler does not warn about the calls below.
volatile std::size_t huge_size = SIZE_MAX;

TEST_F(Runtime, ImpossibleSizesReportMemoryExhausted)
{
    struct row {
        const char *name;
        void (*call)();
    } rows[] = {
        {"scratch_alloc", [] { scratch_alloc(huge_size - 3); }},
        {"shell_alloc", [] { shell_alloc(huge_size - 64); }},
        {"shell_realloc", [] { shell_realloc(nullptr, huge_size - 64); }},
    };
    for (const auto &r : rows) {
        auto [text, kind] = capture_output(r.call);
        EXPECT_EQ(kind, unwind_error) << r.name;
        // (a sanitizer may add its own warning line before ours)
        const std::string want = "sh: memory exhausted\n";
        EXPECT_TRUE(text.size() >= want.size() && text.compare(text.size() - want.size(), want.size(), want) == 0)
            << r.name << ": " << text;
        EXPECT_EQ(shell_state.hold_depth, 0) << r.name;
    }
}

// ---- interrupts and unwinding ---------------------------------------------------

TEST_F(Runtime, DeferredInterruptIsTakenOnceAtTheOutermostRelease)
{
    shell_options[OPT_interactive] = 1;
    int kind = run_guarded([] {
        interrupts_hold();
        interrupts_hold();
        shell_state.interrupt_signal = SIGINT;
        shell_state.interrupt_deferred = 1;  // as the catcher does
        interrupts_release();
        EXPECT_EQ(shell_state.interrupt_deferred, 1);  // still held
        interrupt_check();                             // not a safe point while held
        interrupts_release();
        ADD_FAILURE() << "the release to depth 0 must unwind";
    });
    EXPECT_EQ(kind, unwind_interrupt);
    EXPECT_EQ(shell_state.interrupt_deferred, 0);
    EXPECT_EQ(shell_state.hold_depth, 0);
    // nothing pending any more: holds come and go quietly
    EXPECT_EQ(run_guarded([] {
                  interrupts_hold();
                  interrupts_release();
                  interrupt_check();
              }),
              -1);
}

TEST_F(Runtime, TakeInterruptChoosesTheKind)
{
    shell_options[OPT_interactive] = 1;
    static char trap_text[] = "echo trapped";
    struct row {
        const char *name;
        int sig;
        bool sigint_trap;
        int kind;
    } rows[] = {
        {"plain SIGINT", SIGINT, false, unwind_interrupt},
        {"SIGINT with a trap", SIGINT, true, unwind_signal},
        {"another signal", SIGTERM, false, unwind_signal},
    };
    for (const auto &r : rows) {
        shell_state.trap_actions[SIGINT] = r.sigint_trap ? trap_text : nullptr;
        shell_state.interrupt_signal = r.sig;
        shell_state.interrupt_deferred = 1;
        int kind = run_guarded([] { interrupt_check(); });
        EXPECT_EQ(kind, r.kind) << r.name;
        EXPECT_EQ(shell_state.interrupt_deferred, 0) << r.name;
    }
    shell_state.trap_actions[SIGINT] = nullptr;
}

TEST_F(Runtime, TakeInterruptOpensTheSignalMask)
{
    shell_options[OPT_interactive] = 1;
    sigset_t block, now;
    sigemptyset(&block);
    sigaddset(&block, SIGUSR1);
    ASSERT_EQ(sigprocmask(SIG_BLOCK, &block, nullptr), 0);
    shell_state.interrupt_deferred = 1;
    EXPECT_EQ(run_guarded([] { take_interrupt(); }), unwind_interrupt);
    ASSERT_EQ(sigprocmask(SIG_SETMASK, nullptr, &now), 0);
    EXPECT_FALSE(sigismember(&now, SIGUSR1));
}

// A script or a subshell is ended by the signal itself, so its parent sees it.
TEST_F(Runtime, SigintEndsNonInteractiveShellsAndSubshellsBySignal)
{
    struct row {
        const char *name;
        bool interactive;
        int depth;
    } rows[] = {{"script", false, 0}, {"interactive subshell", true, 1}};
    for (const auto &r : rows) {
        std::fflush(nullptr);
        pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            signal(SIGINT, SIG_IGN);  // the shell must restore the default itself
            shell_options[OPT_interactive] = r.interactive;
            shell_state.subshell_depth = r.depth;
            shell_state.interrupt_signal = SIGINT;
            shell_state.interrupt_deferred = 1;
            run_guarded([] { interrupt_check(); });
            _exit(0);
        }
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFSIGNALED(status)) << r.name;
        if (WIFSIGNALED(status)) {
            EXPECT_EQ(WTERMSIG(status), SIGINT) << r.name;
        }
    }
}

TEST_F(Runtime, HandlersRestoreTheHoldDepth)
{
    interrupts_hold();
    int kind = run_guarded([] {
        interrupts_hold();
        interrupt_hold_scope scope;
        interrupts_hold();
        unwind(unwind_exit);
    });
    EXPECT_EQ(kind, unwind_exit);
    EXPECT_EQ(shell_state.unwind_kind, unwind_exit);
    EXPECT_EQ(shell_state.hold_depth, 1);

    // a handler that cleans up and rethrows: the outer handler sees the same kind
    auto [text, outer] = capture_output([] {
        int inner = run_guarded([] { shell_fail_kind(unwind_exec_failed, "x: cannot run"); });
        EXPECT_EQ(shell_state.hold_depth, 1);
        if (inner >= 0)
            unwind_rethrow(inner);
    });
    EXPECT_EQ(outer, unwind_exec_failed);
    EXPECT_EQ(text, "sh: x: cannot run\n");
    EXPECT_EQ(shell_state.hold_depth, 1);

    // a handler that goes on takes an interrupt that was deferred meanwhile
    shell_options[OPT_interactive] = 1;
    interrupts_release();
    shell_state.interrupt_deferred = 1;
    EXPECT_EQ(run_guarded([] { unwind_go_on(); }), unwind_interrupt);
    EXPECT_EQ(shell_state.hold_depth, 0);
}

// Scope guards release on the way out; while an unwind passes they must not
// start a second one (that would end the process), and the interrupt waits
// for the handler.
TEST_F(Runtime, ScopeGuardsNeverThrowDuringAnUnwind)
{
    shell_options[OPT_interactive] = 1;
    shell_state.interrupt_signal = SIGINT;
    int kind = run_guarded([] {
        scratch_mark_scope mark;
        scratch_alloc(2000);  // a block for the mark to free
        {
            interrupt_hold_scope hold;
        }
        shell_state.interrupt_deferred = 1;
        // a rethrow at depth 0: the mark's release goes back to 0 while unwinding
        unwind_rethrow(unwind_error);
    });
    EXPECT_EQ(kind, unwind_error);
    EXPECT_EQ(shell_state.hold_depth, 0);
    EXPECT_EQ(shell_state.interrupt_deferred, 1);
    EXPECT_EQ(run_guarded([] { unwind_go_on(); }), unwind_interrupt);

    // leaving the scope normally is a safe point
    kind = run_guarded([] {
        scratch_mark_scope mark;
        shell_state.interrupt_deferred = 1;
    });
    EXPECT_EQ(kind, unwind_interrupt);
    EXPECT_EQ(shell_state.interrupt_deferred, 0);
}

TEST_F(Runtime, HoldScopeIsBalanced)
{
    {
        interrupt_hold_scope a;
        EXPECT_EQ(shell_state.hold_depth, 1);
        {
            interrupt_hold_scope b;
            EXPECT_EQ(shell_state.hold_depth, 2);
        }
        EXPECT_EQ(shell_state.hold_depth, 1);
    }
    EXPECT_EQ(shell_state.hold_depth, 0);
}

// ---- messages ---------------------------------------------------------------

TEST_F(Runtime, MessagePrefix)
{
    struct row {
        const char *name;
        const char *shell_name;
        const char *command;
        bool interactive;
        int input_fd;
        const char *expect;
    } rows[] = {
        {"no command", "sh", nullptr, false, 0, "sh: boom 7\n"},
        {"built-in in a script", "x.sh", "cd", false, 10, "x.sh: cd: line 3: boom 7\n"},
        {"the script itself", "x.sh", "x.sh", false, 10, "x.sh: line 3: boom 7\n"},
        {"interactive on standard input", "sh", "cd", true, 0, "sh: cd: boom 7\n"},
        {"interactive reading a file", "sh", "cd", true, 11, "sh: cd: line 3: boom 7\n"},
        {"interactive reading a string", "sh", "cd", true, -1, "sh: cd: line 3: boom 7\n"},
        {"non-interactive standard input", "sh", "cd", false, 0, "sh: cd: line 3: boom 7\n"},
    };
    for (const auto &r : rows) {
        shell_state.shell_name = r.shell_name;
        shell_state.command_name = r.command;
        shell_options[OPT_interactive] = r.interactive;
        shell_state.input_fd = r.input_fd;
        shell_state.token_line_no = 3;
        auto [text, kind] = capture_output([] { shell_fail("boom %d", 7); });
        EXPECT_EQ(text, r.expect) << r.name;
        EXPECT_EQ(kind, unwind_error) << r.name;
    }

    // a script deep in a directory tree keeps its whole path and line number
    std::string path(600, 'd');
    path += "/s.sh";
    shell_state.shell_name = path.c_str();
    shell_state.command_name = "cd";
    shell_options[OPT_interactive] = 0;
    shell_state.token_line_no = 12;
    auto [text, kind] = capture_output([] { shell_warn("boom"); });
    EXPECT_EQ(text, path + ": cd: line 12: boom\n");
    EXPECT_EQ(kind, -1);
}

TEST_F(Runtime, MessagesFollowPendingOutputAndKeepLongTexts)
{
    auto [text, kind] = capture_output([] {
        std::fputs("before ", stdout);  // buffered: must come out first
        shell_warn("careful");
        out_string("after", stdout);
        std::string long_text(3000, 'q');
        syntax_fail(long_text.c_str());
    });
    EXPECT_EQ(kind, unwind_error);
    EXPECT_EQ(text, "before sh: careful\nafter" "sh: syntax error: " + std::string(3000, 'q') + "\n");
}

TEST_F(Runtime, OutputHelpers)
{
    auto [text, kind] = capture_output([] {
        out_printf("%d-%s|", 12, "ab");
        out_char('c', stdout);
        out_error_text("E");
        char buf[6];
        int n = format_into(buf, sizeof buf, "%s", "truncated");
        out_printf("|%s|%d", buf, n);
        flush_all();
    });
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(text, "12-ab|cE|trunc|9");
    EXPECT_EQ(shell_state.hold_depth, 0);
}

} // namespace
