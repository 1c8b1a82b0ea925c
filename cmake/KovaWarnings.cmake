# Warnings for our own targets only; third-party headers come in as SYSTEM includes.
function(kova_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KOVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
  # The sanitizers' instrumentation makes g++ 12 report std::variant and std::optional members
  # as "maybe uninitialized" where they are not; the plain builds keep the warning.
  if(KOVA_SANITIZE OR KOVA_TSAN)
    target_compile_options(${target} PRIVATE -Wno-maybe-uninitialized)
  endif()
  # ThreadSanitizer does not model stand-alone fences; the snapshot cells copy every word as an
  # atomic, so nothing they touch can be reported as a race and the warning says nothing new.
  if(KOVA_TSAN)
    target_compile_options(${target} PRIVATE -Wno-tsan)
  endif()
endfunction()
