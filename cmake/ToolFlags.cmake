# Flags shared by everything the project builds.
add_compile_options(-Wall -Wextra -Werror)

# 32-bit targets: 64-bit time and file offsets, so that nothing breaks in 2038.
if(CMAKE_SIZEOF_VOID_P EQUAL 4)
  add_compile_definitions(_FILE_OFFSET_BITS=64 _TIME_BITS=64)
endif()

# The shipped tools: plain procedural C++ that needs nothing but the C library.
# --as-needed drops libstdc++ and libm from NEEDED, -static-libgcc keeps libgcc_s out,
# immediate binding keeps lazy symbol resolution out of timed windows (and gives full RELRO).
add_library(tool_options INTERFACE)
target_compile_options(tool_options INTERFACE
  -fno-exceptions -fno-rtti -fno-asynchronous-unwind-tables -fno-unwind-tables)
target_link_options(tool_options INTERFACE
  -static-libgcc -Wl,--as-needed -Wl,-z,now -Wl,-z,relro)
