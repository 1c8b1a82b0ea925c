# Every dependency comes from Debian's packages (scripts/install-deps.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)
find_package(GTest REQUIRED)
find_package(nlohmann_json 3.10 REQUIRED)
find_package(SQLite3 REQUIRED)
find_package(ZLIB REQUIRED)
if(KOVA_BUILD_BENCH AND NOT KOVA_SANITIZE AND NOT KOVA_TSAN)
  find_package(benchmark REQUIRED)
endif()

pkg_check_modules(FFTW3F REQUIRED IMPORTED_TARGET fftw3f)
pkg_check_modules(FFMPEG REQUIRED IMPORTED_TARGET libavformat libavcodec libavutil libswresample)
pkg_check_modules(UTF8PROC REQUIRED IMPORTED_TARGET libutf8proc)
pkg_check_modules(ALSA REQUIRED IMPORTED_TARGET alsa)
pkg_check_modules(TAGLIB REQUIRED IMPORTED_TARGET taglib)
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET libsecret-1)
pkg_check_modules(CURL REQUIRED IMPORTED_TARGET libcurl)
pkg_check_modules(ICU REQUIRED IMPORTED_TARGET icu-uc icu-i18n)

add_library(kova::fftw ALIAS PkgConfig::FFTW3F)
add_library(kova::utf8proc ALIAS PkgConfig::UTF8PROC)
add_library(kova::alsa ALIAS PkgConfig::ALSA)
add_library(kova::taglib ALIAS PkgConfig::TAGLIB)
add_library(kova::icu ALIAS PkgConfig::ICU)
# kova_pkg_soname(<out> <pkg prefix> <library name>)
# The SONAME of the shared library <library name> (e.g. "libcurl") that pkg_check_modules found
# for <pkg prefix>: the name the linker would have written into an executable that linked it,
# read from the library itself, since the headers' version numbers are not that name.
function(kova_pkg_soname out prefix name)
  set(file "")
  foreach(library IN LISTS ${prefix}_LINK_LIBRARIES)
    get_filename_component(library_name "${library}" NAME)
    if(library_name STREQUAL "${name}.so")
      set(file "${library}")
    endif()
  endforeach()
  if(file)
    execute_process(COMMAND "${CMAKE_OBJDUMP}" -p "${file}" OUTPUT_VARIABLE dump RESULT_VARIABLE status
                    ERROR_QUIET)
  endif()
  if(NOT file OR NOT status EQUAL 0 OR NOT dump MATCHES "SONAME +([^ \n]+)")
    message(FATAL_ERROR "Cannot read the SONAME of ${name} (${${prefix}_LINK_LIBRARIES})")
  endif()
  set(${out} "${CMAKE_MATCH_1}" PARENT_SCOPE)
endfunction()

# kova_pkg_headers(<target> <imported pkg-config target>)
# Gives <target>, and what links it, the package's include folders and compile options, without
# its libraries.
function(kova_pkg_headers target package)
  get_target_property(includes ${package} INTERFACE_INCLUDE_DIRECTORIES)
  get_target_property(options ${package} INTERFACE_COMPILE_OPTIONS)
  if(includes)
    target_include_directories(${target} SYSTEM PUBLIC ${includes})
  endif()
  if(options)
    target_compile_options(${target} PUBLIC ${options})
  endif()
endfunction()

# kova_late_library(<name> <pkg prefix> SOURCE <file> [SONAME <library name>])
# kova_<name> (kova::<name>): <file> defines each of the package's functions our code calls and
# loads the package at the first call. It carries the package's headers and links none of its
# libraries. With SONAME, KOVA_<NAME>_SONAME tells <file> that library's SONAME.
function(kova_late_library name prefix)
  cmake_parse_arguments(ARG "" "SOURCE;SONAME" "" ${ARGN})
  set(target kova_${name})
  add_library(${target} STATIC ${ARG_SOURCE})
  add_library(kova::${name} ALIAS ${target})
  target_include_directories(${target} PRIVATE "${PROJECT_SOURCE_DIR}/core")
  if(ARG_SONAME)
    kova_pkg_soname(soname ${prefix} ${ARG_SONAME})
    string(TOUPPER "${name}" upper)
    target_compile_definitions(${target} PRIVATE KOVA_${upper}_SONAME="${soname}")
  endif()
  kova_pkg_headers(${target} PkgConfig::${prefix})
  target_link_libraries(${target} PRIVATE ${CMAKE_DL_LIBS})
  # Hidden, so that an executable never exports the definitions: the loaded libraries, and others
  # that call them (FFmpeg's into one another, Qt's into GLib), would otherwise bind their calls to
  # ours instead of to the real functions.
  set_target_properties(${target} PROPERTIES CXX_VISIBILITY_PRESET hidden)
  kova_set_warnings(${target})
endfunction()

# kova::ffmpeg, kova::curl and kova::secret carry their libraries' headers and load the libraries
# at the first call, not at start.
add_subdirectory("${PROJECT_SOURCE_DIR}/core/ffmpeg" "${PROJECT_BINARY_DIR}/core/ffmpeg")
add_subdirectory("${PROJECT_SOURCE_DIR}/core/curl" "${PROJECT_BINARY_DIR}/core/curl")
add_subdirectory("${PROJECT_SOURCE_DIR}/core/secret" "${PROJECT_BINARY_DIR}/core/secret")

add_library(kova_stb INTERFACE)
target_include_directories(kova_stb SYSTEM INTERFACE /usr/include/stb)
add_library(kova::stb ALIAS kova_stb)
