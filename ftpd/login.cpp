// Login: USER and PASS, system and file accounts, the change of root and identity, wtmp records.
#include "login.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <grp.h>
#include <linux/capability.h>
#include <shadow.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <utmp.h>

#include "commands.h"
#include "config.h"
#include "control.h"
#include "logging.h"
#include "paths.h"
#include "registry.h"
#include "session.h"

char user[31];
struct passwd userinfo;
FILE *passwdfile = nullptr;
FILE *groupfile = nullptr;
int ratio_send = 1, ratio_recv = 1;

namespace {

const char wtmp_path[] = "/var/log/wtmp";
int wtmp_fd = -1;

bool option_is(const char *name, const char *value)
{
    return strcasecmp(config_getoption(name), value) == 0;
}

void free_userinfo()
{
    free(userinfo.pw_name);
    free(userinfo.pw_passwd);
    free(userinfo.pw_gecos);
    free(userinfo.pw_dir);
    free(userinfo.pw_shell);
    memset(&userinfo, 0, sizeof userinfo);
}

char *copy_or_empty(const char *text)
{
    char *copy = strdup(text ? text : "");
    if (!copy) {
        control_printf(2, "421 Out of memory.");
        exit(0);
    }
    return copy;
}

// Developer traces go to standard output, which a session points at
// /dev/null: never onto the control connection, never into the log. Without
// /dev/null standard output may still be the connection, so nothing is written.
void debug_trace(const char *note)
{
    if (devnull < 0)
        return;
    if (printf("\n[kx-dev] %s\n", note) < 0 || fflush(stdout) != 0)
        clearerr(stdout);
}

// One record of 'type' for this process; login records carry user and host.
void write_wtmp(short type)
{
    if (wtmp_fd < 0)
        return;
    struct utmp record;
    memset(&record, 0, sizeof record);
    record.ut_type = type;
    record.ut_pid = getpid();
    snprintf(record.ut_line, sizeof record.ut_line, "ftp%i", static_cast<int>(getpid()));
    if (type == USER_PROCESS) {
        strncpy(record.ut_user, user, sizeof record.ut_user);
        if (remotehostname)
            strncpy(record.ut_host, remotehostname, sizeof record.ut_host);
    }
    record.ut_tv.tv_sec = static_cast<decltype(record.ut_tv.tv_sec)>(time(nullptr));
    // One write on an appending descriptor: records of concurrent sessions
    // never interleave.
    if (write(wtmp_fd, &record, sizeof record) != static_cast<ssize_t>(sizeof record))
        wharfd_log("Warning: Unable to write %s: %s.\n", wtmp_path, strerror(errno));
}

// Whether password is right for 'hash'; an empty or unusable hash never is.
bool crypt_matches(const char *password, const char *hash)
{
    if (!hash || !*hash)
        return false;
    const char *result = crypt(password, hash);
    return result && strcmp(result, hash) == 0;
}

// The authentication file: 1 when user's record accepts password (its home
// copied into home, at least 33 bytes), else 0.
int file_auth_lookup(const char *path, const char *password, char *home)
{
    debug_trace("checking the authentication file");
    FILE *file = fopen(path, "re");
    if (!file) {
        wharfd_log("Could not open the authentication file %s: %s.\n", path, strerror(errno));
        return 0;
    }
    char name[33], word[33], unused[33], dir[33];
    int good = 0;
    while (fscanf(file, "%32s %32s %32s %32s", name, word, unused, dir) == 4) {
        if (strcmp(name, user) != 0)
            continue;
        if (strcmp(word, "*") == 0 || strcmp(word, password) == 0) {
            memcpy(home, dir, sizeof dir);
            good = 1;
        }
        break;
    }
    fclose(file);
    return good;
}

// The refused-users file: 1 when it lists user. Every line counts, the last
// one too when it lacks its newline.
bool listed_in_ftpusers(const char *path)
{
    FILE *file = fopen(path, "re");
    if (!file)
        return false;
    bool listed = false;
    char *line = nullptr;
    size_t size = 0;
    ssize_t n;
    while (!listed && (n = getline(&line, &size, file)) > 0) {
        if (line[n - 1] == '\n')
            line[--n] = '\0';
        if (line[0] != '#' && strcasecmp(line, user) == 0)
            listed = true;
    }
    free(line);
    fclose(file);
    return listed;
}

// Give up root for uid, keeping the single right to bind ports below 1024
// (active data connections from port 20) without keeping root in any uid.
int setuid_keeping_bind(uid_t uid)
{
    if (prctl(PR_SET_KEEPCAPS, 1L, 0L, 0L, 0L) != 0)
        return -1;
    if (setresuid(uid, uid, uid) != 0)
        return -1;
    if (prctl(PR_SET_KEEPCAPS, 0L, 0L, 0L, 0L) != 0)
        return -1;
    struct __user_cap_header_struct header;
    memset(&header, 0, sizeof header);
    header.version = _LINUX_CAPABILITY_VERSION_3;
    struct __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3];
    memset(data, 0, sizeof data);
    data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].permitted = CAP_TO_MASK(CAP_NET_BIND_SERVICE);
    data[CAP_TO_INDEX(CAP_NET_BIND_SERVICE)].effective = CAP_TO_MASK(CAP_NET_BIND_SERVICE);
    if (syscall(SYS_capset, &header, data) != 0)
        return -1;
    return 0;
}

int change_uid(uid_t uid)
{
    if (uid != 0 && option_is("DATAPORT20", "yes"))
        return setuid_keeping_bind(uid);
    return setuid(uid);
}

[[noreturn]] void uid_failure()
{
    control_printf(2, "421 Unable to change uid.");
    exit(0);
}

// Root and identity of a system account; ends the session on every failure
// except a missing starting directory without chroot.
void enter_account()
{
    char root[512];
    const char *rootdir = config_getoption("ROOTDIR");
    mystrncpy(root, *rootdir ? rootdir : "%h", sizeof root - 1);
    replace(root, "%u", userinfo.pw_name, sizeof root);
    replace(root, "%h", userinfo.pw_dir, sizeof root);

    if (option_is("RESOLVE_UIDS", "yes")) {
        passwdfile = fopen("/etc/passwd", "re");
        groupfile = fopen("/etc/group", "re");
    }
    if (setgid(userinfo.pw_gid) != 0 || initgroups(userinfo.pw_name, userinfo.pw_gid) != 0)
        uid_failure();

    if (!option_is("DO_CHROOT", "no")) {
        // Time zone and log connection must be loaded while their files are
        // still reachable.
        tzset();
        if (chroot(root) != 0) {
            control_printf(2, "421 Unable to change root directory.\r\n%s.", strerror(errno));
            exit(0);
        }
        if (change_uid(userinfo.pw_uid) != 0)
            uid_failure();
        if (chdir("/") != 0) {
            control_printf(2, "421 Unable to change working directory.\r\n%s.", strerror(errno));
            exit(0);
        }
    } else {
        if (change_uid(userinfo.pw_uid) != 0)
            uid_failure();
        if (chdir(root) != 0) {
            control_printf(1, "230 Couldn't change cwd to '%s': %s.", root, strerror(errno));
            if (chdir("/") != 0)
                wharfd_log("Could not change directory to '/': %s.\n", strerror(errno));
        }
    }
}

// A file login changes root only on request and keeps the daemon's identity.
void enter_file_home(const char *home)
{
    if (!option_is("DO_CHROOT", "yes"))
        return;
    tzset();
    if (chroot(home) != 0) {
        control_printf(2, "421 Unable to change root directory.\r\n");
        exit(0);
    }
    if (chdir("/") != 0) {
        control_printf(2, "421 Unable to change working directory.\r\n");
        exit(0);
    }
}

// DENY_LOGIN: not empty and not beginning with "no" ends the session.
void end_if_logins_denied()
{
    const char *deny = config_getoption("DENY_LOGIN");
    if (!*deny || strncasecmp(deny, "no", 2) == 0)
        return;
    if (strncasecmp(deny, "yes", 3) == 0)
        control_printf(2, "421 Login incorrect.");
    else
        control_printf(2, "421-Server disabled.\r\n421 Reason: %s", deny);
    wharfd_log("Login as user '%s' failed: Server disabled.\n", user);
    exit(0);
}

void send_user_motd(const char *home)
{
    const char *motd = config_getoption("MOTD_USER");
    if (!*motd)
        return;
    // A name with a slash, or one that is itself "." or "..", would reach
    // outside the message directory.
    if (strstr(motd, "%u") &&
        (strchr(user, '/') || strcmp(user, ".") == 0 || strcmp(user, "..") == 0))
        return;
    char path[512];
    mystrncpy(path, motd, sizeof path - 1);
    if (home)
        replace(path, "%h", home, sizeof path);
    replace(path, "%u", user, sizeof path);
    print_file(230, path);
}

} // namespace

void init_userinfo()
{
    struct passwd *account = getpwnam(user);
    if (!account)
        return;
    free_userinfo();
    userinfo.pw_name = copy_or_empty(account->pw_name);
    userinfo.pw_passwd = copy_or_empty(account->pw_passwd);
    userinfo.pw_uid = account->pw_uid;
    userinfo.pw_gid = account->pw_gid;
    userinfo.pw_gecos = copy_or_empty(account->pw_gecos);
    userinfo.pw_dir = copy_or_empty(account->pw_dir);
    userinfo.pw_shell = copy_or_empty(account->pw_shell);
    userinfo_set = 1;
}

int checkpass(const char *password)
{
    if (!userinfo_set)
        return 1;
    if (option_is("ANONYMOUS_USER", "yes"))
        return 0;
    if (crypt_matches(password, userinfo.pw_passwd))
        return 0;
    struct spwd *shadow = getspnam(user);
    if (shadow && crypt_matches(password, shadow->sp_pwdp))
        return 0;
    return 1;
}

void new_umask()
{
    const char *text = config_getoption("UMASK");
    long mask = 022;
    if (*text) {
        mask = strtol(text, nullptr, 8);
        if (mask < 0) {
            wharfd_log("Error with umask value. Setting to 022.\n");
            mask = 022;
        }
    }
    umask(static_cast<mode_t>(mask & 07777));
}

int wharfd_login(const char *password)
{
    const char *file_auth = config_getoption("FILE_AUTH");
    const bool file_login = *file_auth != '\0';
    char home[33] = "";

    if (file_login) {
        // A disabled server refuses before the password is looked at, so that
        // its replies never tell whether a password was right.
        end_if_logins_denied();
        if (!file_auth_lookup(file_auth, password, home)) {
            if (!option_is("ANONYMOUS_USER", "yes")) {
                control_printf(2, "421 Authentication incorrect.");
                return 1;
            }
            strcpy(home, "/");
        }
    } else if (user[0] && strcasecmp(user, "anonymous") != 0 && !userinfo_set) {
        debug_trace("no system account of that name");
        control_printf(2, "421 Login incorrect.");
        exit(0);
    }

    if (!file_login) {
        end_if_logins_denied();
        const char *ftpusers = config_getoption("PATH_FTPUSERS");
        if ((*ftpusers && listed_in_ftpusers(ftpusers)) ||
            (!option_is("AUTH_ETCSHELLS", "no") && user[0] == '\0')) {
            control_printf(2, "421 Login incorrect.");
            return 1;
        }
        if (!userinfo_set)
            return 1;
        // The account rule comes before the password, so that the replies
        // never tell whether a password was right.
        if (strcasecmp(userinfo.pw_gecos, "ftp user") != 0) {
            control_printf(2, "421 the login name is not ftp user name.");
            return 1;
        }
        if (checkpass(password) != 0)
            return 1;
        wharfd_log("Login as user '%s' failed. userinfino = '%s'.\n", user, userinfo.pw_gecos);
    }

    const char *ratio = config_getoption("RATIO");
    if (strcasecmp(ratio, "none") != 0)
        sscanf(ratio, "%i/%i", &ratio_send, &ratio_recv);

    if (file_login)
        enter_file_home(home);
    else
        enter_account();

    new_umask();
    send_user_motd(file_login ? home : nullptr);
    control_printf(1, "230 User logged in.");
    write_wtmp(USER_PROCESS);
    wharfdutmp_log(1);
    wharfd_log("Successfully logged in as user '%s'.\n", user);

    const char *auto_chdir = config_getoption("AUTO_CHDIR");
    if (*auto_chdir && chdir(auto_chdir) != 0)
        wharfd_log("Could not change directory to '%s': %s.\n", auto_chdir, strerror(errno));

    state = 2;
    wharfd_cwd_init();
    return 0;
}

void command_user(char *argument)
{
    if (state != 0) {
        control_printf(2, "503 Username already given.");
        return;
    }
    mystrncpy(user, argument, sizeof user - 1);
    // User blocks named like the given name decide its alias.
    userinfo_set = 1;
    const char *alias = config_getoption("ALIAS");
    userinfo_set = 0;
    if (*alias)
        mystrncpy(user, alias, sizeof user - 1);
    init_userinfo();
    expand_groups();
    state = 1;
    control_printf(1, "331 Password please.");
}

void command_pass(char *argument)
{
    if (state > 1) {
        control_printf(2, "503 Already logged in.");
        return;
    }
    if (wharfd_login(argument) == 0)
        return;
    wharfd_log("Login as user '%s' failed.\n", user);
    control_printf(2, "530 Login incorrect.");
    state = 0;
}

void login_init()
{
    if (!option_is("LOG_WTMP", "no")) {
        wtmp_fd = open(wtmp_path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0644);
        if (wtmp_fd < 0)
            wharfd_log("Warning: Unable to open %s.\n", wtmp_path);
    }
    const char *initial = config_getoption("INITIAL_CHROOT");
    if (*initial) {
        tzset();
        // Entering the new root as well: a directory left outside it would
        // resolve every relative path outside.
        if (chroot(initial) != 0 || chdir("/") != 0) {
            control_printf(2, "421 Initial chroot failed.\r\n.");
            exit(1);
        }
    }
}

void login_end()
{
    if (wtmp_fd < 0)
        return;
    if (state > 1)
        write_wtmp(DEAD_PROCESS);
    if (close(wtmp_fd) != 0)
        wharfd_log("Warning: Unable to close %s: %s.\n", wtmp_path, strerror(errno));
    wtmp_fd = -1;
}

namespace {

// Walk an open passwd or group file; calls match(name, id) for every entry
// until it returns true. Returns whether one did.
template <typename Match>
bool scan_id_file(FILE *file, Match match)
{
    if (!file)
        return false;
    rewind(file);
    char line[512];
    while (fgets(line, sizeof line, file)) {
        size_t n = strlen(line);
        if (n > 0 && line[n - 1] != '\n') {
            int c;
            while ((c = getc(file)) != EOF && c != '\n') {
            }
        }
        char *word = line + strspn(line, " \t\r\n\v\f");
        word[strcspn(word, " \t\r\n\v\f")] = '\0';
        if (strlen(word) > 255)
            word[255] = '\0';
        if (word[0] == '#')
            continue;
        char *colon = strchr(word, ':');
        if (!colon || colon - word > 29)
            continue;
        *colon = '\0';
        char *second = strchr(colon + 1, ':');
        int id;
        if (!second || sscanf(second + 1, "%i", &id) != 1)
            continue;
        if (match(word, id))
            return true;
    }
    return false;
}

} // namespace

int mygetpwnam(const char *name, FILE *file)
{
    int found = -1;
    scan_id_file(file, [&](const char *entry, int id) {
        if (strcmp(entry, name) != 0)
            return false;
        found = id;
        return true;
    });
    return found;
}

char *mygetpwuid(int id, FILE *file, char *buffer)
{
    bool found = scan_id_file(file, [&](const char *entry, int entry_id) {
        if (entry_id != id)
            return false;
        strcpy(buffer, entry);
        return true;
    });
    if (!found)
        sprintf(buffer, "%i", id);
    return buffer;
}
