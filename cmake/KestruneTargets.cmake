# Helpers that keep the build graph in one place: one library per source folder, one test
# executable per test folder, each picked up by glob so that adding a file needs no edit here.

function(kestrune_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic
    # GCC 12 at -O3 warns falsely about std::string concatenation (-Wrestrict).
    $<$<AND:$<CXX_COMPILER_ID:GNU>,$<CONFIG:Release>>:-Wno-restrict>)
endfunction()

if(KESTRUNE_SANITIZE)
  add_compile_options(-fsanitize=address,undefined -fno-sanitize-recover=undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KESTRUNE_FUZZ)
  add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer)
  add_link_options(-fsanitize=address,undefined)
endif()
if(KESTRUNE_TSAN)
  add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
  add_link_options(-fsanitize=thread)
endif()

# kestrune_library(NAME folder DEPS a b ...): a static library of every .cpp below src/<folder>.
function(kestrune_library name folder)
  cmake_parse_arguments(ARG "" "" "DEPS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE sources CONFIGURE_DEPENDS
       "${PROJECT_SOURCE_DIR}/src/${folder}/*.cpp" "${PROJECT_SOURCE_DIR}/src/${folder}/*.c")
  foreach(ex IN LISTS ARG_EXCLUDE)
    list(FILTER sources EXCLUDE REGEX "${ex}")
  endforeach()
  if(sources)
    add_library(${name} STATIC ${sources})
    target_include_directories(${name} PUBLIC "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} PUBLIC ${ARG_DEPS})
    kestrune_warnings(${name})
  else()
    add_library(${name} INTERFACE)
    target_include_directories(${name} INTERFACE "${PROJECT_SOURCE_DIR}/src")
    target_link_libraries(${name} INTERFACE ${ARG_DEPS})
  endif()
endfunction()

# kestrune_test_folder(folder LIBS ... [OWN_PROCESS file ...]): tests/<folder>/*.cpp become
# test_<folder> (label unit);
# files named *_loopback_test.cpp become test_<folder>_loopback (label loopback);
# files named *_desktop_test.cpp become test_<folder>_desktop (label desktop);
# files named *_concurrency_test.cpp become test_<folder>_concurrency (label concurrency): they run
# in the thread-sanitizer pass, inside the virtual desktop, and the target concurrency_tests
# builds just them.
# Each file named in OWN_PROCESS (relative to tests/<folder>) is a program of its own instead,
# test_<folder>_<name without _test.cpp and its kind>, labelled by its kind as above: for tests
# that change what the whole process shares (signal handlers, settings read once from the
# environment).
function(kestrune_test_folder folder)
  cmake_parse_arguments(ARG "" "" "LIBS;OWN_PROCESS" ${ARGN})
  file(GLOB_RECURSE all CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.cpp")
  string(REPLACE "/" "_" stem "${folder}")
  foreach(file IN LISTS ARG_OWN_PROCESS)
    set(source "${PROJECT_SOURCE_DIR}/tests/${folder}/${file}")
    list(REMOVE_ITEM all "${source}")
    if(file MATCHES "_(loopback|desktop|concurrency)_test\\.cpp$")
      set(kind ${CMAKE_MATCH_1})
    else()
      set(kind unit)
    endif()
    get_filename_component(name "${file}" NAME)
    string(REGEX REPLACE "(_(loopback|desktop|concurrency))?_test\\.cpp$" "" name "${name}")
    kestrune_test_executable(test_${stem}_${name} ${kind} "${source}" LIBS ${ARG_LIBS})
  endforeach()
  set(loopback ${all})
  list(FILTER loopback INCLUDE REGEX "_loopback_test\\.cpp$")
  set(desktop ${all})
  list(FILTER desktop INCLUDE REGEX "_desktop_test\\.cpp$")
  set(concurrency ${all})
  list(FILTER concurrency INCLUDE REGEX "_concurrency_test\\.cpp$")
  set(unit ${all})
  list(FILTER unit EXCLUDE REGEX "_(loopback|desktop|concurrency)_test\\.cpp$")
  foreach(kind IN ITEMS unit loopback desktop concurrency)
    if(${kind})
      if(kind STREQUAL "unit")
        set(exe test_${stem})
      else()
        set(exe test_${stem}_${kind})
      endif()
      kestrune_test_executable(${exe} ${kind} ${${kind}} LIBS ${ARG_LIBS})
    endif()
  endforeach()
endfunction()

# kestrune_test_executable(exe kind sources... LIBS ...): one test program of the kind's label.
function(kestrune_test_executable exe kind)
  cmake_parse_arguments(ARG "" "" "LIBS" ${ARGN})
  add_executable(${exe} ${ARG_UNPARSED_ARGUMENTS})
  target_link_libraries(${exe} PRIVATE ${ARG_LIBS} kestrune_test_support kestrune_test_main GTest::gmock)
  kestrune_warnings(${exe})
  if(kind STREQUAL "concurrency")
    set_property(GLOBAL APPEND PROPERTY KESTRUNE_CONCURRENCY_TESTS ${exe})
  endif()
  # Listing the tests starts a sanitizer build, which on a busy machine takes far longer than
  # the default 5 s; a listing that runs out of time ends the whole ctest run.
  gtest_discover_tests(${exe} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 120
                       PROPERTIES LABELS ${kind} TIMEOUT 300
                       WORKING_DIRECTORY "${PROJECT_SOURCE_DIR}")
endfunction()

# kestrune_script_tests(folder LABEL label): every executable *.sh in tests/<folder> is a test.
function(kestrune_script_tests folder label)
  file(GLOB scripts CONFIGURE_DEPENDS "${PROJECT_SOURCE_DIR}/tests/${folder}/*.sh")
  foreach(script IN LISTS scripts)
    get_filename_component(stem "${script}" NAME_WE)
    add_test(NAME "${folder}.${stem}" COMMAND bash "${script}")
    set_tests_properties("${folder}.${stem}" PROPERTIES LABELS ${label} TIMEOUT 300
      ENVIRONMENT "KESTRUNE_BUILD_DIR=${PROJECT_BINARY_DIR};KESTRUNE_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
  endforeach()
endfunction()
