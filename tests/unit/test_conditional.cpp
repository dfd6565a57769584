// The access rules of test -r/-w/-x for owners, groups, others and root, run under real ids.
#include <gtest/gtest.h>

#include <grp.h>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

int test_main(int argc, char **argv);

namespace {

struct Row {
    const char *what;
    const char *op;
    mode_t mode;
    uid_t file_uid;
    gid_t file_gid;
    uid_t euid;
    gid_t egid, rgid, supplementary;
    int want;  // exit status of test
};

// Runs `test OP PATH` in a child that holds the row's ids.
int run_as(const Row &r, const std::string &path)
{
    pid_t pid = fork();
    if (pid == 0) {
        gid_t groups[] = {r.supplementary};
        if (setgroups(1, groups) != 0 || setresgid(r.rgid, r.egid, r.egid) != 0 ||
            setresuid(r.euid, r.euid, r.euid) != 0)
            _exit(99);
        std::string p = path;
        char *argv[] = {const_cast<char *>("test"), const_cast<char *>(r.op), p.data(), nullptr};
        _exit(test_main(3, argv));
    }
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

TEST(ConditionalAccess, BitsOfTheClassThatApplies)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to create files of other owners and to change ids";
    char tmpl[] = "/tmp/kxaccessXXXXXX";
    std::string dir = mkdtemp(tmpl);
    ASSERT_EQ(chmod(dir.c_str(), 0755), 0);

    const uid_t U = 4001, OTHER_U = 4002;
    const gid_t G = 5001, OTHER_G = 5002, SUPP_G = 5003;
    const Row rows[] = {
        // Owner: only the owner bits count, even when group or others would allow it.
        {"owner may read", "-r", 0400, U, G, U, G, G, SUPP_G, 0},
        {"owner bits deny though group allows", "-r", 0044, U, G, U, G, G, SUPP_G, 1},
        {"owner may write", "-w", 0200, U, G, U, G, G, SUPP_G, 0},
        {"owner may execute", "-x", 0100, U, G, U, G, G, SUPP_G, 0},
        {"owner may not execute", "-x", 0011, U, G, U, G, G, SUPP_G, 1},
        // Group: effective, real or supplementary group; then others do not count.
        {"effective group reads", "-r", 0040, OTHER_U, G, U, G, OTHER_G, SUPP_G, 0},
        {"group bits deny though others allow", "-r", 0404, OTHER_U, G, U, G, OTHER_G, SUPP_G, 1},
        {"real group counts", "-w", 0020, OTHER_U, G, U, OTHER_G, G, SUPP_G, 0},
        {"supplementary group counts", "-x", 0010, OTHER_U, SUPP_G, U, G, G, SUPP_G, 0},
        // Others.
        {"others may read", "-r", 0004, OTHER_U, OTHER_G, U, G, G, SUPP_G, 0},
        {"others may not write", "-w", 0775, OTHER_U, OTHER_G, U, G, G, SUPP_G, 1},
        {"others may execute", "-x", 0001, OTHER_U, OTHER_G, U, G, G, SUPP_G, 0},
        // Root reads and writes anything; executes only what someone may execute.
        {"root reads a locked file", "-r", 0000, OTHER_U, OTHER_G, 0, 0, 0, 0, 0},
        {"root writes a locked file", "-w", 0000, OTHER_U, OTHER_G, 0, 0, 0, 0, 0},
        {"root does not execute without x bits", "-x", 0644, OTHER_U, OTHER_G, 0, 0, 0, 0, 1},
        {"root executes with any x bit", "-x", 0001, OTHER_U, OTHER_G, 0, 0, 0, 0, 0},
    };
    int n = 0;
    for (const Row &r : rows) {
        SCOPED_TRACE(r.what);
        std::string path = dir + "/f" + std::to_string(n++);
        FILE *f = fopen(path.c_str(), "w");
        ASSERT_NE(f, nullptr);
        fclose(f);
        ASSERT_EQ(chown(path.c_str(), r.file_uid, r.file_gid), 0);
        ASSERT_EQ(chmod(path.c_str(), r.mode), 0);
        EXPECT_EQ(run_as(r, path), r.want);
        unlink(path.c_str());
    }
    rmdir(dir.c_str());
}
