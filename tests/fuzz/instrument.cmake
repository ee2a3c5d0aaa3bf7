# Instruments every library for the fuzz targets: coverage feedback for
# libFuzzer plus AddressSanitizer and UndefinedBehaviorSanitizer, with
# libstdc++'s own bounds checks. Included from the top CMakeLists.txt before
# the libraries are added, so the flags reach all of them.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "CHAT_FUZZ needs clang (e.g. -DCMAKE_CXX_COMPILER=clang++-14)")
endif()
if(CHAT_SANITIZE)
  message(FATAL_ERROR "CHAT_FUZZ brings its own sanitizers; leave CHAT_SANITIZE empty")
endif()

# -fsanitize=function emits prologue data that clang 14 cannot place in the
# split parts of a coroutine ("Cannot represent a difference across
# sections"); the other UndefinedBehaviorSanitizer checks stay on.
set(fuzz_sanitizers -fsanitize=address,undefined -fno-sanitize=function -fno-sanitize-recover=all)
add_compile_options(${fuzz_sanitizers} -fsanitize=fuzzer-no-link -fno-omit-frame-pointer -g
                    -D_GLIBCXX_ASSERTIONS)
add_link_options(${fuzz_sanitizers})

# Asio recognises coroutines on clang only through libc++'s
# <experimental/coroutine>; clang 14 with libstdc++'s <coroutine> works.
add_compile_definitions(ASIO_HAS_CO_AWAIT=1)
