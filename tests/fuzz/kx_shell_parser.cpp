// Fuzz target: the shell lexer and parser on arbitrary text, with rendering and function copies of every tree.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "shell/input.h"
#include "shell/lexer.h"
#include "shell/options.h"
#include "shell/parser.h"
#include "shell/runtime.h"

namespace {

void visit(node *n)
{
    char *end = tree_render(n, scratch_top());
    (void)end;
    function_body *fb = tree_copy_for_function(n);
    end = tree_render(fb->tree, scratch_top());
    function_body_release(fb);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // Syntax errors are expected by the thousand; the sanitizers report on
    // descriptor 2 directly, so only the stream is sent away.
    FILE *null = std::fopen("/dev/null", "w");
    if (null)
        stderr = null;
    shell_state.shell_name = "sh";
    alias_set("ll", "ls -l ");
    alias_set("loop", "while ");
    alias_set("q", "'a'\"b");
    alias_set("e", "");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    char *text = static_cast<char *>(std::malloc(size + 1));
    if (!text)
        return 0;
    std::memcpy(text, data, size);
    text[size] = '\0';
    scratch_init();
    for (char &o : shell_options)
        o = 0;
    shell_state.hold_depth = 0;
    input_pop_to_base();
    lexer_reset();
    // Inputs starting with 'F' are read as a file (through a pipe), which
    // takes the block reader with its NUL removal; others as a string.
    int pipe_fds[2] = {-1, -1};
    char path[32];
    bool as_file = size > 0 && data[0] == 'F' && size < 60000 && pipe(pipe_fds) == 0;
    if (as_file) {
        ssize_t w = write(pipe_fds[1], data + 1, size - 1);
        (void)w;
        close(pipe_fds[1]);
        std::snprintf(path, sizeof path, "/dev/fd/%d", pipe_fds[0]);
    }
    run_guarded([&] {
        if (as_file)
            input_push_file(path, INPUT_PUSH);
        else
            input_push_string(text);
        for (size_t guard = 0; guard <= size + 1; guard++) {
            scratch_mark_scope mark;
            node *n = parse_next_command(false);
            if (n == NODE_EOF)
                break;
            if (n)
                visit(n);
        }
    });
    input_pop_to_base();
    lexer_reset();
    scratch_init();
    if (as_file)
        close(pipe_fds[0]);
    std::free(text);
    return 0;
}
