# Flags shared by everything the project builds. Warnings are errors only
# where asked for, with CMake's own switch: the presets and CI set
# CMAKE_COMPILE_WARNING_AS_ERROR=ON, a plain build (a distribution's, or one
# with a newer compiler and its new warnings) leaves it off.
add_compile_options(-Wall -Wextra)

# 32-bit targets: 64-bit time and file offsets, so that nothing breaks in 2038.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
  # A C library older than glibc 2.34 ignores _TIME_BITS and keeps a 32-bit
  # time_t without a word; refuse such a toolchain here rather than ship it.
  include(CheckTypeSize)
  set(CMAKE_REQUIRED_DEFINITIONS -D_FILE_OFFSET_BITS=64 -D_TIME_BITS=64)
  set(CMAKE_EXTRA_INCLUDE_FILES time.h sys/types.h)
  check_type_size(time_t TOOL_TIME_T_SIZE LANGUAGE CXX)
  check_type_size(off_t TOOL_OFF_T_SIZE LANGUAGE CXX)
  unset(CMAKE_EXTRA_INCLUDE_FILES)
  unset(CMAKE_REQUIRED_DEFINITIONS)
  if(NOT TOOL_TIME_T_SIZE EQUAL 8 OR NOT TOOL_OFF_T_SIZE EQUAL 8)
    message(FATAL_ERROR "The target's C library gives no 64-bit time_t and off_t "
      "(sizes ${TOOL_TIME_T_SIZE} and ${TOOL_OFF_T_SIZE}); glibc 2.34 or later is needed")
  endif()
endif()

# The shipped tools: plain procedural C++ that needs nothing but the C library.
# --as-needed drops libstdc++ and libm from NEEDED, -static-libgcc keeps libgcc_s out,
# immediate binding keeps lazy symbol resolution out of timed windows (and gives full RELRO).
add_library(tool_options INTERFACE)
target_compile_options(tool_options INTERFACE
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables
  # The C library's checked string and output functions where the optimiser
  # can prove the sizes (optimised builds only, and not under the sanitizers,
  # which check the same calls themselves).
  $<$<AND:$<CONFIG:Release,RelWithDebInfo,MinSizeRel>,$<NOT:$<BOOL:${SANITIZED_BUILD}>>>:-U_FORTIFY_SOURCE -D_FORTIFY_SOURCE=2>)
target_link_options(tool_options INTERFACE
  -static-libgcc -Wl,--as-needed -Wl,-z,now -Wl,-z,relro)
