// Umbrella header of the shared library: every applet includes this one file.
#pragma once

#include "frame/applets.h"
#include "lib/messages.h"
#include "lib/xfuncs.h"
#include "lib/io.h"

#if __has_include("lib/strutil.h")
#include "lib/strutil.h"
#endif
#if __has_include("lib/numbers.h")
#include "lib/numbers.h"
#endif
#if __has_include("lib/lineread.h")
#include "lib/lineread.h"
#endif
#if __has_include("lib/llist.h")
#include "lib/llist.h"
#endif
#if __has_include("lib/sysutil.h")
#include "lib/sysutil.h"
#endif
#if __has_include("lib/users.h")
#include "lib/users.h"
#endif
#if __has_include("lib/crc32.h")
#include "lib/crc32.h"
#endif
#if __has_include("lib/bunzip.h")
#include "lib/bunzip.h"
#endif
#if __has_include("lib/getopt32.h")
#include "lib/getopt32.h"
#endif
#if __has_include("lib/procps.h")
#include "lib/procps.h"
#endif
#if __has_include("lib/signames.h")
#include "lib/signames.h"
#endif
#if __has_include("lib/filetree.h")
#include "lib/filetree.h"
#endif
