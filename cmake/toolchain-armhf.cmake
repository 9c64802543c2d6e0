# Cross build for the board: 32-bit ARM, hard float (Debian's g++-arm-linux-gnueabihf and the
# :armhf libraries installed beside the native ones). ctest runs the tests, and
# the programs that tests start, through qemu-user.
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR arm)

set(PS_CROSS_TRIPLE arm-linux-gnueabihf)
set(CMAKE_C_COMPILER ${PS_CROSS_TRIPLE}-gcc)
set(CMAKE_CXX_COMPILER ${PS_CROSS_TRIPLE}-g++)
set(CMAKE_ASM_COMPILER ${PS_CROSS_TRIPLE}-gcc)
set(CMAKE_LIBRARY_ARCHITECTURE ${PS_CROSS_TRIPLE})
# The cross compiler's own kernel headers (linux-libc-dev-<arch>-cross, found before the
# :armhf ones) spell __typeof__ as the GNU keyword typeof, which strict C++ does not have.
set(CMAKE_CXX_FLAGS_INIT "-Dtypeof=__typeof__")

# Libraries, headers and CMake packages: the :armhf ones in the multiarch paths under /usr
# (CMAKE_LIBRARY_ARCHITECTURE) and the cross compiler's own; programs from the host.
set(CMAKE_FIND_ROOT_PATH /usr/${PS_CROSS_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE BOTH)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE BOTH)
# pkg-config (FindOpenSSL asks it first) must describe the :armhf libraries, not the host's.
set(ENV{PKG_CONFIG_LIBDIR} /usr/lib/${PS_CROSS_TRIPLE}/pkgconfig:/usr/share/pkgconfig)

# No binfmt_misc needed: the emulator is named on every test command line (qemu-armhf beside
# this file), also for the programs that tests start themselves.
set(CMAKE_CROSSCOMPILING_EMULATOR sh ${CMAKE_CURRENT_LIST_DIR}/qemu-armhf)
