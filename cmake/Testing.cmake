# dvr_add_gtest(NAME SOURCES... [LIBS libs...] [LABELS labels...])
#
# One GoogleTest program per test file; ctest sees every test case. Label
# "lib" marks tests that the sanitizer builds run too, "threaded" those that
# also run under ThreadSanitizer.
find_package(GTest REQUIRED)
include(GoogleTest)

function(dvr_add_gtest name)
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;LABELS;LOCKS" ${ARGN})
  add_executable(${name} ${T_SOURCES} ${T_UNPARSED_ARGUMENTS})
  target_link_libraries(${name} PRIVATE GTest::gtest GTest::gtest_main Threads::Threads ${T_LIBS})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  target_compile_definitions(${name} PRIVATE DVR_BIN_DIR="${DVR_BIN_DIR}"
                                             DVR_TEST_TMP="${CMAKE_BINARY_DIR}/test-tmp")
  # gtest_discover_tests loses every label of a list but the first, so the
  # labels travel as one word ("lib_threaded"); ctest -L takes a regular
  # expression, so both -L lib and -L threaded still select it.
  list(JOIN T_LABELS "_" labels)
  # LOCKS: resources (a shared file) that no two tests may use at once.
  set(locks)
  if(T_LOCKS)
    set(locks RESOURCE_LOCK "${T_LOCKS}")
  endif()
  gtest_discover_tests(${name} DISCOVERY_TIMEOUT 60 PROPERTIES LABELS "${labels}" TIMEOUT 300 ${locks})
endfunction()

# dvr_add_gtests_glob(DIR LIBS libs...): one test program per DIR/test_*.cpp.
# Every program is labelled "lib"; a file ending in "_mt.cpp" exercises
# threads and is labelled "threaded" too, so ThreadSanitizer runs it.
function(dvr_add_gtests_glob dir)
  cmake_parse_arguments(G "" "" "LIBS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${dir}/test_*.cpp)
  foreach(src ${tests})
    get_filename_component(name ${src} NAME_WE)
    set(labels lib)
    if(name MATCHES "_mt$")
      list(APPEND labels threaded)
    endif()
    dvr_add_gtest(${name} SOURCES ${src} LIBS ${G_LIBS} LABELS ${labels})
  endforeach()
endfunction()
