if(KOVA_SANITIZE AND KOVA_TSAN)
  message(FATAL_ERROR "KOVA_SANITIZE and KOVA_TSAN cannot be combined")
endif()
# Line tables are enough for the sanitizers' stack traces and keep the instrumented builds
# (which CI runs on two cores) from spending their time writing debug information. -Og keeps the
# few optimisations that instrumented code needs to run at a useful pace and compiles about a
# third faster than -O1 once UndefinedBehaviorSanitizer's checks are in; the sanitizers find the
# same faults at either level.
if(KOVA_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined -g1 -Og)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KOVA_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer -g1 -Og)
  add_link_options(-fsanitize=thread)
endif()
