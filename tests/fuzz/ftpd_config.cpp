// Fuzz target: any configuration file is read, queried and re-read without a crash or a leak.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>

#include "config.h"
#include "login.h"

namespace {

std::string conf_path()
{
    static std::string path = "/tmp/ftpd-config-fuzz-" + std::to_string(getpid());
    return path;
}

bool write_conf(const uint8_t *data, size_t size)
{
    FILE *f = fopen(conf_path().c_str(), "wb");
    if (!f)
        return false;
    bool ok = fwrite(data, 1, size, f) == size;
    return fclose(f) == 0 && ok;
}

void query_all()
{
    static const char *const names[] = {"A", "HELLO_STRING", "XFERBUFSIZE", "UMASK", "X", "ALLOWCOMMAND_DELE"};
    for (const char *n : names)
        if (!config_getoption(n))
            abort();  // never null
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (!write_conf(data, size))
        return 0;
    static std::string path;
    path = conf_path();
    configpath = path.data();
    config_reset();
    config_init();
    // Lookups as a stranger, then as a system account that user and group
    // blocks may name (groups resolve against this machine's accounts).
    userinfo_set = 0;
    query_all();
    snprintf(user, sizeof user, "root");
    userinfo.pw_gid = 0;
    userinfo_set = 1;
    expand_groups();
    query_all();
    // A re-read of the same bytes keeps every answer in place.
    const char *hello = config_getoption("HELLO_STRING");
    Reread_Config_File();
    if (config_getoption("HELLO_STRING") != hello)
        abort();
    query_all();
    userinfo_set = 0;
    config_reset();
    unlink(path.c_str());
    return 0;
}
