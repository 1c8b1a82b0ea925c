include(GoogleTest)

# How long listing a test executable's tests may take. The listing starts the executable (some on
# a private X server and bus, at test time), and a machine starved by other work can make that
# slower than any test's own hang limit: it waits as long as the test command gives a test.
set(KOVA_TEST_LISTING_TIMEOUT 600)

# kova_add_core_library(<subsystem> [OPT3] DEPS <targets...>)
# One static library per core/<subsystem>, named kova_<subsystem>, from every source file in
# the folder (and its sub-folders). Headers are included as "<subsystem>/Header.h".
function(kova_add_core_library sub)
  cmake_parse_arguments(ARG "OPT3" "" "DEPS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  # A subsystem whose first sources have not landed yet builds nothing.
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  if(NOT sources)
    return()
  endif()
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  set(deps "")
  foreach(dep IN LISTS ARG_DEPS)
    if(dep MATCHES "^kova::" AND NOT TARGET ${dep} AND NOT dep MATCHES "^kova::(fftw|ffmpeg|utf8proc|alsa|taglib|secret|curl|icu|stb)$")
      message(STATUS "kova_${sub}: ${dep} has no sources yet")
      continue()
    endif()
    list(APPEND deps ${dep})
  endforeach()
  add_library(kova_${sub} STATIC ${sources})
  add_library(kova::${sub} ALIAS kova_${sub})
  target_include_directories(kova_${sub} PUBLIC "${PROJECT_SOURCE_DIR}/core")
  target_link_libraries(kova_${sub} PUBLIC ${deps} Threads::Threads)
  kova_set_warnings(kova_${sub})
  if(ARG_OPT3)
    # Sample-exact results: a multiply and an add are never fused into one differently rounded
    # operation, also in functions cloned for processors that have fused multiply-add.
    target_compile_options(kova_${sub} PRIVATE -ffp-contract=off)
  endif()
  if(ARG_OPT3 AND CMAKE_BUILD_TYPE STREQUAL "Release")
    # Neither flag changes a result: maths functions need not set errno, and floating-point
    # exception flags need not be kept, which lets branchy sample loops become selects and
    # vectorise.
    target_compile_options(kova_${sub} PRIVATE -O3 -fno-math-errno -fno-trapping-math)
  elseif(KOVA_CORE_UNITY)
    # Batches of sources share one parse of the standard and JSON headers. The real-time libraries
    # stay one file per object where they are optimised for speed, since a batch would let -O3
    # inline across what are separate files today and so change their generated code.
    kova_unity_build(kova_${sub})
  endif()
endfunction()

set_property(GLOBAL PROPERTY KOVA_CORE_TEST_TARGETS "")
set_property(GLOBAL PROPERTY KOVA_TSAN_TEST_TARGETS "")

# kova_add_tests(<label> [APP] LIBS <targets...> [TSAN_FILES <file names...>]
#                [EXCLUDE <file names...>] [XVFB_FILES <file names...>] [OWN_FILES <file names...>])
# Every *Tests.cpp in the calling folder is built into one of a few test executables per folder,
# and every test in them becomes its own CTest entry carrying <label>:
#   test_<folder>          the folder's ordinary tests;
#   test_<folder>_threads  the threaded tests (files named *ThreadTests.cpp or listed in TSAN_FILES),
#                          the only ones the ThreadSanitizer run builds;
#   test_<folder>_xvfb     the XVFB_FILES, run (and listed, at test time, since the build has no
#                          display) on a private X server with software OpenGL: the interface tests
#                          whose screens hold OpenGL views;
#   test_<label>_<file>    one executable for each of the OWN_FILES.
# <folder> is the folder below tests/ with "/" as "_". Linking a few executables instead of one per
# file is most of what keeps a build on two cores short. APP marks interface tests that the
# sanitizer runs skip; they bring their own main, which creates the QApplication.
# Files sharing an executable share its namespace: a test file keeps its helpers and fixtures in an
# anonymous namespace. Two files defining the same non-inline name fail at the link, and one test
# suite name used with two fixture classes fails each of its tests at run time.
function(kova_add_tests label)
  cmake_parse_arguments(ARG "APP" "" "LIBS;TSAN_FILES;EXCLUDE;XVFB_FILES;OWN_FILES" ${ARGN})
  file(GLOB test_files CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*Tests.cpp")
  foreach(lib IN LISTS ARG_LIBS)
    if(lib MATCHES "^kova::" AND NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  if(ARG_APP AND (KOVA_SANITIZE OR KOVA_TSAN))
    return()
  endif()
  file(RELATIVE_PATH folder "${PROJECT_SOURCE_DIR}/tests" "${CMAKE_CURRENT_SOURCE_DIR}")
  string(REPLACE "/" "_" folder "${folder}")
  set(groups "")
  foreach(file IN LISTS test_files)
    get_filename_component(name "${file}" NAME_WE)
    get_filename_component(fname "${file}" NAME)
    if(fname IN_LIST ARG_EXCLUDE)
      continue()
    endif()
    set(is_tsan FALSE)
    if(fname MATCHES "ThreadTests\\.cpp$" OR fname IN_LIST ARG_TSAN_FILES)
      set(is_tsan TRUE)
    endif()
    if(KOVA_TSAN AND NOT is_tsan)
      continue()
    endif()
    if(fname IN_LIST ARG_OWN_FILES)
      set(target "test_${label}_${name}")
    elseif(fname IN_LIST ARG_XVFB_FILES)
      set(target "test_${folder}_xvfb")
    elseif(is_tsan)
      set(target "test_${folder}_threads")
    else()
      set(target "test_${folder}")
    endif()
    if(NOT target IN_LIST groups)
      list(APPEND groups ${target})
      set(sources_${target} "")
      set(xvfb_${target} FALSE)
      set(tsan_${target} FALSE)
    endif()
    list(APPEND sources_${target} "${file}")
    if(fname IN_LIST ARG_XVFB_FILES)
      set(xvfb_${target} TRUE)
    endif()
    if(is_tsan)
      set(tsan_${target} TRUE)
    endif()
  endforeach()

  foreach(target IN LISTS groups)
    add_executable(${target} ${sources_${target}})
    target_link_libraries(${target} PRIVATE ${ARG_LIBS} kova_test_support GTest::gtest GTest::gmock Threads::Threads)
    if(NOT ARG_APP)
      target_link_libraries(${target} PRIVATE GTest::gtest_main)
    endif()
    target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/tests")
    kova_set_test_options(${target})
    kova_unity_build(${target})
    if(ARG_APP)
      kova_precompile_headers(${target} GTEST QT)
    else()
      kova_precompile_headers(${target} GTEST)
    endif()
    if(xvfb_${target})
      set_property(TARGET ${target} PROPERTY CROSSCOMPILING_EMULATOR "${PROJECT_SOURCE_DIR}/cmake/run-under-xvfb.sh")
      gtest_discover_tests(${target}
        DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT ${KOVA_TEST_LISTING_TIMEOUT} NO_PRETTY_VALUES PROPERTIES LABELS "${label}")
    else()
      gtest_discover_tests(${target}
        PROPERTIES LABELS "${label}" ENVIRONMENT "QT_QPA_PLATFORM=offscreen"
        DISCOVERY_TIMEOUT ${KOVA_TEST_LISTING_TIMEOUT} NO_PRETTY_VALUES)
    endif()
    if(NOT ARG_APP)
      set_property(GLOBAL APPEND PROPERTY KOVA_CORE_TEST_TARGETS ${target})
    endif()
    if(tsan_${target})
      set_property(GLOBAL APPEND PROPERTY KOVA_TSAN_TEST_TARGETS ${target})
    endif()
  endforeach()
endfunction()

# kova_add_bench(<subsystem> [OWN_MAIN] LIBS <targets...>): every .cpp in the calling folder and its
# sub-folders forms the one executable bench_<subsystem>. With OWN_MAIN one of them defines main()
# (for state every benchmark shares, such as the one QApplication).
function(kova_add_bench sub)
  cmake_parse_arguments(ARG "OWN_MAIN" "" "LIBS" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  if(NOT sources)
    return()
  endif()
  foreach(lib IN LISTS ARG_LIBS)
    if(lib MATCHES "^kova::" AND NOT TARGET ${lib})
      return()
    endif()
  endforeach()
  # Benchmarks share the tests' temporary-folder helper.
  add_executable(bench_${sub} ${sources} "${PROJECT_SOURCE_DIR}/tests/support/TempDir.cpp")
  if(ARG_OWN_MAIN)
    set(bench_lib benchmark::benchmark)
  else()
    set(bench_lib benchmark::benchmark_main)
  endif()
  target_link_libraries(bench_${sub} PRIVATE ${ARG_LIBS} ${bench_lib} Threads::Threads)
  target_include_directories(bench_${sub} PRIVATE "${PROJECT_SOURCE_DIR}/bench" "${PROJECT_SOURCE_DIR}/tests")
  kova_set_warnings(bench_${sub})
  target_compile_options(bench_${sub} PRIVATE -O2)
  kova_unity_build(bench_${sub})
endfunction()

option(KOVA_UNITY "Compile the core libraries' and the tests' sources in batches of a few files" ON)
# Batches of sixteen compiled the core libraries and the tests in a tenth less processor time than
# batches of eight: their sources share most of what they include (the standard library, the JSON
# and database layers, GoogleTest). A touched source rebuilds its whole batch.
set(KOVA_UNITY_BATCH 16 CACHE STRING "Source files per batch of a unity build")
# Off rebuilds only the edited file of a core library instead of its whole batch, for a session of
# small core edits.
option(KOVA_CORE_UNITY "Compile the core libraries (except the real-time ones in release) in batches" ON)

# kova_unity_build(<target>): the target's sources are compiled a batch at a time, each batch as one
# translation unit, so the GoogleTest and Qt headers are parsed once per batch rather than once per
# file. Files of one batch share their anonymous namespaces and file-level statics, so such helpers
# need names of their own: a second definition fails the build, but a same-named overload would
# quietly serve the other file's calls. A fixture kept in the anonymous namespace keeps its TEST_Fs
# there too (g++ rejects a test class outside it deriving from it once the file is included in a
# batch). A file that cannot share a batch opts out with the source
# property SKIP_UNITY_BUILD_INCLUSION (files with source-level definitions or options are left out
# by CMake itself).
function(kova_unity_build target)
  if(KOVA_UNITY)
    set_target_properties(${target} PROPERTIES UNITY_BUILD ON UNITY_BUILD_BATCH_SIZE ${KOVA_UNITY_BATCH})
  endif()
endfunction()

# Off: with the sources compiled in batches, a precompiled header no longer pays. One Qt header for
# the application library and one shared by the interface test executables of tests/app built the
# release tree on two cores in 734 s against 740 s without: reading the 155 MB header into each
# batch costs about what parsing the Qt headers there did.
option(KOVA_PCH "Precompile the Qt and GoogleTest headers" OFF)

# The Qt headers most interface sources include.
set(KOVA_QT_PCH_HEADERS
    <QtCore/QObject> <QtCore/QString> <QtCore/QTimer> <QtCore/QVariant> <QtCore/QPointer>
    <QtGui/QPainter> <QtGui/QPainterPath> <QtGui/QFontMetricsF> <QtGui/QMouseEvent> <QtGui/QKeyEvent>
    <QtGui/QAccessible> <QtWidgets/QApplication> <QtWidgets/QWidget> <QtWidgets/QHBoxLayout>
    <QtWidgets/QVBoxLayout> <QtWidgets/QLabel> <QtWidgets/QMenu> <QtWidgets/QToolButton>
    <QtWidgets/QPushButton> <QtWidgets/QLineEdit> <QtWidgets/QScrollArea>)
set(KOVA_STD_PCH_HEADERS <algorithm> <cmath> <functional> <memory> <optional> <string> <vector>)

# kova_precompile_headers(<target> [QT] [GTEST]): only for targets of more than one source file,
# since a precompiled header pays for itself from the second file that includes it.
function(kova_precompile_headers target)
  cmake_parse_arguments(ARG "QT;GTEST" "" "" ${ARGN})
  get_target_property(sources ${target} SOURCES)
  list(FILTER sources INCLUDE REGEX "\\.cpp$")
  list(LENGTH sources count)
  if(NOT KOVA_PCH OR count LESS 2)
    return()
  endif()
  set(headers ${KOVA_STD_PCH_HEADERS})
  if(ARG_GTEST)
    list(APPEND headers <gtest/gtest.h>)
  endif()
  if(ARG_QT)
    list(APPEND headers ${KOVA_QT_PCH_HEADERS})
  endif()
  target_precompile_headers(${target} PRIVATE ${headers})
endfunction()

# Test code is built at -Og: the code under test lives in the libraries, which keep their own flags,
# and the tests' own code (assertion macros, fixtures, tables) compiles faster still than at -O1
# (a seventh less processor time over all the test batches) with the same results.
function(kova_set_test_options target)
  kova_set_warnings(${target})
  target_compile_options(${target} PRIVATE $<$<CONFIG:Release,RelWithDebInfo,MinSizeRel>:-Og>)
endfunction()

# Aggregate targets so the sanitizer runs build only what they run.
function(kova_finish_test_targets)
  get_property(core GLOBAL PROPERTY KOVA_CORE_TEST_TARGETS)
  get_property(tsan GLOBAL PROPERTY KOVA_TSAN_TEST_TARGETS)
  add_custom_target(kova_core_tests)
  add_custom_target(kova_tsan_tests)
  if(core)
    add_dependencies(kova_core_tests ${core})
  endif()
  if(tsan)
    add_dependencies(kova_tsan_tests ${tsan})
  endif()
endfunction()
