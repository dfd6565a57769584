// Fuzz target: the FTP daemon's splitting of control-connection input into commands and arguments.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <strings.h>

#include "control.h"

static void check(bool ok)
{
    if (!ok)
        abort();
}

// One command line as the command loop hands it on: at most 254 bytes, a
// C string, its last two characters dropped.
static void one_line(const char *piece, size_t n)
{
    char line[255];
    memcpy(line, piece, n);
    line[n] = '\0';
    size_t len = strlen(line);
    line[len >= 2 ? len - 2 : 0] = '\0';

    char logged[255];
    redact_command_line(line, logged, sizeof logged);

    char *argument = nullptr;
    const command_entry *c = split_command(line, &argument);
    for (const char *p = line; *p; p++)
        check(static_cast<unsigned char>(*p) >= 32);
    check(argument >= line && argument <= line + strlen(line));
    if (!c) {
        check(argument == line);
        return;
    }
    size_t name_len = strlen(c->name);
    check(strncasecmp(line, c->name, name_len) == 0);
    check(argument >= line + name_len);
    check(*argument != ' ' && *argument != '\t');
    // What the status log keeps of a login never holds the password.
    if (c->function == command_pass)
        check(strcmp(logged, "PASS ****") == 0);
    if (c->function == command_adminlogin)
        check(strcmp(logged, "ADMIN_LOGIN **** ****") == 0);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const char *text = reinterpret_cast<const char *>(data);
    size_t pos = 0;
    while (pos < size) {
        size_t n = 0;
        while (pos + n < size && n < 254) {
            n++;
            if (text[pos + n - 1] == '\n')
                break;
        }
        one_line(text + pos, n);
        pos += n;
    }

    // The substitution helper used for greetings and file names never grows
    // a text past its limit, whatever it replaces.
    if (size >= 2) {
        size_t split = data[0] % (size - 1) + 1;
        char what[8] = {}, with[16] = {};
        memcpy(what, text + 1, split - 1 < sizeof what - 1 ? split - 1 : sizeof what - 1);
        size_t wlen = size - split < sizeof with - 1 ? size - split : sizeof with - 1;
        memcpy(with, text + split, wlen);
        char buf[64];
        size_t tlen = size < sizeof buf - 1 ? size : sizeof buf - 1;
        memcpy(buf, text, tlen);
        buf[tlen] = '\0';
        size_t before = strlen(buf);
        replace(buf, what, with, sizeof buf);
        size_t after = strlen(buf);
        check(after < sizeof buf);
        check(after <= before || after < sizeof buf - 1);
    }
    return 0;
}
