# A list that repeats a value must not compile. Run as
#   cmake -DCXX=<compiler> -DSOURCE_DIR=<repository> -P compile_check.cmake
# The probe is compiled as it stands (it must build, so the failures below
# are the checks' and not a broken probe's), then with a repeated value and
# with an overlapping range, each of which must fail with the list's message.
set(probe ${SOURCE_DIR}/tests/codes/repeated_value.cpp)
function(compile define result output)
  execute_process(COMMAND ${CXX} -std=c++20 -fsyntax-only -I${SOURCE_DIR} ${define} ${probe}
                  RESULT_VARIABLE r ERROR_VARIABLE e OUTPUT_VARIABLE o)
  set(${result} ${r} PARENT_SCOPE)
  set(${output} "${e}${o}" PARENT_SCOPE)
endfunction()

compile("-DVORN_NOTHING" r out)
if(NOT r EQUAL 0)
  message(FATAL_ERROR "the probe without a repeated value does not compile:\n${out}")
endif()
foreach(case VORN_REPEAT VORN_OVERLAP)
  compile("-D${case}" r out)
  if(r EQUAL 0)
    message(FATAL_ERROR "${case}: a list with a value twice compiled")
  endif()
  if(NOT out MATCHES "a value appears twice in PROBE_CODES")
    message(FATAL_ERROR "${case}: the build failed, but not on the list's check:\n${out}")
  endif()
endforeach()
