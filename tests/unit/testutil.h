// Helpers shared by the unit tests of both programs: captured output, files and streams, scratch trees, private mounts, row names.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <ftw.h>
#include <initializer_list>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>
#include <utility>
#include <vector>

// Everything readable from `fd` up to its end (the descriptor stays open).
inline std::string read_fd(int fd)
{
    std::string text;
    char buf[4096];
    for (;;) {
        ssize_t n = read(fd, buf, sizeof buf);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            ADD_FAILURE() << "read: " << std::strerror(errno);
        if (n <= 0)
            return text;
        text.append(buf, static_cast<std::size_t>(n));
    }
}

// Everything in the file at `path`, or `if_missing` when it cannot be opened.
inline std::string read_file(const std::string &path, const std::string &if_missing = "")
{
    int fd = open(path.c_str(), O_RDONLY);
    if (fd < 0)
        return if_missing;
    std::string text = read_fd(fd);
    close(fd);
    return text;
}

// Creates or truncates the file at `path` (created with `mode` less the
// umask) and writes `text` into it.
inline void write_file(const std::string &path, const std::string &text, mode_t mode = 0666)
{
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, mode);
    ASSERT_GE(fd, 0) << path << ": " << std::strerror(errno);
    std::size_t done = 0;
    while (done < text.size()) {
        ssize_t n = write(fd, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        done += static_cast<std::size_t>(n);
    }
    int e = errno;
    ASSERT_EQ(close(fd), 0) << path << ": " << std::strerror(errno);
    ASSERT_EQ(done, text.size()) << path << ": " << std::strerror(e);
}

// Runs `body` with the descriptors `fds` (1, 2 or both) sent to one
// temporary file, and returns what was written there, in order. Both stdio
// streams are flushed around the body so that nothing buffered goes astray.
template <class F>
std::string capture_fds(std::initializer_list<int> fds, F &&body)
{
    std::fflush(stdout);
    std::fflush(stderr);
    std::FILE *tmp = std::tmpfile();
    if (!tmp) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return std::string();
    }
    // Puts the descriptors back even when the body throws.
    struct restore {
        std::vector<std::pair<int, int>> saved;  // {fd, copy}
        ~restore()
        {
            std::fflush(stdout);
            std::fflush(stderr);
            for (auto [fd, copy] : saved) {
                if (dup2(copy, fd) < 0)
                    ADD_FAILURE() << "dup2: " << std::strerror(errno);
                close(copy);
            }
        }
    };
    {
        restore guard;
        for (int fd : fds) {
            int copy = dup(fd);
            if (copy < 0 || dup2(fileno(tmp), fd) < 0) {
                ADD_FAILURE() << "redirecting descriptor " << fd << ": " << std::strerror(errno);
                if (copy >= 0)
                    close(copy);
                break;
            }
            guard.saved.emplace_back(fd, copy);
        }
        body();
    }
    std::string text;
    if (lseek(fileno(tmp), 0, SEEK_SET) == 0)
        text = read_fd(fileno(tmp));
    else
        ADD_FAILURE() << "lseek: " << std::strerror(errno);
    std::fclose(tmp);
    return text;
}

// Runs `body` with standard input reading from `fd`, then puts the old
// standard input back. The stdio stream's end-of-file mark is cleared both
// times, so that an earlier end does not hide the new input.
template <class F>
void with_stdin(int fd, F &&body)
{
    int saved = dup(0);
    if (saved < 0 || dup2(fd, 0) < 0) {
        ADD_FAILURE() << "redirecting standard input: " << std::strerror(errno);
        if (saved >= 0)
            close(saved);
        return;
    }
    std::clearerr(stdin);
    struct restore {
        int saved;
        ~restore()
        {
            if (dup2(saved, 0) < 0)
                ADD_FAILURE() << "dup2: " << std::strerror(errno);
            close(saved);
            std::clearerr(stdin);
        }
    } guard{saved};
    body();
}

// A stream over the given bytes (NULs included), positioned at the start;
// gone when closed.
inline std::FILE *stream_of(const std::string &bytes)
{
    std::FILE *f = std::tmpfile();
    if (!f) {
        ADD_FAILURE() << "tmpfile: " << std::strerror(errno);
        return nullptr;
    }
    if (std::fwrite(bytes.data(), 1, bytes.size(), f) != bytes.size() || std::fflush(f) != 0)
        ADD_FAILURE() << "writing the temporary stream: " << std::strerror(errno);
    std::rewind(f);
    return f;
}

// Removes `path` and everything below it without following links; a path
// that is not there counts as removed.
inline bool remove_tree(const std::string &path)
{
    auto one = [](const char *p, const struct stat *, int, struct FTW *) { return std::remove(p); };
    if (nftw(path.c_str(), one, 16, FTW_DEPTH | FTW_PHYS) == 0)
        return true;
    return errno == ENOENT;
}

// Moves this process into a mount namespace of its own whose mounts do not
// reach the machine's, so that a test may mount over system files. False,
// with errno set, when it cannot (not root, no namespaces).
inline bool private_mount_namespace()
{
    return unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
}

// In a private mount namespace: binds dir/NAME over /etc/NAME for each of
// `names` (a list of C strings). On failure `why` says which and false is returned.
template <class Names>
bool bind_over_etc(const std::string &dir, const Names &names, std::string *why)
{
    for (const char *name : names) {
        std::string src = dir + "/" + name, dst = std::string("/etc/") + name;
        if (mount(src.c_str(), dst.c_str(), nullptr, MS_BIND, nullptr) != 0) {
            *why = "bind mount of " + dst + ": " + std::strerror(errno);
            return false;
        }
    }
    return true;
}

// In a private mount namespace (a forked child: it replaces /dev): an empty
// /dev whose log socket is a datagram socket of the caller's, bound at
// /dev/log, that gives up a receive after `seconds`. -1 when it cannot.
inline int listen_on_private_dev_log(int seconds)
{
    if (mount("tmpfs", "/dev", "tmpfs", 0, nullptr) != 0)
        return -1;
    int s = socket(AF_UNIX, SOCK_DGRAM, 0);
    if (s < 0)
        return -1;
    sockaddr_un sa = {};
    sa.sun_family = AF_UNIX;
    std::strcpy(sa.sun_path, "/dev/log");
    timeval tv = {seconds, 0};
    if (bind(s, reinterpret_cast<sockaddr *>(&sa), sizeof sa) != 0 ||
        setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
        close(s);
        return -1;
    }
    return s;
}

// Names a parameterised test after the `name` of its row, with what a test
// name may not hold turned into '_':
// INSTANTIATE_TEST_SUITE_P(Rows, Suite, ::testing::ValuesIn(rows), row_name());
struct row_name {
    template <class Row>
    std::string operator()(const ::testing::TestParamInfo<Row> &info) const
    {
        std::string n;
        for (const char *p = info.param.name; *p; p++)
            n += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return n;
    }
};
