# The libFuzzer harnesses: one program per tests/fuzz/*_fuzz.cc, built with
# clang (scripts/fuzz.sh configures build-fuzz with TARN_FUZZ=ON). Each runs
# on its seed corpus in tests/fuzz/corpus/<name without _fuzz>/.
file(GLOB TARN_FUZZ_SOURCES CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/tests/fuzz/*_fuzz.cc)
foreach(src ${TARN_FUZZ_SOURCES})
  get_filename_component(name ${src} NAME_WE)
  add_executable(${name} ${src} ${CMAKE_CURRENT_SOURCE_DIR}/tests/fakes/fake_platform.cc)
  target_include_directories(${name} PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/tests)
  target_compile_options(${name} PRIVATE ${TARN_WARNINGS})
  target_link_libraries(${name} PRIVATE tarn_core)
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
endforeach()
