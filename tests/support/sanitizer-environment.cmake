# Read by ctest before it starts any test of the sanitizer build (the folder's
# TEST_INCLUDE_FILES): the options go into ctest's own environment, so every
# test and every process a test script starts gets them. Options already set
# come last and win.
function(varnoke_prepend_sanitizer_options variable options)
  if(DEFINED ENV{${variable}} AND NOT "$ENV{${variable}}" STREQUAL "")
    string(APPEND options ":$ENV{${variable}}")
  endif()
  set(ENV{${variable}} "${options}")
endfunction()

varnoke_prepend_sanitizer_options(LSAN_OPTIONS
  "suppressions=${CMAKE_CURRENT_LIST_DIR}/lsan.supp:print_suppressions=0")
# A runtime error names where it happened.
varnoke_prepend_sanitizer_options(UBSAN_OPTIONS "print_stacktrace=1")
