// Fixture for library tests whose code reports as an applet does: messages as "app: ..." on standard error, fatal exits with status 1.
#pragma once

#include <gtest/gtest.h>

#include "lib/libkx.h"

// Puts the message settings back to an applet's defaults, named "app".
inline void messages_reset()
{
    applet_name = "app";
    logmode = LOGMODE_STDIO;
    msg_eol = "\n";
    xfunc_error_retval = 1;
}

struct MessageTest : ::testing::Test {
    void SetUp() override { messages_reset(); }
};
