// Set-up shared by the shell's unit tests: the state each test starts from, and what a piece of shell code writes and how it unwinds.
#pragma once

#include <string>
#include <utility>

#include "shell/input.h"
#include "shell/lexer.h"
#include "shell/options.h"
#include "shell/runtime.h"
#include "shell/vars.h"
#include "tests/unit/testutil.h"

// The state every shell test starts from: an empty scratch stack, no option
// set, messages prefixed "sh: " and nothing held against interrupts.
inline void shell_test_reset()
{
    scratch_init();
    for (char &o : shell_options)
        o = 0;
    shell_state.shell_name = "sh";
    shell_state.command_name = nullptr;
    shell_state.hold_depth = 0;
}

// Drops all pushed input and whatever the lexer was in the middle of.
inline void shell_input_reset()
{
    input_pop_to_base();
    lexer_reset();
}

// What `body` writes to standard output and error (one file, in order) and
// the unwind kind it ends with (-1: none).
template <class F>
std::pair<std::string, int> capture_output(F body)
{
    int kind = -1;
    std::string text = capture_fds({1, 2}, [&] { kind = run_guarded(body); });
    return {text, kind};
}

// What `body` writes to standard error and the unwind kind it ends with (-1: none).
template <class F>
std::pair<std::string, int> capture_stderr(F body)
{
    int kind = -1;
    std::string text = capture_fds({2}, [&] { kind = run_guarded(body); });
    return {text, kind};
}

// A variable's value, "<unset>" when it has none.
inline std::string value_of(const char *name)
{
    const char *v = var_lookup(name);
    return v ? v : "<unset>";
}
