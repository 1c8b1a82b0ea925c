# Warnings for our own targets only; third-party headers come in as SYSTEM includes.
function(kova_set_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic)
  if(KOVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()
