// Fuzz target: the shell's arithmetic evaluator must neither crash nor hang on any expression.
#include <cstddef>
#include <cstdint>
#include <string>

#include "shell/arith.h"
#include "shell/runtime.h"
#include "shell/vars.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::string text(reinterpret_cast<const char *>(data), size);
    vars_init();
    // a few values that are themselves expressions, a loop, a self-assignment and a read-only target
    var_set("x", "3", 0);
    var_set("y", "x*2+1", 0);
    var_set("a", "b", 0);
    var_set("b", "a", 0);
    var_set("r", "1", VAR_READONLY);
    var_set("s", "s = 5, 1", 0);  // a value that replaces itself while it is read
    run_guarded([&] {
        int error = 0;
        arith_eval(text.c_str(), &error);
    });
    shell_state.hold_depth = 0;
    scratch_init();
    return 0;
}
