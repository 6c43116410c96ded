# Cross build for 32-bit ARMv7 hard-float Linux with glibc.
#
# By default this uses Debian's cross compiler (package g++-arm-linux-gnueabihf)
# and runs target programs under qemu user-mode emulation (package qemu-user).
# A device's own SDK toolchain works through the same file:
#
#   ARMHF_TOOLCHAIN_PREFIX  compiler prefix, a bare name found on PATH or a full
#                           path up to the tool name   (arm-linux-gnueabihf-)
#   ARMHF_SYSROOT           the SDK's sysroot; empty: the compiler's own
#   ARMHF_TARGET_FLAGS      extra code-generation flags, e.g. -mcpu=cortex-a7
#   ARMHF_EMULATOR          how to run target programs on the build machine;
#                           a CMake list                (qemu-arm;-L;<libraries>)
#
# e.g. cmake --preset armhf -DARMHF_TOOLCHAIN_PREFIX=/opt/sdk/bin/arm-poky-linux-gnueabi-
#            -DARMHF_SYSROOT=/opt/sdk/sysroots/cortexa7t2hf-neon-poky-linux-gnueabi
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR armv7l)

set(ARMHF_TOOLCHAIN_PREFIX "arm-linux-gnueabihf-" CACHE STRING "Cross compiler prefix")
set(ARMHF_SYSROOT "" CACHE PATH "Sysroot of the target's libraries and headers (empty: the compiler's own)")
set(ARMHF_TARGET_FLAGS "" CACHE STRING "Extra code-generation flags for the target")

set(CMAKE_C_COMPILER ${ARMHF_TOOLCHAIN_PREFIX}gcc)
set(CMAKE_CXX_COMPILER ${ARMHF_TOOLCHAIN_PREFIX}g++)
set(CMAKE_C_FLAGS_INIT "${ARMHF_TARGET_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ARMHF_TARGET_FLAGS}")

# Where the target's libraries live: the SDK's sysroot, or Debian's cross tree.
if(ARMHF_SYSROOT)
  set(CMAKE_SYSROOT ${ARMHF_SYSROOT})
  set(_armhf_libraries ${ARMHF_SYSROOT})
else()
  set(_armhf_libraries /usr/arm-linux-gnueabihf)
endif()
set(CMAKE_FIND_ROOT_PATH ${_armhf_libraries})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(ARMHF_EMULATOR "qemu-arm;-L;${_armhf_libraries}" CACHE STRING "Runs target programs on the build machine")
set(CMAKE_CROSSCOMPILING_EMULATOR ${ARMHF_EMULATOR})

# Debian's name for the architecture, used for the package.
set(DEB_ARCHITECTURE armhf)

# try_compile projects read this file again; hand them the same choices.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ARMHF_TOOLCHAIN_PREFIX ARMHF_SYSROOT ARMHF_TARGET_FLAGS)
