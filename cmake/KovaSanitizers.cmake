if(KOVA_SANITIZE AND KOVA_TSAN)
  message(FATAL_ERROR "KOVA_SANITIZE and KOVA_TSAN cannot be combined")
endif()
# Line tables are enough for the sanitizers' stack traces and keep the instrumented builds
# (which CI runs on two cores) from spending their time writing debug information. The
# AddressSanitizer tree is built at -Og: with UndefinedBehaviorSanitizer's checks in, -O1 spends a
# third more time compiling for tests that run barely faster. So is the ThreadSanitizer tree: -O1
# spent a fifth more processor time compiling it, and its threaded tests run as fast at either
# level. The sanitizers find the same faults at either level.
if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1 -Og)
  add_link_options(-fsanitize=address,undefined)
  # The sanitizers' descriptions of every global and every checked operation hold a million
  # addresses in a test program; as a position-independent program each of them is relocated, and
  # 30 MB of pages written, every time a test starts (a third of a short test's time). Placed at
  # a fixed address, the program is started without touching them.
  add_link_options($<$<STREQUAL:$<TARGET_PROPERTY:TYPE>,EXECUTABLE>:-no-pie>)
endif()
if(KOVA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1 -Og)
  add_link_options(-fsanitize=thread)
endif()
