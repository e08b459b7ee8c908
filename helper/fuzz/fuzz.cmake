# The helper's libFuzzer target, included from helper/CMakeLists.txt when
# SORVANE_BUILD_FUZZ is ON (clang; see fuzz/CMakeLists.txt for the build and
# scripts/fuzz.sh for running it). Seed corpus: fuzz/corpus/helper_request.
#   build-asan/bin/helper_request_fuzz -dict=fuzz/helper_request.dict CORPUS_COPY

if(NOT CMAKE_CXX_COMPILER_ID MATCHES "Clang")
  message(FATAL_ERROR "The fuzz targets need clang (libFuzzer); configure with CXX=clang++-14")
endif()

add_executable(helper_request_fuzz ${CMAKE_CURRENT_LIST_DIR}/helper_request_fuzz.cpp)
target_compile_options(helper_request_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_options(helper_request_fuzz PRIVATE -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined)
target_link_libraries(helper_request_fuzz PRIVATE sorvane_helper_core sorvane_warnings)
