# Cross build for the board: 32-bit big-endian MIPS, tests run under qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR mips)

set(CMAKE_C_COMPILER mips-linux-gnu-gcc)
set(CMAKE_CXX_COMPILER mips-linux-gnu-g++)
# The target's tree is /usr/mips-linux-gnu. The compilers already search it,
# and its libc.so script names its members by absolute path, so it is given
# as the root for CMake's searches and not as --sysroot (which would prefix
# those paths a second time). Libraries and headers come from that tree
# only; build tools (python, the applet table generator) from the host.
set(CMAKE_FIND_ROOT_PATH /usr/mips-linux-gnu)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# ctest starts every target program through the emulator, which finds the
# target's dynamic loader and C library under -L.
set(CMAKE_CROSSCOMPILING_EMULATOR qemu-mips;-L;/usr/mips-linux-gnu)
