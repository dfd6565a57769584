// Unit tests of shell variables, positional parameters, locals, options and the quoting of values for reuse.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "tests/unit/shell_fixture.h"

namespace {

// The variable table, hooks, option flags and positional parameters these tests use are globals
// that outlive a fixture object. SetUp therefore puts them in a known state before a test, and
// TearDown releases what the test stored.
class Vars : public ::testing::Test {
protected:
    void SetUp() override
    {
        shell_test_reset();
        vars_init();
        // The environment test leaves command_env pointing at one of its local arrays, and the
        // hook tests leave their functions installed. Clearing them here keeps a later lookup or
        // PATH assignment from following them.
        command_env = nullptr;
        local_frame = nullptr;
        path_changed_hook = nullptr;
        options_changed_hook = nullptr;
        mail_path_changed = false;
    }
    void TearDown() override
    {
        vars_init();  // frees what the test left in the table
        params_free(&positional_params);
        // A variable can point straight into scratch memory, as RequestFlags shows, so the table
        // is emptied before that memory is reset.
        scratch_init();
    }
};

// A missing name gives -1, which differs from any real flag word compared as a whole. All bits of
// -1 are set, so masking it with one flag yields that flag, and a masked check alone does not show
// that the variable exists.
int flags_of(const char *name)
{
    shell_var *v = var_find(name);
    return v ? v->flags : -1;
}

TEST_F(Vars, NamesAndNumbers)
{
    // name_len is how far name_end advances, even when the whole text is no name: "a-b" stops at
    // the dash after 1 character, while "9x" gives 0 because a digit cannot start a name. The byte
    // 0x81 is negative where char is signed and must still end the name.
    struct row {
        const char *text;
        bool name, assignment, number;
        std::size_t name_len;
    } rows[] = {
        {"abc", true, false, false, 3},   {"_x9", true, false, false, 3},
        {"9x", false, false, false, 0},   {"a-b", false, false, false, 1},
        {"a=1", false, true, false, 1},   {"=1", false, false, false, 0},
        {"", false, false, false, 0},     {"123", false, false, true, 0},
        {"12a", false, false, false, 0},  {"x\x81", false, false, false, 1},
    };
    for (const auto &r : rows) {
        EXPECT_EQ(is_name(r.text), r.name) << r.text;
        EXPECT_EQ(is_assignment(r.text), r.assignment) << r.text;
        EXPECT_EQ(is_number(r.text), r.number) << r.text;
        EXPECT_EQ(std::size_t(name_end(r.text) - r.text), r.name_len) << r.text;
    }
    // Leading zeros do not select octal, which would make this 34.
    EXPECT_EQ(to_number("0042"), 42);
    // The refused texts are an empty one, a sign, a trailing letter and a value of twenty digits
    // that does not fit in 64 bits.
    for (const char *bad : {"", "-1", "1a", "99999999999999999999"}) {
        // capture_output returns the printed text and the kind of unwind that ended the call. A
        // call that returns normally gives -1, which later tests check for.
        auto [text, kind] = capture_output([&] { to_number(bad); });
        EXPECT_EQ(kind, unwind_error) << bad;
        EXPECT_EQ(text, std::string("sh: Illegal number: ") + bad + "\n");
    }
}

TEST_F(Vars, BuiltInVariables)
{
    EXPECT_EQ(value_of("IFS"), " \t\n");
    EXPECT_EQ(value_of("PATH"), "/sbin:/usr/sbin:/bin:/usr/bin");
    // The default prompt depends on the effective user, so the expected text is computed and the
    // test passes both as root and as an ordinary user.
    EXPECT_EQ(value_of("PS1"), geteuid() == 0 ? "# " : "$ ");
    EXPECT_EQ(value_of("PS2"), "> ");
    EXPECT_EQ(value_of("PS4"), "+ ");
    EXPECT_EQ(value_of("OPTIND"), "1");
    for (const char *unset : {"MAIL", "MAILPATH"}) {
        // var_find returns the record even while it has no value, and var_lookup returns null for
        // it. HOME, in contrast, has no record at all until something creates one.
        ASSERT_NE(var_find(unset), nullptr) << unset;
        EXPECT_EQ(var_lookup(unset), nullptr) << unset;
    }
    EXPECT_EQ(var_find("HOME"), nullptr);
}

TEST_F(Vars, AssignLookupUnset)
{
    var_set("x", "1", 0);
    EXPECT_EQ(value_of("x"), "1");
    var_assign_text("x=two", 0);
    EXPECT_EQ(value_of("x"), "two");
    // An empty value still counts as set, so the lookup must give "" and not the null of an unset
    // variable.
    var_set("x", "", VAR_EXPORT);
    EXPECT_EQ(value_of("x"), "");
    EXPECT_EQ(flags_of("x") & VAR_EXPORT, VAR_EXPORT);
    var_set("x", "3", 0);  // attributes stay
    EXPECT_EQ(flags_of("x") & VAR_EXPORT, VAR_EXPORT);

    // var_unset returns 0 when it succeeds and 2 when there is no such variable. The read-only
    // test covers the remaining result, 1.
    EXPECT_EQ(var_unset("x"), 0);
    EXPECT_EQ(var_find("x"), nullptr);
    EXPECT_EQ(var_unset("x"), 2);

    // a built-in record stays, unset and no longer exported
    var_set("PATH", "/bin", VAR_EXPORT);
    EXPECT_EQ(var_unset("PATH"), 0);
    ASSERT_NE(var_find("PATH"), nullptr);
    EXPECT_EQ(var_lookup("PATH"), nullptr);
    // Both bits are masked together, so the result equals VAR_UNSET only if the unset flag is on
    // and the export flag given above is gone.
    EXPECT_EQ(flags_of("PATH") & (VAR_EXPORT | VAR_UNSET), VAR_UNSET);
    var_set("PATH", "/usr/bin", 0);
    EXPECT_EQ(value_of("PATH"), "/usr/bin");

    // names hashing to one bucket stay apart
    var_set("ab", "1", 0);
    var_set("ba", "2", 0);
    EXPECT_EQ(value_of("ab"), "1");
    EXPECT_EQ(value_of("ba"), "2");
}

TEST_F(Vars, ReadOnlyAndBadNames)
{
    var_set("r", "1", VAR_READONLY);
    // Each call must unwind with an error and print exactly its message. For "a-b=c" the message
    // names a-b, the part before the equals sign, and an empty name leaves nothing between the two
    // colons.
    struct row {
        const char *name;
        void (*call)();
        const char *message;
    } rows[] = {
        {"var_set", [] { var_set("r", "2", 0); }, "sh: r: is read only\n"},
        {"assignment text", [] { var_assign_text("r=3", 0); }, "sh: r: is read only\n"},
        {"owned text is freed",
         [] { var_assign_text(shell_strdup("r=4"), VAR_TEXT_OWNED); }, "sh: r: is read only\n"},
        {"bad name", [] { var_set("1x", "v", 0); }, "sh: 1x: bad variable name\n"},
        {"bad name with value part", [] { var_set("a-b=c", "v", 0); }, "sh: a-b: bad variable name\n"},
        {"empty name", [] { var_set("", "v", 0); }, "sh: : bad variable name\n"},
    };
    for (const auto &r : rows) {
        auto [text, kind] = capture_output(r.call);
        EXPECT_EQ(kind, unwind_error) << r.name;
        EXPECT_EQ(text, r.message) << r.name;
        // The unwind leaves the assignment before its normal end, so the hold has to be released
        // on that path too. A depth above 0 would keep later interrupts deferred.
        EXPECT_EQ(shell_state.hold_depth, 0) << r.name;
    }
    EXPECT_EQ(value_of("r"), "1");
    EXPECT_EQ(var_unset("r"), 1);  // silently refused
    EXPECT_EQ(value_of("r"), "1");
    // The guarded form turns the error unwind into the return value 1 but still prints the
    // message. The kind of -1 below shows that nothing escaped to capture_output.
    auto [text, kind] = capture_output([] { EXPECT_EQ(var_set_guarded("r", "9", 0), 1); });
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(text, "sh: r: is read only\n");
    EXPECT_EQ(var_set_guarded("ok", "9", 0), 0);
    EXPECT_EQ(value_of("ok"), "9");

    // an interrupt due when the assignment releases its hold is no failure
    // of the assignment: it reaches the outer handler
    shell_options[OPT_interactive] = 1;
    // The pending interrupt is planted by hand, as if SIGINT had come while the hold was in force.
    // The value is already stored when the release starts the unwind, which is why ok ends up as
    // 10 although the guarded call never returns.
    shell_state.interrupt_signal = SIGINT;
    shell_state.interrupt_deferred = 1;
    int outer = run_guarded([] {
        var_set_guarded("ok", "10", 0);
        ADD_FAILURE() << "the interrupt was swallowed";
    });
    EXPECT_EQ(outer, unwind_interrupt);
    EXPECT_EQ(value_of("ok"), "10");
    // The interrupt has been taken, so its mark must be gone or the next release would deliver it
    // again.
    EXPECT_EQ(shell_state.interrupt_deferred, 0);
}

TEST_F(Vars, RequestFlags)
{
    // the command environment only: nothing changes, nothing is created
    var_set("x", "old", 0);
    var_assign_text("x=new", VAR_NO_SET);
    var_assign_text("fresh=1", VAR_NO_SET);
    // a handed-over text that is not stored is freed (the leak checker watches)
    var_set("x", "newer", VAR_NO_SET);
    var_set("fresh", "2", VAR_NO_SET);
    EXPECT_EQ(value_of("x"), "old");
    EXPECT_EQ(var_find("fresh"), nullptr);

    // texts that are not the table's are used in place
    static char fixed[] = "f=fixed";
    // The table keeps this pointer beyond the call, so the array is static. Comparing addresses
    // below, not contents, shows that no copy was made.
    var_assign_text(fixed, VAR_FIXED_TEXT);
    EXPECT_EQ(var_find("f")->text, fixed);
    char *scratch = scratch_strdup("s=scratch");
    var_assign_text(scratch, VAR_SCRATCH_TEXT);
    EXPECT_EQ(var_find("s")->text, scratch);
    var_set("s", "heap", 0);  // replacing a scratch text must not free it
    EXPECT_EQ(value_of("s"), "heap");
    // These flags describe where the current text lives. They have to go once a heap text replaces
    // it, or that text would later be left unfreed as if it were scratch memory.
    EXPECT_EQ(flags_of("s") & (VAR_SCRATCH_TEXT | VAR_FIXED_TEXT), 0);

    // a variable's own text assigned again (to add an attribute) stays intact
    var_set("again", "value", 0);
    // Old and new text are the same memory here. Freeing the old one before storing the new one
    // would leave the record pointing at freed memory.
    var_assign_text(var_find("again")->text, VAR_EXPORT);
    EXPECT_EQ(value_of("again"), "value");
    EXPECT_EQ(flags_of("again"), VAR_EXPORT);

    shell_options[OPT_allexport] = 1;
    var_set("auto", "1", 0);
    // The call passed no flags, so the export attribute can only come from the allexport option.
    EXPECT_EQ(flags_of("auto") & VAR_EXPORT, VAR_EXPORT);
}

std::vector<std::string> handler_calls;
// Unsetting PATH passes a null value, and a std::string must not be built from null, so it is
// recorded as a marker text.
void record_path(const char *value) { handler_calls.push_back(value ? value : "<null>"); }

TEST_F(Vars, ChangeHandlers)
{
    // Both fields start at values that the handler must replace: assigning 3 moves the index from
    // 5 to 3 and the offset from 2 to -1.
    positional_params.getopts_index = 5;
    positional_params.getopts_offset = 2;
    var_set("OPTIND", "3", 0);
    EXPECT_EQ(positional_params.getopts_index, 3);
    EXPECT_EQ(positional_params.getopts_offset, -1);
    // Without its handler the variable changes but the getopts state does not, so the text says 7
    // while the index stays at 3.
    var_set("OPTIND", "7", VAR_NO_HANDLER);
    EXPECT_EQ(positional_params.getopts_index, 3);
    EXPECT_EQ(value_of("OPTIND"), "7");
    auto [text, kind] = capture_output([] { var_set("OPTIND", "x", 0); });
    EXPECT_EQ(kind, unwind_error);
    EXPECT_EQ(text, "sh: Illegal number: x\n");
    EXPECT_EQ(value_of("OPTIND"), "7");  // refused by its handler: unchanged
    EXPECT_EQ(var_unset("OPTIND"), 0);     // unset starts getopts over
    // The index was still 3 from the handled assignment, so 1 shows that unsetting also runs the
    // handler.
    EXPECT_EQ(positional_params.getopts_index, 1);

    var_set("MAILPATH", "/var/mail/x", 0);
    EXPECT_TRUE(mail_path_changed);

    handler_calls.clear();
    path_changed_hook = record_path;
    var_set("PATH", "/bin", 0);
    var_unset("PATH");
    EXPECT_EQ(handler_calls, (std::vector<std::string>{"/bin", "<null>"}));
}

TEST_F(Vars, EnvironmentImportAndCommandEnv)
{
    char e1[] = "HOME=/root", e2[] = "NOEQUALS", e3[] = "PATH=/x", e4[] = "OPTIND=abc";
    // The refused OPTIND stands before PATH, so finding /x in PATH afterwards proves that the
    // import went on past the error.
    char *env[] = {e1, e2, e4, e3, nullptr};
    // a value that its handler refuses is reported and left out, and does
    // not stop the import
    auto [text, kind] = capture_output([&] { vars_import_environ(env); });
    EXPECT_EQ(kind, -1);
    EXPECT_EQ(text, "sh: Illegal number: abc\n");
    EXPECT_EQ(value_of("OPTIND"), "1");
    EXPECT_EQ(positional_params.getopts_index, 1);
    EXPECT_EQ(shell_state.hold_depth, 0);
    EXPECT_EQ(var_find("HOME")->text, e1);  // used in place
    EXPECT_EQ(flags_of("HOME") & VAR_EXPORT, VAR_EXPORT);
    EXPECT_EQ(var_find("NOEQUALS"), nullptr);
    EXPECT_EQ(value_of("PATH"), "/x");

    // This variable has no export flag and must be missing from the environment built next.
    var_set("local_only", "1", 0);
    std::vector<std::string> exported;
    for (char **p = var_environment(); *p; p++)
        exported.push_back(*p);
    // Sorting makes the comparison independent of the order in which the table is walked.
    std::sort(exported.begin(), exported.end());
    EXPECT_EQ(exported, (std::vector<std::string>{"HOME=/root", "PATH=/x"}));

    // HOME occurs twice because the last assignment must win. PATH is absent, so its lookup falls
    // back to the table.
    const char *cmd_env[] = {"HOME=/a", "X=1", "HOME=/b", nullptr};
    command_env = cmd_env;
    EXPECT_STREQ(var_lookup_with_env("HOME"), "/b");
    EXPECT_STREQ(var_lookup_with_env("X"), "1");
    EXPECT_STREQ(var_lookup_with_env("PATH"), "/x");
    EXPECT_EQ(var_lookup_with_env("NONE"), nullptr);
    // The command environment only overlays lookups that ask for it; the table still holds the
    // imported value.
    EXPECT_EQ(value_of("HOME"), "/root");
}

TEST_F(Vars, QuoteForReuse)
{
    // Runs of ordinary characters go into single quotes and runs of single quotes go into double
    // quotes. For it's the pieces are 'it', then "'", then 's', and a text that starts with a
    // quote gets no empty pair in front.
    struct row {
        const char *in, *out;
    } rows[] = {
        {"", "''"},
        {"abc", "'abc'"},
        {"it's", "'it'\"'\"'s'"},
        {"'", "\"'\""},
        {"''a", "\"''\"'a'"},
        {"a b$c", "'a b$c'"},
    };
    for (const auto &r : rows)
        EXPECT_STREQ(quote_for_reuse(r.in), r.out) << r.in;
    // The long run comes out as 5002 characters with its quotes and the final quote adds three, so
    // a result of 5005 characters must arrive whole.
    std::string big(5000, 'x');
    big += "'";
    EXPECT_EQ(std::string(quote_for_reuse(big.c_str())), "'" + std::string(5000, 'x') + "'\"'\"");
}

TEST_F(Vars, PrintAllSortedAndQuoted)
{
    var_set("zeta", "it's", VAR_EXPORT);
    var_set("alpha", "/bin", VAR_EXPORT);
    var_set("nothing", nullptr, VAR_EXPORT);  // export of an unknown name
    var_set("hidden", "1", 0);
    // The second argument names flags a variable must have, the third flags it must not have. Here
    // that selects exported variables, with or without a value; the later call selects each
    // variable that is not unset.
    auto [text, kind] = capture_output([] { var_print_all("export", VAR_EXPORT, 0); });
    // zeta was set first and is printed last, which shows the sort. nothing has no value, so its
    // line carries no equals sign.
    EXPECT_EQ(text, "export alpha='/bin'\nexport nothing\nexport zeta='it'\"'\"'s'\n");

    auto [set_text, k2] = capture_output([] { var_print_all("", 0, VAR_UNSET); });
    EXPECT_NE(set_text.find("hidden='1'\n"), std::string::npos);
    EXPECT_NE(set_text.find("alpha='/bin'\nhidden"), std::string::npos);  // sorted by name
    EXPECT_EQ(set_text.find("nothing"), std::string::npos);
    // Searching for MAIL covers MAILPATH as well, since both are unset and one name begins with
    // the other.
    EXPECT_EQ(set_text.find("MAIL"), std::string::npos);
}

TEST_F(Vars, PositionalParameters)
{
    char a[] = "a", b[] = "b";
    char *args[] = {a, b, nullptr};
    params_set(args);
    EXPECT_EQ(positional_params.count, 2);
    EXPECT_TRUE(positional_params.owned);
    EXPECT_NE(positional_params.values[0], a);  // copies
    // A value other than 1 makes the reset visible when the parameters are replaced.
    positional_params.getopts_index = 4;
    // the new parameters may be the old ones
    params_set(positional_params.values);
    // Source and destination are the same list here, so the copies have to be made before the old
    // strings are released.
    EXPECT_EQ(positional_params.count, 2);
    EXPECT_STREQ(positional_params.values[1], "b");
    EXPECT_EQ(positional_params.getopts_index, 1);
    EXPECT_EQ(positional_params.getopts_offset, -1);
}

// One function call: a fresh frame, the body, the restore.
template <class F>
void call_function(F body)
{
    // The caller's frame is put aside and the function starts with an empty one, so locals_restore
    // undoes only what the body made local and then puts the outer frame back.
    local_entry *outer = local_frame;
    local_frame = nullptr;
    // An unwind out of the body is caught here so that the locals are restored on both ways out. A
    // kind of 0 or more means there was one, and it is passed on only after the restore.
    int kind = run_guarded(body);
    locals_restore(outer);
    if (kind >= 0)
        unwind_rethrow(kind);
}

// The hook that counts here is a lambda without captures, so the counter has to live outside the
// test.
int option_hook_calls;

TEST_F(Vars, LocalsAreRestoredOnReturn)
{
    var_set("x", "outer", VAR_EXPORT);
    // The second round starts from what the first restore left behind, so an incomplete restore
    // would show up there.
    for (int call = 0; call < 2; call++) {
        call_function([] {
            local_make("x");
            EXPECT_EQ(value_of("x"), "outer");  // keeps its value until assigned
            var_set("x", "inner", 0);
            local_make("fresh=1");
            // A new local without a value is unset inside the body, unlike x, which existed and
            // keeps its value.
            local_make("unvalued");
            EXPECT_EQ(value_of("fresh"), "1");
            EXPECT_EQ(var_lookup("unvalued"), nullptr);
        });
        EXPECT_EQ(value_of("x"), "outer") << call;
        // Comparing the whole flag word also catches a bit that the local might leave behind.
        EXPECT_EQ(flags_of("x"), VAR_EXPORT) << call;
        EXPECT_EQ(var_lookup("fresh"), nullptr) << call;
    }

    call_function([] { local_make("x=assigned"); EXPECT_EQ(value_of("x"), "assigned"); });
    EXPECT_EQ(value_of("x"), "outer");

    // what the function does to its locals ends with it: a new one it made
    // read-only goes away, an existing unset one keeps its export attribute
    var_set("pending", nullptr, VAR_EXPORT);
    call_function([] {
        local_make("made");
        // var_unset refuses a read-only variable, so the restore has to remove this one in spite
        // of the flag the body gave it.
        var_set("made", "2", VAR_READONLY);
        local_make("pending=now");
    });
    EXPECT_EQ(var_find("made"), nullptr);
    EXPECT_EQ(flags_of("pending"), VAR_EXPORT | VAR_UNSET);

    // local - : the options come back, and their effects are re-applied
    option_hook_calls = 0;
    options_changed_hook = [] { option_hook_calls++; };
    shell_options[OPT_xtrace] = 0;
    call_function([] {
        local_make("-");
        shell_options[OPT_xtrace] = 1;
        shell_options[OPT_noglob] = 1;
    });
    EXPECT_EQ(shell_options[OPT_xtrace], 0);
    EXPECT_EQ(shell_options[OPT_noglob], 0);
    // The body changed two options by writing to the array, which calls no hook. The single call
    // comes from the restore, once for all options together.
    EXPECT_EQ(option_hook_calls, 1);
}

TEST_F(Vars, LocalsAreRestoredAfterAnUnwind)
{
    var_set("x", "outer", 0);
    var_set("r", "ro", VAR_READONLY);
    // The error passes two catch points: call_function catches it, restores the locals and
    // rethrows it, and capture_output then reports the kind and the text.
    auto [text, kind] = capture_output([] {
        call_function([] {
            local_make("x=inner");
            local_make("r=try");  // refused
            ADD_FAILURE() << "must not get here";
        });
    });
    EXPECT_EQ(kind, unwind_error);
    EXPECT_EQ(text, "sh: r: is read only\n");
    // x had become local before the refused declaration, so the restore must also cope with a
    // frame that was only partly built.
    EXPECT_EQ(value_of("x"), "outer");
    EXPECT_EQ(value_of("r"), "ro");
    EXPECT_EQ(flags_of("r"), VAR_READONLY);
    EXPECT_EQ(local_frame, nullptr);
}

// ---- options ------------------------------------------------------------------

struct option_row {
    const char *name;
    std::vector<const char *> argv;
    // True for the arguments the shell is started with, where -c is accepted; false for the set
    // command, where it is an illegal option.
    bool command_line;
    std::vector<int> on;     // options that must be on afterwards
    // When no operand is left this is the number of words, so the returned pointer stands on the
    // closing null.
    int operand_index;       // index of the returned operand in argv
    bool command_string, login;
};

TEST_F(Vars, OptionsParse)
{
    // A letter o takes the next word as its name, so "-uo allexport x" leaves x at index 2. The
    // letter c takes no word: "-ec echo name" only sets command_string and returns echo at index 1
    // as the first operand.
    const option_row rows[] = {
        {"letters", {"-ex", "a"}, false, {OPT_errexit, OPT_xtrace}, 1, false, false},
        {"plus clears", {"-ef", "+e"}, false, {OPT_noglob}, 2, false, false},
        {"by name", {"-o", "noclobber", "-o", "vi"}, false, {OPT_noclobber, OPT_vi}, 4, false, false},
        {"letters then a name", {"-uo", "allexport", "x"}, false, {OPT_nounset, OPT_allexport}, 2, false, false},
        {"double dash ends", {"-n", "--", "-x"}, false, {OPT_noexec}, 2, false, false},
        {"operand ends", {"-C", "file", "-x"}, false, {OPT_noclobber}, 1, false, false},
        {"command string", {"-ec", "echo", "name"}, true, {OPT_errexit}, 1, true, false},
        {"login letter", {"-l", "-i"}, true, {OPT_interactive}, 2, false, true},
        {"long login", {"--login", "script"}, true, {}, 1, false, true},
        {"other long word ignored", {"--version", "-m"}, true, {OPT_monitor}, 2, false, false},
    };
    for (const auto &r : rows) {
        // Parsing changes only the options it meets, so without this a row would inherit those of
        // the row before.
        for (char &o : shell_options)
            o = 0;
        std::vector<char *> argv;
        for (const char *a : r.argv)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        // Both fields start as true, so a row that wants false passes only if options_parse writes
        // them itself.
        option_parse_result res{true, true};
        char **rest = options_parse(argv.data(), r.command_line, &res);
        EXPECT_EQ(rest - argv.data(), r.operand_index) << r.name;
        // Each option is compared, not just the expected ones, so a letter that switches on
        // something extra fails too.
        for (int i = 0; i < OPTION_COUNT; i++) {
            bool want = std::find(r.on.begin(), r.on.end(), i) != r.on.end();
            EXPECT_EQ(shell_options[i], want ? 1 : 0) << r.name << " " << option_name(i);
        }
        EXPECT_EQ(res.command_string, r.command_string) << r.name;
        EXPECT_EQ(res.login, r.login) << r.name;
    }
}

TEST_F(Vars, OptionsParseErrorsAndListing)
{
    struct row {
        std::vector<const char *> argv;
        bool command_line;
        const char *message;
    } rows[] = {
        {{"-Z"}, false, "sh: illegal option -Z\n"},
        {{"-o", "bogus"}, false, "sh: illegal option -o bogus\n"},
        {{"-c"}, false, "sh: illegal option -c\n"},  // -c means something on the command line only
    };
    for (const auto &r : rows) {
        std::vector<char *> argv;
        for (const char *a : r.argv)
            argv.push_back(const_cast<char *>(a));
        argv.push_back(nullptr);
        auto [text, kind] = capture_output([&] { options_parse(argv.data(), r.command_line, nullptr); });
        EXPECT_EQ(kind, unwind_error) << r.argv[0];
        EXPECT_EQ(text, r.message) << r.argv[0];
    }

    // One option is on so that the listing, which a bare -o produces, shows both words.
    shell_options[OPT_errexit] = 1;
    char o[] = "-o";
    char *argv[] = {o, nullptr};
    auto [text, kind] = capture_output([&] { options_parse(argv, false, nullptr); });
    std::string want = "Current option settings\n";
    for (int i = 0; i < OPTION_COUNT; i++) {
        char line[64];
        // Names are padded to 16 columns: allexport, with nine letters, is followed by seven
        // blanks.
        std::snprintf(line, sizeof line, "%-16s%s\n", option_name(i), i == OPT_errexit ? "on" : "off");
        want += line;
    }
    EXPECT_EQ(text, want);
}

TEST_F(Vars, SetOnlyForms)
{
    char a[] = "a";
    char *args[] = {a, nullptr};
    params_set(args);

    // a lone "-" ends the options and turns tracing off
    shell_options[OPT_xtrace] = shell_options[OPT_verbose] = 1;
    char dash[] = "-";
    char *argv1[] = {dash, a, nullptr};
    // The result points behind the dash, and the operand there is not stored: the parameter count
    // below is still the one set at the start.
    EXPECT_EQ(options_parse(argv1, false, nullptr), argv1 + 1);
    EXPECT_EQ(shell_options[OPT_xtrace], 0);
    EXPECT_EQ(shell_options[OPT_verbose], 0);
    EXPECT_EQ(positional_params.count, 1);

    // "--" with something behind it leaves the parameters to the caller
    char dd[] = "--";
    char *argv2[] = {dd, a, nullptr};
    EXPECT_EQ(options_parse(argv2, false, nullptr), argv2 + 1);
    EXPECT_EQ(positional_params.count, 1);

    // "--" alone clears them
    char *argv3[] = {dd, nullptr};
    options_parse(argv3, false, nullptr);
    EXPECT_EQ(positional_params.count, 0);
    // An empty list is still an array with a closing null, so code that walks the values needs no
    // special case.
    EXPECT_EQ(positional_params.values[0], nullptr);

    // on the command line "--" alone touches nothing
    params_set(args);
    options_parse(argv3, true, nullptr);
    EXPECT_EQ(positional_params.count, 1);
}

TEST_F(Vars, OptionLetters)
{
    // There is room for one letter per option and the terminator.
    char buf[OPTION_COUNT + 1];
    EXPECT_STREQ(option_letters(buf), "");
    shell_options[OPT_interactive] = 1;
    shell_options[OPT_monitor] = 1;
    // interactive was switched on first but its letter comes second, so the order is fixed and
    // does not follow the order of setting.
    EXPECT_STREQ(option_letters(buf), "mi");
    shell_options[OPT_errexit] = 1;
    shell_options[OPT_nounset] = 1;
    shell_options[OPT_vi] = 1;  // no letter
    // Five options are on and four letters appear, because vi adds none.
    EXPECT_STREQ(option_letters(buf), "umie");
}

} // namespace
