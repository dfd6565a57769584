// File tree helpers: copying, removing and walking trees, making directories, permission modes.
#include "lib/filetree.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "frame/applets.h"
#include "lib/getopt32.h"
#include "lib/io.h"
#include "lib/lineread.h"
#include "lib/messages.h"
#include "lib/strutil.h"
#include "lib/xfuncs.h"

// ---- the (device, inode) table ----

namespace {

constexpr unsigned INO_HASH_SIZE = 311;

struct ino_dev_entry {
    ino_dev_entry *next;
    ino_t ino;
    std::uint64_t dev;
    char name[1];  // allocated to its full length
};

ino_dev_entry **ino_dev_hashtable;

unsigned ino_hash(ino_t ino)
{
    return static_cast<unsigned>(ino % INO_HASH_SIZE);
}

}  // namespace

const char *is_in_ino_dev_hashtable(const struct stat *st)
{
    if (!ino_dev_hashtable)
        return nullptr;
    for (ino_dev_entry *e = ino_dev_hashtable[ino_hash(st->st_ino)]; e; e = e->next)
        if (e->ino == st->st_ino && e->dev == static_cast<std::uint64_t>(st->st_dev))
            return e->name;
    return nullptr;
}

void add_to_ino_dev_hashtable(const struct stat *st, const char *name)
{
    if (!name)
        name = "";
    size_t len = strlen(name);
    auto *e = static_cast<ino_dev_entry *>(xmalloc(sizeof(ino_dev_entry) + len));
    e->ino = st->st_ino;
    e->dev = static_cast<std::uint64_t>(st->st_dev);
    memcpy(e->name, name, len + 1);
    if (!ino_dev_hashtable)
        ino_dev_hashtable = static_cast<ino_dev_entry **>(xzalloc(INO_HASH_SIZE * sizeof(ino_dev_entry *)));
    unsigned h = ino_hash(st->st_ino);
    e->next = ino_dev_hashtable[h];
    ino_dev_hashtable[h] = e;
}

// ---- small path helpers ----

bool is_directory(const char *path, bool follow_links, struct stat *st)
{
    struct stat local;
    if (!st)
        st = &local;
    int r = follow_links ? stat(path, st) : lstat(path, st);
    return r == 0 && S_ISDIR(st->st_mode);
}

static bool dot_or_dotdot(const char *name)
{
    return name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'));
}

char *concat_subpath_file(const char *path, const char *name)
{
    if (dot_or_dotdot(name))
        return nullptr;
    return concat_path_file(path, name);
}

char *kx_simplify_path(const char *path)
{
    char *s;
    if (path[0] == '/') {
        s = xstrdup(path);
    } else {
        char *cwd = xrealloc_getcwd_or_warn(nullptr);
        if (!cwd)
            return nullptr;
        s = concat_path_file(cwd, path);
        free(cwd);
    }
    // Rewrite in place: the output never overtakes the input, since every
    // component written was preceded by at least one '/' in the input.
    size_t w = 0, r = 0;
    for (;;) {
        while (s[r] == '/')
            r++;
        if (!s[r])
            break;
        size_t start = r;
        while (s[r] && s[r] != '/')
            r++;
        size_t len = r - start;
        if (len == 1 && s[start] == '.')
            continue;
        if (len == 2 && s[start] == '.' && s[start + 1] == '.') {
            while (w > 0 && s[w - 1] != '/')
                w--;
            if (w > 0)
                w--;
            continue;
        }
        s[w++] = '/';
        memmove(s + w, s + start, len);
        w += len;
    }
    if (w == 0)
        s[w++] = '/';
    s[w] = '\0';
    return s;
}

// ---- directory contents ----

namespace {

// The names in a directory (without "." and ".."), read in one go so that the
// directory is closed again before a walk descends: a walk that kept one
// descriptor open per level would run out of them in a deep tree, which
// anybody allowed to make directories can build.
struct dir_names {
    char **names = nullptr;
    size_t count = 0;
    size_t size = 0;

    dir_names() = default;
    dir_names(const dir_names &) = delete;
    dir_names &operator=(const dir_names &) = delete;
    ~dir_names()
    {
        for (size_t i = 0; i < count; i++)
            free(names[i]);
        free(names);
    }
};

// Reads the open directory into out and closes it; false when the close failed.
bool read_names_and_close(DIR *dir, dir_names &out)
{
    while (struct dirent *d = readdir(dir)) {
        if (dot_or_dotdot(d->d_name))
            continue;
        if (out.count == out.size) {
            out.size = out.size ? out.size * 2 : 16;
            out.names = static_cast<char **>(xrealloc(out.names, out.size * sizeof(char *)));
        }
        out.names[out.count++] = xstrdup(d->d_name);
    }
    return closedir(dir) == 0;
}

}  // namespace

// ---- data copy ----

long long kx_copy_file_data(int from, int to)
{
    long long total = 0;
    struct stat st;
    // A regular file can go through the kernel without passing our buffers; on
    // any refusal or error the ordinary loop carries on from where it stopped
    // (and reports a real error with the right words).
    if (to >= 0 && fstat(from, &st) == 0 && S_ISREG(st.st_mode)) {
#ifdef __NR_copy_file_range
        // File to file: the file system may copy without moving the pages at all.
        struct stat out;
        if (fstat(to, &out) == 0 && S_ISREG(out.st_mode)) {
            for (;;) {
                long n = syscall(__NR_copy_file_range, from, nullptr, to, nullptr, 0x40000000L, 0U);
                if (n <= 0) {
                    // Some kernels report nothing to copy from files whose size
                    // the file system does not know (/proc, /sys): a first 0 is
                    // checked by the other ways before it counts as the end.
                    if (n == 0 && total > 0)
                        return total;
                    break;
                }
                total += n;
            }
        }
#endif
        for (;;) {
            ssize_t n = sendfile(to, from, nullptr, 0x40000000);
            if (n <= 0) {
                if (n == 0)
                    return total;
                break;
            }
            total += n;
        }
    }
    off_t rest = kx_copyfd_eof(from, to);
    if (rest < 0)
        return -1;
    return total + rest;
}

// ---- copy_file ----

// A destination is in the way: ask (when interactive) and unlink it.
// 0 when the answer was no, -1 when the unlink failed, 1 to go on.
static int ask_and_unlink(const char *dest, int flags)
{
    if (flags & FILE_INTERACTIVE) {
        fprintf(stderr, "%s: overwrite '%s'? ", applet_name, dest);
        if (!kx_ask_confirmation())
            return 0;
    }
    if (unlink(dest) < 0) {
        kx_perror_msg("cannot remove '%s'", dest);
        return -1;
    }
    return 1;
}

static int make_link(const char *source, const char *dest, int flags)
{
    auto make = [&]() {
        return (flags & FILE_MAKE_SOFTLINK) ? symlink(source, dest) : link(source, dest);
    };
    if (make() == 0)
        return 0;
    // Only an existing destination is worth a question and a removal; any
    // other failure would just fail again.
    if (errno == EEXIST) {
        int r = ask_and_unlink(dest, flags);
        if (r <= 0)
            return r;
        if (make() == 0)
            return 0;
    }
    kx_perror_msg("cannot create link '%s'", dest);
    return -1;
}

static void preserve_attributes(const char *dest, const struct stat *src)
{
    struct timespec times[2] = {src->st_atim, src->st_mtim};
    if (utimensat(AT_FDCWD, dest, times, 0) < 0)
        kx_perror_msg("cannot preserve %s of '%s'", "times", dest);
    mode_t mode = src->st_mode;
    if (chown(dest, src->st_uid, src->st_gid) < 0) {
        // Never hand a set-id bit to somebody else's file.
        mode &= ~(S_ISUID | S_ISGID);
        kx_perror_msg("cannot preserve %s of '%s'", "ownership", dest);
    }
    if (chmod(dest, mode & 07777) < 0)
        kx_perror_msg("cannot preserve %s of '%s'", "permissions", dest);
}

// -2 when nothing was done (the destination is not to be touched), else 0 or -1.
static int copy_directory(const char *source, const char *dest, int flags, const struct stat *src_st,
                          struct stat *dst_st, bool dest_exists)
{
    if (!(flags & FILE_RECURSIVE)) {
        kx_error_msg("omitting directory '%s'", source);
        return -2;
    }
    if (is_in_ino_dev_hashtable(src_st)) {
        kx_error_msg("recursion detected, omitting directory '%s'", source);
        return -2;
    }
    if (dest_exists && !S_ISDIR(dst_st->st_mode)) {
        kx_error_msg("target '%s' is not a directory", dest);
        return -2;
    }
    mode_t saved_mask = umask(0);
    umask(saved_mask);
    if (!dest_exists) {
        mode_t mode = src_st->st_mode & 07777;
        if (!(flags & FILE_PRESERVE))
            mode &= ~saved_mask;
        // Created with owner access so that its contents can be written; the
        // real mode is set once they are in.
        umask(0);
        int r = mkdir(dest, mode | S_IRWXU);
        int e = errno;
        umask(saved_mask);
        if (r < 0) {
            errno = e;
            kx_perror_msg("cannot create directory '%s'", dest);
            return -2;
        }
        if (lstat(dest, dst_st) < 0) {
            kx_perror_msg("cannot stat '%s'", dest);
            return -2;
        }
    }
    // Copying a directory into itself meets the new copy one level down.
    add_to_ino_dev_hashtable(dst_st, nullptr);

    DIR *dir = warn_opendir(source);
    if (!dir)
        return -1;
    int status = 0;
    dir_names entries;
    read_names_and_close(dir, entries);
    for (size_t i = 0; i < entries.count; i++) {
        char *new_source = concat_path_file(source, entries.names[i]);
        char *new_dest = concat_path_file(dest, entries.names[i]);
        if (copy_file(new_source, new_dest, flags) < 0)
            status = -1;
        free(new_source);
        free(new_dest);
    }

    if (!dest_exists) {
        mode_t mode = src_st->st_mode & 07777;
        if (!(flags & FILE_PRESERVE))
            mode &= ~saved_mask;
        if (chmod(dest, mode) < 0)
            kx_perror_msg("cannot preserve %s of '%s'", "permissions", dest);
    }
    return status;
}

// -1 failure, 0 a refused question, 1 copied.
static int copy_regular(const char *source, const char *dest, int flags, const struct stat *src_st,
                        const struct stat *dst_st, bool dest_exists)
{
    int src_fd = open_or_warn(source, O_RDONLY);
    if (src_fd < 0)
        return -1;
    // Truncating in place keeps the destination's inode (and its links); a
    // link or a file we may have to ask about is replaced instead, so that
    // data never goes through a symbolic link at the destination.
    int oflags = O_WRONLY | O_CREAT;
    if (dest_exists && !S_ISLNK(dst_st->st_mode) && !(flags & (FILE_INTERACTIVE | FILE_RECURSIVE)))
        oflags |= O_TRUNC;
    else
        oflags |= O_EXCL;
    mode_t mode = src_st->st_mode & 07777;
    int dst_fd = open(dest, oflags, mode);
    if (dst_fd < 0) {
        if (!dest_exists && errno != EEXIST) {
            // Nothing is in the way, so a question or a removal cannot help.
            kx_perror_msg("can't open '%s'", dest);
            close(src_fd);
            return -1;
        }
        int r = ask_and_unlink(dest, flags);
        if (r <= 0) {
            close(src_fd);
            return r;
        }
        dst_fd = open3_or_warn(dest, O_WRONLY | O_CREAT | O_EXCL, mode);
        if (dst_fd < 0) {
            close(src_fd);
            return -1;
        }
    }
    int status = 1;
    if (kx_copy_file_data(src_fd, dst_fd) < 0)
        status = -1;
    if (close(dst_fd) < 0) {
        kx_perror_msg("cannot close '%s'", dest);
        status = -1;
    }
    close(src_fd);
    return status;
}

int copy_file(const char *source, const char *dest, int flags)
{
    struct stat src_st, dst_st;
    bool dest_exists = false;
    int r = (flags & FILE_DEREFERENCE) ? stat(source, &src_st) : lstat(source, &src_st);
    if (r < 0) {
        // A link to a missing source may still be made.
        if (flags & (FILE_MAKE_SOFTLINK | FILE_MAKE_HARDLINK))
            return make_link(source, dest, flags);
        kx_perror_msg("cannot stat '%s'", source);
        return -1;
    }
    if (lstat(dest, &dst_st) < 0) {
        if (errno != ENOENT) {
            kx_perror_msg("cannot stat '%s'", dest);
            return -1;
        }
    } else {
        // A link copied as a link onto the file it points to would replace
        // that file with a link to itself.
        struct stat pointed;
        if ((src_st.st_dev == dst_st.st_dev && src_st.st_ino == dst_st.st_ino) ||
            (S_ISLNK(src_st.st_mode) && stat(source, &pointed) == 0 && pointed.st_dev == dst_st.st_dev &&
             pointed.st_ino == dst_st.st_ino)) {
            kx_error_msg("'%s' and '%s' are the same file", source, dest);
            return -1;
        }
        dest_exists = true;
    }

    int status = 0;
    if (S_ISDIR(src_st.st_mode)) {
        status = copy_directory(source, dest, flags, &src_st, &dst_st, dest_exists);
        if (status == -2)
            return -1;
    } else if (flags & (FILE_MAKE_SOFTLINK | FILE_MAKE_HARDLINK)) {
        return make_link(source, dest, flags);
    } else if (S_ISREG(src_st.st_mode)) {
        // A refused question leaves the destination alone, attributes too.
        r = copy_regular(source, dest, flags, &src_st, &dst_st, dest_exists);
        if (r <= 0)
            return r;
    } else {
        if (dest_exists) {
            r = ask_and_unlink(dest, flags);
            if (r <= 0)
                return r;
        }
        if (S_ISCHR(src_st.st_mode) || S_ISBLK(src_st.st_mode) || S_ISFIFO(src_st.st_mode) ||
            S_ISSOCK(src_st.st_mode)) {
            if (mknod(dest, src_st.st_mode, src_st.st_rdev) < 0) {
                kx_perror_msg("cannot create '%s'", dest);
                return -1;
            }
        } else if (S_ISLNK(src_st.st_mode)) {
            char *text = xmalloc_readlink_or_warn(source);
            if (!text)
                return -1;
            r = symlink(text, dest);
            free(text);
            if (r < 0) {
                kx_perror_msg("cannot create symlink '%s'", dest);
                return -1;
            }
            if ((flags & FILE_PRESERVE) && lchown(dest, src_st.st_uid, src_st.st_gid) < 0)
                kx_perror_msg("cannot preserve %s of '%s'", "ownership", dest);
            // Links carry no times or permissions of their own worth keeping.
            return 0;
        } else {
            kx_error_msg("unrecognized file '%s' with mode %x", source, static_cast<unsigned>(src_st.st_mode));
            return -1;
        }
    }
    if (flags & FILE_PRESERVE)
        preserve_attributes(dest, &src_st);
    return status;
}

// ---- remove_file ----

static bool should_ask(const char *path, int flags, bool is_link)
{
    if (flags & FILE_INTERACTIVE)
        return true;
    return !(flags & FILE_FORCE) && !is_link && access(path, W_OK) < 0 && isatty(STDIN_FILENO);
}

int remove_file(const char *path, int flags)
{
    struct stat st;
    if (lstat(path, &st) < 0) {
        if (errno == ENOENT) {
            if (flags & FILE_FORCE)
                return 0;
            kx_perror_msg("cannot remove '%s'", path);
            return -1;
        }
        kx_perror_msg("cannot stat '%s'", path);
        return -1;
    }
    if (!S_ISDIR(st.st_mode)) {
        if (should_ask(path, flags, S_ISLNK(st.st_mode))) {
            fprintf(stderr, "%s: remove '%s'? ", applet_name, path);
            if (!kx_ask_confirmation())
                return 0;
        }
        if (unlink(path) < 0) {
            kx_perror_msg("cannot remove '%s'", path);
            return -1;
        }
        return 0;
    }
    if (!(flags & FILE_RECURSIVE)) {
        kx_error_msg("%s: is a directory", path);
        return -1;
    }
    if (should_ask(path, flags, false)) {
        fprintf(stderr, "%s: descend into directory '%s'? ", applet_name, path);
        if (!kx_ask_confirmation())
            return 0;
    }
    DIR *dir = warn_opendir(path);
    if (!dir)
        return -1;
    int status = 0;
    dir_names entries;
    if (!read_names_and_close(dir, entries)) {
        kx_perror_msg("cannot close '%s'", path);
        return -1;
    }
    for (size_t i = 0; i < entries.count; i++) {
        char *sub = concat_path_file(path, entries.names[i]);
        if (remove_file(sub, flags) < 0)
            status = -1;
        free(sub);
    }
    if (flags & FILE_INTERACTIVE) {
        fprintf(stderr, "%s: remove directory '%s'? ", applet_name, path);
        if (!kx_ask_confirmation())
            return status;
    }
    if (rmdir(path) < 0) {
        kx_perror_msg("cannot remove '%s'", path);
        return -1;
    }
    return status;
}

// ---- recursive_action ----

int recursive_action(const char *path, unsigned flags, kx_walk_action file_action,
                     kx_walk_action dir_action, void *data, int depth)
{
    struct stat st;
    bool follow = (flags & WALK_FOLLOW_LINKS) || (depth == 0 && (flags & WALK_FOLLOW_TOP));
    if ((follow ? stat(path, &st) : lstat(path, &st)) < 0) {
        kx_simple_perror_msg(path);
        return 0;
    }
    if (!S_ISDIR(st.st_mode))
        return file_action ? file_action(path, &st, data, depth) : 1;
    if (!(flags & WALK_RECURSE))
        return dir_action ? dir_action(path, &st, data, depth) : 1;

    // A callback that fails has said why; the walk does not say it again.
    if (!(flags & WALK_DEPTH_FIRST) && dir_action) {
        int r = dir_action(path, &st, data, depth);
        if (r == 0)
            return 0;
        if (r == 2)
            return 1;
    }
    DIR *dir = opendir(path);
    if (!dir) {
        kx_simple_perror_msg(path);
        return 0;
    }
    int status = 1;
    dir_names entries;
    read_names_and_close(dir, entries);
    for (size_t i = 0; i < entries.count; i++) {
        char *sub = concat_path_file(path, entries.names[i]);
        if (!recursive_action(sub, flags, file_action, dir_action, data, depth + 1))
            status = 0;
        free(sub);
    }
    if ((flags & WALK_DEPTH_FIRST) && dir_action) {
        if (!dir_action(path, &st, data, depth))
            return 0;
    }
    return status;
}

// ---- kx_make_directory ----

int kx_make_directory(const char *path, long mode, int flags)
{
    mode_t mask = umask(0);
    // New parents stay writable and searchable by their owner whatever the mode.
    umask(mode == -1 ? mask : (mask & ~0300));
    char *buf = xstrdup(path);
    bool last_existed = false;
    const char *failed = nullptr;

    if (!(flags & FILE_RECURSIVE)) {
        if (mkdir(buf, 0777) < 0)
            failed = buf;
    } else {
        char *p = buf;
        for (;;) {
            while (*p == '/')
                p++;
            while (*p && *p != '/')
                p++;
            char saved = *p;
            *p = '\0';
            if (mkdir(buf, 0777) < 0) {
                int e = errno;
                struct stat st;
                if (e != EEXIST || stat(buf, &st) < 0 || !S_ISDIR(st.st_mode)) {
                    errno = e;
                    failed = buf;
                    break;
                }
                last_existed = true;
            } else {
                last_existed = false;
            }
            *p = saved;
            char *q = p;
            while (*q == '/')
                q++;
            if (!*q)
                break;
            p = q;
        }
    }
    int e = errno;
    umask(mask);
    if (failed) {
        errno = e;
        kx_perror_msg("cannot %s directory '%s'", "create", failed);
        free(buf);
        return -1;
    }
    free(buf);
    if ((flags & FILE_RECURSIVE) && last_existed)
        return 0;
    // mkdir already gave 0777 less the mask; leaving it alone keeps a set-group-id
    // bit inherited from the parent.
    if (mode == -1)
        return 0;
    if (chmod(path, static_cast<mode_t>(mode)) < 0) {
        kx_perror_msg("cannot %s directory '%s'", "set permissions of", path);
        return -1;
    }
    return 0;
}

// ---- modes ----

int kx_parse_mode(const char *text, mode_t *mode)
{
    const mode_t m = *mode;
    if (*text >= '0' && *text <= '7') {
        unsigned long v = 0;
        for (const char *p = text; *p; p++) {
            if (*p < '0' || *p > '7')
                return 0;
            v = v * 8 + static_cast<unsigned long>(*p - '0');
            if (v > 07777)
                return 0;
        }
        *mode = (m & ~static_cast<mode_t>(07777)) | static_cast<mode_t>(v);
        return 1;
    }

    mode_t cur = m;
    const char *p = text;
    for (;;) {
        mode_t who = 0;
        bool who_given = false;
        for (;; p++) {
            if (*p == 'a')
                who |= 07777;
            else if (*p == 'u')
                who |= 04700;
            else if (*p == 'g')
                who |= 02070;
            else if (*p == 'o')
                who |= 07;
            else
                break;
            who_given = true;
        }
        if (!who_given) {
            mode_t mask = umask(0);
            umask(mask);
            who = 07777 & ~mask;
        }
        if (*p != '+' && *p != '-' && *p != '=')
            return 0;
        while (*p == '+' || *p == '-' || *p == '=') {
            char op = *p++;
            mode_t bits = 0;
            if (*p == 'u' || *p == 'g' || *p == 'o') {
                unsigned shift = *p == 'u' ? 6 : *p == 'g' ? 3 : 0;
                mode_t v = (cur >> shift) & 7;
                bits = v | (v << 3) | (v << 6);
                p++;
            } else {
                for (;; p++) {
                    if (*p == 'r')
                        bits |= 0444;
                    else if (*p == 'w')
                        bits |= 0222;
                    else if (*p == 'x')
                        bits |= 0111;
                    else if (*p == 'X') {
                        if (S_ISDIR(cur) || (cur & 0111))
                            bits |= 0111;
                    } else if (*p == 's')
                        bits |= 06000;
                    else if (*p == 't')
                        bits |= 01000;
                    else
                        break;
                }
            }
            if (op == '=')
                cur &= ~(who_given ? who : static_cast<mode_t>(07777));
            if (op == '-')
                cur &= ~(bits & who);
            else
                cur |= bits & who;
        }
        if (*p == '\0')
            break;
        if (*p != ',')
            return 0;
        p++;
    }
    *mode = cur;
    return 1;
}

const char *kx_mode_string(mode_t mode)
{
    static char buf[11];
    static const char rwx[] = "rwx";
    buf[0] = "?pc?d?b?-?l?s???"[(mode >> 12) & 15];
    for (int i = 0; i < 9; i++)
        buf[1 + i] = (mode & (0400 >> i)) ? rwx[i % 3] : '-';
    static const mode_t special[3] = {S_ISUID, S_ISGID, S_ISVTX};
    for (int i = 0; i < 3; i++) {
        if (!(mode & special[i]))
            continue;
        char c = i == 2 ? 't' : 's';
        char &slot = buf[3 + 3 * i];
        slot = slot == 'x' ? c : static_cast<char>(c - ('a' - 'A'));
    }
    buf[10] = '\0';
    return buf;
}

// ---- shared by cp, mv and the node makers ----

int cp_mv_stat2(const char *path, struct stat *st, int (*statfn)(const char *, struct stat *))
{
    if (statfn(path, st) < 0) {
        if (errno != ENOENT) {
            kx_perror_msg("cannot stat '%s'", path);
            return -1;
        }
        return 0;
    }
    return S_ISDIR(st->st_mode) ? 3 : 1;
}

static int stat_follow(const char *path, struct stat *st)
{
    return stat(path, st);
}

int cp_mv_stat(const char *path, struct stat *st)
{
    return cp_mv_stat2(path, st, stat_follow);
}

mode_t getopt_mk_fifo_nod(char **argv)
{
    mode_t mode = 0666;
    char *smode = nullptr;
    getopt32(argv, "m:", &smode);
    if (smode) {
        // A mode the user asked for is never silently replaced by the default.
        if (!kx_parse_mode(smode, &mode))
            kx_error_msg_and_die("invalid mode '%s'", smode);
        umask(0);
    }
    return mode;
}
