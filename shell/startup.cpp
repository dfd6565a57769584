// Shell start-up: ash_main, the command line, profile files, the read loop and the top-level handler.
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "lib/messages.h"
#include "shell/input.h"
#include "shell/lexer.h"
#include "shell/options.h"
#include "shell/parser.h"
#include "shell/runtime.h"
#include "shell/vars.h"

extern char **environ;

namespace {

// Where the top-level handler resumes the start-up.
enum {
    STARTUP_COMMAND_LINE = 0,
    STARTUP_PROFILE = 1,
    STARTUP_DOT_PROFILE = 2,
    STARTUP_ENV = 3,
    STARTUP_COMMANDS = 4,
};

int startup_state;
int last_status;
scratch_mark base_mark;

[[noreturn]] void shell_finish()
{
    flush_all();
    std::exit(last_status);
}

// Commands are parsed here; running them needs the evaluator, which this
// build does not have yet. Only syntax checking (-n) is complete.
void run_tree(node *)
{
    shell_fail("can't run commands: this shell only checks syntax (-n)");
}

int command_loop(bool top_level)
{
    int eof_count = 0;
    for (;;) {
        scratch_mark_scope mark;
        bool prompting = top_level && option_on(OPT_interactive);
        node *n = parse_next_command(prompting);
        if (n == NODE_EOF) {
            if (!top_level || eof_count >= 50)
                return 0;
            if (!option_on(OPT_ignoreeof))
                return 0;
            out_error_text("\nUse \"exit\" to leave shell.\n");
            eof_count++;
            continue;
        }
        if (n && !option_on(OPT_noexec)) {
            run_tree(n);
            eof_count = 0;
        }
    }
}

void run_string(const char *text)
{
    input_push_string(text);
    for (;;) {
        scratch_mark_scope mark;
        node *n = parse_next_command(false);
        if (n == NODE_EOF)
            break;
        if (n && !option_on(OPT_noexec))
            run_tree(n);
    }
    input_pop_source();
}

void read_profile(const char *path)
{
    if (input_push_file(path, INPUT_PUSH | INPUT_NOFAIL) < 0)
        return;
    // Messages name the file while it is read, also when it fails.
    struct name_scope {
        const char *saved = shell_state.command_name;
        ~name_scope() { shell_state.command_name = saved; }
    } scope;
    shell_state.command_name = path;
    command_loop(false);
    input_pop_source();
}

// PWD from the environment is kept when it names the current directory.
void set_working_directory()
{
    const char *pwd = var_lookup("PWD");
    struct stat a, b;
    if (pwd && pwd[0] == '/' && stat(pwd, &a) == 0 && stat(".", &b) == 0 &&
        a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
        var_set("PWD", pwd, VAR_EXPORT);
        return;
    }
    char *cwd = getcwd(nullptr, 0);
    if (cwd) {
        var_set("PWD", cwd, VAR_EXPORT);
        std::free(cwd);
    }
}

struct startup_plan {
    bool login = false;
    const char *command_string = nullptr;
};

// Steps 0 (the command line) and everything after it, from `startup_state` on.
void run_startup(int argc, char **argv, startup_plan &plan)
{
    (void)argc;
    if (startup_state == STARTUP_COMMAND_LINE) {
        shell_state.shell_name = argv[0];
        for (char &o : shell_options)
            o = 2;
        option_parse_result res{};
        char **operands = options_parse(argv + 1, true, &res);
        plan.login = res.login || argv[0][0] == '-';
        if (!*operands) {
            if (res.command_string)
                shell_fail("%s requires an argument", "-c");
            shell_options[OPT_stdin] = 1;
        }
        if (shell_options[OPT_interactive] == 2)
            shell_options[OPT_interactive] =
                shell_options[OPT_stdin] == 1 && isatty(0) && isatty(1);
        if (shell_options[OPT_monitor] == 2)
            shell_options[OPT_monitor] = shell_options[OPT_interactive];
        for (char &o : shell_options)
            if (o == 2)
                o = 0;
        if (res.command_string) {
            plan.command_string = *operands++;
            shell_state.command_string = plan.command_string;
            if (*operands) {
                shell_state.shell_name = *operands;
                shell_state.command_name = *operands;
                operands++;
            }
        } else if (!option_on(OPT_stdin)) {
            input_push_file(*operands, 0);
            shell_state.shell_name = *operands;
            shell_state.command_name = *operands;
            operands++;
        }
        positional_params.values = operands;
        positional_params.count = 0;
        while (operands[positional_params.count])
            positional_params.count++;
        positional_params.owned = false;
        positional_params.getopts_index = 1;
        positional_params.getopts_offset = -1;
        startup_state = plan.login ? STARTUP_PROFILE : STARTUP_ENV;
    }
    // The state names what is being read, so that the top-level handler
    // can go on with the next step after an error.
    if (startup_state == STARTUP_PROFILE) {
        read_profile("/etc/profile");
        startup_state = STARTUP_DOT_PROFILE;
    }
    if (startup_state == STARTUP_DOT_PROFILE) {
        read_profile(".profile");
        startup_state = STARTUP_ENV;
    }
    if (startup_state == STARTUP_ENV) {
        const char *env = var_lookup("ENV");
        if (option_on(OPT_interactive) && env && *env)
            read_profile(env);
        startup_state = STARTUP_COMMANDS;
        if (plan.command_string)
            run_string(plan.command_string);
        if (option_on(OPT_stdin) || !plan.command_string)
            command_loop(true);
        return;
    }
    // resumed after an error at the top level
    command_loop(true);
}

}  // namespace

int ash_main(int argc, char **argv)
{
    scratch_init();
    // Messages of the environment import already carry the shell's name.
    shell_state.shell_name = argv[0];
    shell_state.root_pid = int(getpid());
    if (signal(SIGCHLD, SIG_DFL) == SIG_ERR)
        kx_perror_msg("signal");
    vars_init();
    vars_import_environ(environ);
    char ppid[24];
    format_into(ppid, sizeof ppid, "%u", unsigned(getppid()));
    var_set("PPID", ppid, 0);
    set_working_directory();
    scratch_mark_set(&base_mark);

    startup_plan plan;
    for (;;) {
        int kind = run_guarded([&] { run_startup(argc, argv, plan); });
        if (kind < 0)
            break;
        // An unwind reached the top level.
        input_pop_to_base();
        // The rest of the line that failed is dropped; lines read beyond it
        // stay (a pipe may have delivered them in the same block).
        if (cur_input.line_left > 0) {
            cur_input.next_char += cur_input.line_left;
            cur_input.line_left = 0;
        }
        lexer_reset();
        if (kind == unwind_error)
            last_status = 2;
        if (kind == unwind_exit || startup_state == STARTUP_COMMAND_LINE ||
            !option_on(OPT_interactive) || shell_state.subshell_depth > 0)
            break;
        if (kind == unwind_interrupt)
            out_error_text("\n");
        scratch_mark_release(&base_mark);
        scratch_mark_set(&base_mark);
        interrupts_release_all();
        // A failed profile file does not keep the next one from running.
        if (startup_state == STARTUP_PROFILE)
            startup_state = STARTUP_DOT_PROFILE;
        else if (startup_state == STARTUP_DOT_PROFILE)
            startup_state = STARTUP_ENV;
        else if (startup_state == STARTUP_ENV)
            startup_state = STARTUP_COMMANDS;
    }
    shell_finish();
}
