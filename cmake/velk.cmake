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
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} GTest::gmock GTest::gtest_main Threads::Threads)
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "VELK_TEST_BIN_DIR=${CMAKE_BINARY_DIR}/bin")
endfunction()

# velk_add_protos(name PROTOS a.proto b.proto [IMPORT_DIRS dir ...] DEPS other_proto_lib)
# Compiles .proto files with protoc at build time into a static library. The
# generated files live only in the build tree, under the same relative path as
# the .proto file, so "#include "sdk/modules/velk_protocol/x.pb.h"" works.
function(velk_add_protos name)
  cmake_parse_arguments(ARG "" "" "PROTOS;IMPORT_DIRS;DEPS" ${ARGN})
  set(srcs)
  set(hdrs)
  foreach(proto ${ARG_PROTOS})
    get_filename_component(abs ${proto} ABSOLUTE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR} ${abs})
    string(REGEX REPLACE "\\.proto$" "" base ${rel})
    set(cc ${PROJECT_BINARY_DIR}/${base}.pb.cc)
    set(h ${PROJECT_BINARY_DIR}/${base}.pb.h)
    set(import_args -I${PROJECT_SOURCE_DIR})
    foreach(dir ${ARG_IMPORT_DIRS})
      list(APPEND import_args -I${dir})
    endforeach()
    add_custom_command(
      OUTPUT ${cc} ${h}
      COMMAND protobuf::protoc ${import_args} --cpp_out=${PROJECT_BINARY_DIR} ${abs}
      DEPENDS ${abs} protobuf::protoc
      COMMENT "protoc ${rel}"
      VERBATIM)
    list(APPEND srcs ${cc})
    list(APPEND hdrs ${h})
  endforeach()
  add_library(${name} STATIC ${srcs} ${hdrs})
  target_include_directories(${name} PUBLIC ${PROJECT_BINARY_DIR} ${PROJECT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC protobuf::libprotobuf ${ARG_DEPS})
  # Generated code is not ours to keep warning-clean.
  target_compile_options(${name} PRIVATE -w)
endfunction()

# velk_add_benchmark(name SOURCES a_bench.cc DEPS lib ...)
function(velk_add_benchmark name)
  cmake_parse_arguments(ARG "" "" "SOURCES;DEPS" ${ARGN})
  add_executable(${name} ${ARG_SOURCES})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR} ${PROJECT_BINARY_DIR})
  target_link_libraries(${name} PRIVATE ${ARG_DEPS} benchmark::benchmark Threads::Threads)
endfunction()
