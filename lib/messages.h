// Messages in the one common format, the fatal exit path and the shared message texts.
#pragma once

#include <cstdarg>
#include <cstdint>

// Where messages go: bit 1 standard error, bit 2 the system log; 0 silences them.
enum { LOGMODE_NONE = 0, LOGMODE_STDIO = 1, LOGMODE_SYSLOG = 2, LOGMODE_BOTH = 3 };
extern std::uint8_t logmode;
extern const char *msg_eol;
extern int xfunc_error_retval;
extern int die_sleep;

// One scratch buffer for the whole process (each process runs one applet).
constexpr unsigned KX_COMMON_BUFSIZE = 4097;
extern char kx_common_bufsiz1[KX_COMMON_BUFSIZE];

extern const char kx_msg_memory_exhausted[];
extern const char kx_msg_invalid_date[];
extern const char kx_msg_write_error[];
extern const char kx_msg_read_error[];
extern const char kx_msg_can_not_create_raw_socket[];
extern const char kx_msg_perm_denied_are_you_root[];
extern const char kx_msg_requires_arg[];
extern const char kx_msg_standard_output[];
extern const char kx_str_default[];
extern const char kx_dev_null[];
extern const char kx_default_login_shell[];
extern const char kx_PATH_root_path[];
extern const char kx_path_mtab_file[];

#define KX_PRINTF(f, a) __attribute__((format(printf, f, a)))

[[noreturn]] void xfunc_die();
[[noreturn]] void fflush_stdout_and_exit(int status);

void kx_verror_msg(const char *fmt, va_list ap, const char *strerr);
void kx_error_msg(const char *fmt, ...) KX_PRINTF(1, 2);
[[noreturn]] void kx_error_msg_and_die(const char *fmt, ...) KX_PRINTF(1, 2);
void kx_perror_msg(const char *fmt, ...) KX_PRINTF(1, 2);
[[noreturn]] void kx_perror_msg_and_die(const char *fmt, ...) KX_PRINTF(1, 2);
void kx_simple_perror_msg(const char *s);
[[noreturn]] void kx_simple_perror_msg_and_die(const char *s);
[[noreturn]] void kx_perror_nomsg_and_die();
[[noreturn]] void kx_herror_msg_and_die(const char *fmt, ...) KX_PRINTF(1, 2);
void kx_info_msg(const char *fmt, ...) KX_PRINTF(1, 2);
