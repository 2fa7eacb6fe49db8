# Small helpers that keep each component's CMakeLists.txt a few lines long.
include(GoogleTest)

# velk_add_library(name SOURCES a.cc b.cc DEPS other_lib ...)
# A static, position-independent library whose headers are reached from the
# repository root ("sdk/common/velk_array.h").
function(velk_add_library name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_library(${name} STATIC ${ARG_SOURCES})
  target_include_directories(${name} PUBLIC ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PUBLIC ${ARG_DEPS})
endfunction()

# velk_add_test(name SOURCES a_test.cc DEPS lib ...)
# A GoogleTest program registered with CTest test by test.
function(velk_add_test name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  if(NOT BUILD_TESTING)
    # Never built, so it needs no GoogleTest; it still exists for the
    # properties and dependencies that component files set on it.
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  target_sources(${name} PRIVATE
    $<TARGET_OBJECTS:velk_outside_hosts_on_loopback>)
  if(NOT VELK_SANITIZE STREQUAL "")
    # A report from any process the test starts fails the test.
    target_sources(${name} PRIVATE $<TARGET_OBJECTS:velk_sanitizer_reports>)
  endif()
  # The debugger output on standard error, as under a debugger: the tests of
  # the crash path and the binding read it there.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VELK_TEST_BIN_DIR=${PROJECT_BINARY_DIR}/bin"
      ENVIRONMENT_MODIFICATION "VELK_DEBUG_OUTPUT=set:stderr")
endfunction()

# velk_add_command_test(name COMMAND program args...)
# A CTest test that runs a script or program starting programs of ours (the
# sandbox, test games). In a sanitizer build it runs under
# collect_child_reports.sh, so a report from any process it starts fails it.
# The first word is a path: a target needs $<TARGET_FILE:...>.
function(velk_add_command_test name)
  cmake_parse_arguments(ARG "" "" "COMMAND" ${ARGN})
  if(NOT VELK_SANITIZE STREQUAL "")
    list(PREPEND ARG_COMMAND bash
      ${PROJECT_SOURCE_DIR}/platform/sanitizer_reports/collect_child_reports.sh)
  endif()
  add_test(NAME ${name} COMMAND ${ARG_COMMAND})
endfunction()

# velk_add_protos(name PROTOS a.proto b.proto [PROTO_ROOT dir] [IMPORT_PREFIX p]
#                 DEPS other_proto_lib)
# Compiles .proto files with protoc at build time into a static library.
# PROTO_ROOT (default: this folder) is the import root: a schema imports another
# by its path below that root, and code includes "a.pb.h" by the same path.
# IMPORT_PREFIX names the root under another path ("sdk/x" makes a.proto known
# as "sdk/x/a.proto", in imports, includes and the registered file name); proto
# libraries in DEPS lend their roots to the imports of this one.
# Generated files live only in the build tree.
set(VELK_RUN_PROTOC ${CMAKE_CURRENT_LIST_DIR}/run_protoc.sh)
function(velk_add_protos name)
  cmake_parse_arguments(ARG "" "PROTO_ROOT;IMPORT_PREFIX" "PROTOS;DEPS" ${ARGN})
  if(NOT ARG_PROTO_ROOT)
    set(ARG_PROTO_ROOT ${CMAKE_CURRENT_SOURCE_DIR})
  endif()
  get_filename_component(root ${ARG_PROTO_ROOT} ABSOLUTE)
  file(RELATIVE_PATH root_rel ${PROJECT_SOURCE_DIR} ${root})
  set(out_dir ${PROJECT_BINARY_DIR}/${root_rel})
  file(MAKE_DIRECTORY ${out_dir})
  if(ARG_IMPORT_PREFIX)
    set(prefix ${ARG_IMPORT_PREFIX}/)
    set(proto_path -I${ARG_IMPORT_PREFIX}=${root})
  else()
    set(prefix)
    set(proto_path -I${root})
  endif()
  set(all_paths ${proto_path})
  foreach(dep ${ARG_DEPS})
    if(TARGET ${dep})
      get_target_property(dep_paths ${dep} VELK_PROTO_PATH)
      if(dep_paths)
        list(APPEND all_paths ${dep_paths})
      endif()
    endif()
  endforeach()
  set(srcs)
  set(hdrs)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${root} ${abs})
    string(REGEX REPLACE "\\.proto$" "" base ${prefix}${rel})
    set(cc ${out_dir}/${base}.pb.cc)
    set(h ${out_dir}/${base}.pb.h)
    add_custom_command(
      OUTPUT ${cc} ${h}
      COMMAND sh ${VELK_RUN_PROTOC} $<TARGET_FILE:protobuf::protoc> ${all_paths}
              --cpp_out=${out_dir} ${abs}
      DEPENDS ${abs} protobuf::protoc ${VELK_RUN_PROTOC}
      COMMENT "protoc ${root_rel}/${rel}"
      VERBATIM)
    list(APPEND srcs ${cc})
    list(APPEND hdrs ${h})
  endforeach()
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC ${out_dir} ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  set_target_properties(${name} PROPERTIES VELK_PROTO_PATH "${all_paths}")
  # Generated code is not ours to keep warning-clean.
  target_compile_options(${name} PRIVATE -w)
endfunction()

# velk_add_subdirectories(a b ...): adds those of the named folders that exist,
# so components can land one at a time.
macro(velk_add_subdirectories)
  foreach(dir ${ARGN})
    if(EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endmacro()

# velk_add_benchmark(name SOURCES a_bench.cc DEPS lib ...)
function(velk_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()

# velk_add_fuzzer(name SOURCES a_fuzz.cc DEPS lib ... CORPUS corpus/name)
# A fuzz target: a file defining LLVMFuzzerTestOneInput. With VELK_FUZZ (a
# clang build) it links libFuzzer for open-ended runs; otherwise it links a
# driver that feeds it every file of its seed corpus once. Either way CTest runs
# it over the seed corpus, so a parser that regresses on a kept input fails CI.
function(velk_add_fuzzer name)
  cmake_parse_arguments(ARG "" "CORPUS" "SOURCES;DEPS" ${ARGN})
  if(NOT BUILD_TESTING)
    add_executable(${name} EXCLUDE_FROM_ALL ${ARG_SOURCES})
    return()
  endif()
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} Threads::Threads)
  if(VELK_FUZZ)
    target_compile_options(${name} PRIVATE -fsanitize=fuzzer)
    target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  else()
    target_link_libraries(${name} PRIVATE velk_fuzz_replay)
  endif()
  if(TARGET velk_fuzz_all)
    add_dependencies(velk_fuzz_all ${name})
  endif()
  get_filename_component(corpus ${ARG_CORPUS} ABSOLUTE)
  if(VELK_FUZZ)
    # A short fixed number of runs on top of the corpus, so CI stays quick.
    # libFuzzer keeps what it finds in its first folder: a scratch folder of
    # the build, so the seed corpus in the tree stays as it was checked in.
    set(scratch ${CMAKE_BINARY_DIR}/fuzz-found/${name})
    file(MAKE_DIRECTORY ${scratch})
    add_test(NAME fuzz.${name}
      COMMAND ${name} -runs=2000 -max_len=65536 ${scratch} ${corpus})
    # An undefined-behaviour report is a finding, not a line to read past.
    set_tests_properties(fuzz.${name} PROPERTIES
      ENVIRONMENT "UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1")
  else()
    add_test(NAME fuzz.${name} COMMAND ${name} ${corpus})
  endif()
endfunction()

# VELK_MONO_ENV: the environment words a command line puts before mono. The
# managed runtime is not instrumented, and an instrumented library cannot be
# loaded without its sanitizer's run time first in the process, so in the
# thread build they preload that run time (empty otherwise).
set(VELK_MONO_ENV "")
if(VELK_SANITIZE STREQUAL "thread")
  execute_process(COMMAND ${CMAKE_CXX_COMPILER} -print-file-name=libtsan.so
    OUTPUT_VARIABLE velk_tsan_runtime OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(IS_ABSOLUTE "${velk_tsan_runtime}" AND EXISTS "${velk_tsan_runtime}")
    set(VELK_MONO_ENV "LD_PRELOAD=${velk_tsan_runtime} ")
  endif()
endif()

# velk_add_csharp_program(name SOURCES a.cs [OUTPUT_DIR dir] [DEPENDS targets])
# A C# program compiled with mcs into `dir` (default: this binary folder) as
# name.exe, built by default through the target `name`. Sets VELK_MONO in
# the caller's scope, and leaves the program out (VELK_MONO false) without
# mcs or mono, in the address build, whose leak checker reports what the
# managed runtime keeps at its exit, and in a thread build without the
# shared run time to preload (VELK_MONO_ENV).
function(velk_add_csharp_program name)
  cmake_parse_arguments(ARG "" "OUTPUT_DIR" "SOURCES;DEPENDS" ${ARGN})
  set(VELK_MONO VELK_MONO-NOTFOUND PARENT_SCOPE)
  if(VELK_SANITIZE STREQUAL "address" OR
     (VELK_SANITIZE STREQUAL "thread" AND VELK_MONO_ENV STREQUAL ""))
    return()
  endif()
  find_program(VELK_MCS mcs)
  find_program(VELK_MONO mono)
  if(NOT VELK_MCS OR NOT VELK_MONO)
    message(STATUS "${name}: mcs or mono missing, the managed program is left out")
    return()
  endif()
  set(dir ${CMAKE_CURRENT_BINARY_DIR})
  if(ARG_OUTPUT_DIR)
    set(dir ${ARG_OUTPUT_DIR})
  endif()
  set(sources)
  foreach(source ${ARG_SOURCES})
    if(NOT IS_ABSOLUTE ${source})
      set(source ${CMAKE_CURRENT_SOURCE_DIR}/${source})
    endif()
    list(APPEND sources ${source})
  endforeach()
  set(exe ${dir}/${name}.exe)
  add_custom_command(OUTPUT ${exe}
    COMMAND ${VELK_MCS} -nologo -warnaserror -unsafe -out:${exe} ${sources}
    DEPENDS ${sources}
    COMMENT "mcs ${name}.exe"
    VERBATIM)
  add_custom_target(${name} ALL DEPENDS ${exe} ${ARG_DEPENDS})
  set(VELK_MONO ${VELK_MONO} PARENT_SCOPE)
endfunction()

# velk_add_csharp_test(name SOURCES a.cs LIBRARY target)
# A C# program run by mono as one CTest test (label "managed"), finding the
# shared library `target` by its plain name; left out where
# velk_add_csharp_program leaves its program out.
function(velk_add_csharp_test name)
  cmake_parse_arguments(ARG "" "LIBRARY" "SOURCES" ${ARGN})
  if(NOT BUILD_TESTING)
    return()
  endif()
  velk_add_csharp_program(${name} SOURCES ${ARG_SOURCES} DEPENDS ${ARG_LIBRARY})
  if(NOT VELK_MONO)
    return()
  endif()
  separate_arguments(mono_env UNIX_COMMAND "${VELK_MONO_ENV}")
  velk_add_command_test(${name}
    COMMAND env ${mono_env} ${VELK_MONO} ${CMAKE_CURRENT_BINARY_DIR}/${name}.exe)
  set_tests_properties(${name} PROPERTIES LABELS managed
    ENVIRONMENT "LD_LIBRARY_PATH=$<TARGET_FILE_DIR:${ARG_LIBRARY}>")
endfunction()
