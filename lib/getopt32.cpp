// Option parser of the applets: getopt-driven scan plus the rules that relate options and bound arguments.
#include "lib/getopt32.h"

#include <cctype>
#include <cstdarg>
#include <unistd.h>

#include "lib/libkx.h"

uint32_t option_mask32;
const char *opt_complementary;

namespace {

constexpr int kMaxOptions = 32;

struct option_rule {
    unsigned char letter;     // 0 ends the table
    int is_list;              // arguments are collected in a list
    uint32_t sets_mask;       // at least the option's own bit
    uint32_t clears_mask;
    uint32_t conflicts_mask;  // error when one of these is set already
    uint32_t needs_mask;      // one of these must be in the final mask
    void **arg_target;        // char ** or llist head
    int *count_target;
};

option_rule *find_rule(option_rule *table, int c)
{
    if (c <= 0 || c > 255)
        return nullptr;
    for (option_rule *r = table; r->letter; r++)
        if (r->letter == c)
            return r;
    return nullptr;
}

// Applies one seen option to the working mask; fails through the usage text.
void apply_rule(const option_rule *r, uint32_t &mask)
{
    if (mask & r->conflicts_mask)
        kx_show_usage();
    uint32_t on = r->sets_mask, off = r->clears_mask;
    mask = ((mask & ~(off & ~on)) | (on & ~off)) ^ (on & off);
    if (r->count_target)
        ++*r->count_target;
}

bool is_group_end(char c)
{
    return c == ':' || c == '\0';
}

}  // namespace

uint32_t getopt32(char **argv, const char *options, ...)
{
    option_rule table[kMaxOptions + 1] = {};

    int min_args = 0, max_args = -1;
    uint32_t required_any = 0, mask = 0;
    bool args_are_letters = false, first_arg_is_option = false;

    va_list ap;
    va_start(ap, options);

    // The option letters: the n-th one owns bit n.
    const char *s = options;
    if (*s == '+' || *s == '-')
        s++;
    int n = 0;
    while (*s && n < kMaxOptions) {
        option_rule &r = table[n];
        r.letter = static_cast<unsigned char>(*s);
        r.sets_mask = uint32_t{1} << n;
        s++;
        if (*s == ':') {
            r.arg_target = va_arg(ap, void **);
            while (*s == ':')
                s++;
        }
        n++;
    }

    // The rules, group by group (':' separates groups).
    s = opt_complementary ? opt_complementary : "";
    while (*s) {
        char c = *s;
        if (c == ':') {
            s++;
            continue;
        }
        if (c == '?') {
            if (std::isdigit(static_cast<unsigned char>(s[1]))) {
                max_args = s[1] - '0';
                s++;
            }
            s++;
            continue;
        }
        if (c == '-') {
            if (std::isdigit(static_cast<unsigned char>(s[1]))) {
                min_args = s[1] - '0';
                s += 2;
            } else if (s[1] == '-') {
                first_arg_is_option = true;
                s += 2;
            } else {
                args_are_letters = true;
                s++;
            }
            continue;
        }
        if (c == '=' && std::isdigit(static_cast<unsigned char>(s[1]))) {
            min_args = max_args = s[1] - '0';
            s += 2;
            continue;
        }

        option_rule *lead = find_rule(table, static_cast<unsigned char>(c));
        if (s[1] == ':' && s[2] == ':') {
            if (lead)
                lead->is_list = 1;
            s += 3;
            continue;
        }
        if (is_group_end(s[1])) {
            if (lead)
                required_any |= lead->sets_mask;
            s++;
            continue;
        }
        if (s[1] == '-' && is_group_end(s[2])) {
            if (lead) {
                mask |= lead->sets_mask;
                lead->conflicts_mask |= lead->sets_mask;
            }
            s += 2;
            continue;
        }
        s++;
        if (*s == c) {
            // A counter: the pointer is taken even for a letter the options
            // lack, so that the later pointers still meet their rules.
            int *counter = va_arg(ap, int *);
            if (lead)
                lead->count_target = counter;
            s++;
        }
        if (!lead) {
            while (!is_group_end(*s))
                s++;
            continue;
        }
        uint32_t *target = &lead->sets_mask;
        char prev = 0;
        for (; !is_group_end(*s); prev = *s, s++) {
            if (*s == '-') {
                target = (prev == '-') ? &lead->conflicts_mask : &lead->clears_mask;
                continue;
            }
            if (*s == '?') {
                target = &lead->needs_mask;
                continue;
            }
            if (const option_rule *m = find_rule(table, static_cast<unsigned char>(*s)))
                *target |= m->sets_mask;
        }
    }
    va_end(ap);

    int argc = 0;
    while (argv[argc])
        argc++;

    if (first_arg_is_option && argc > 1 && argv[1][0] && argv[1][0] != '-')
        argv[1] = xasprintf("-%s", argv[1]);

    // 0 asks the C library for a full restart of its scanner (position
    // inside a cluster included), which 1 does not guarantee everywhere.
    optind = 0;
    int c;
    while ((c = getopt(argc, argv, options)) != -1) {
        const option_rule *r = find_rule(table, c);
        if (!r)
            kx_show_usage();
        apply_rule(r, mask);
        if (r->is_list && r->arg_target)
            llist_add_to_end(reinterpret_cast<llist_t **>(r->arg_target), optarg);
        else if (r->arg_target)
            *reinterpret_cast<char **>(r->arg_target) = optarg;
    }

    if (args_are_letters) {
        for (int i = optind; i < argc; i++) {
            for (char *p = argv[i]; *p; p++) {
                const option_rule *r = find_rule(table, static_cast<unsigned char>(*p));
                if (!r)
                    kx_show_usage();
                apply_rule(r, mask);
            }
            argv[i][0] = '\0';
        }
    }

    for (const option_rule *r = table; r->letter; r++)
        if ((mask & (uint32_t{1} << (r - table))) && r->needs_mask && !(mask & r->needs_mask))
            kx_show_usage();
    if (required_any && !(mask & required_any))
        kx_show_usage();
    int left = argc - optind;
    if (left < min_args)
        kx_show_usage();
    if (max_args >= 0 && left > max_args)
        kx_show_usage();

    option_mask32 = mask;
    return mask;
}
