# The Windows executable: one 32-bit program that runs without extra DLLs and
# carries its own event-log message table.

# bcrypt: HMAC and random bytes (CNG); shell32: the ProgramData folder;
# winhttp: the HTTP client of the etcd store (winhttp.dll is part of Windows);
# crypt32: the check of an etcd member's certificate against the CA given.
target_link_libraries(tarn_core PUBLIC ws2_32 advapi32 iphlpapi bcrypt shell32 winhttp crypt32)
# The C and C++ runtimes and winpthreads are linked in, so that tarn.exe
# needs nothing beside the system's own DLLs.
target_link_options(tarn PRIVATE -static -static-libgcc -static-libstdc++)

# Message table: windmc turns messages.mc into a resource script and its
# binary table, windres compiles them into the executable. windmc ends each
# message with the line end of its input, and event texts end with CR LF, so
# it reads a CR LF copy of the source.
enable_language(RC)
find_program(TARN_WINDMC NAMES ${CMAKE_SYSTEM_PROCESSOR}-w64-mingw32-windmc windmc REQUIRED)
set(TARN_MC_DIR ${CMAKE_CURRENT_BINARY_DIR}/messages)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/src/platform/win32/messages.mc
               ${TARN_MC_DIR}/messages.mc @ONLY NEWLINE_STYLE CRLF)
add_custom_command(
  OUTPUT ${TARN_MC_DIR}/messages.rc ${TARN_MC_DIR}/messages.h ${TARN_MC_DIR}/MSG00409.bin
  COMMAND ${TARN_WINDMC} -h ${TARN_MC_DIR} -r ${TARN_MC_DIR} ${TARN_MC_DIR}/messages.mc
  DEPENDS ${TARN_MC_DIR}/messages.mc
  COMMENT "Compiling the event-log message table"
  VERBATIM)
target_sources(tarn PRIVATE ${TARN_MC_DIR}/messages.rc)
# windres looks for the table's .bin next to the script.
set_source_files_properties(${TARN_MC_DIR}/messages.rc PROPERTIES
  OBJECT_DEPENDS ${TARN_MC_DIR}/MSG00409.bin)
target_include_directories(tarn PRIVATE ${TARN_MC_DIR})

# Tests of the Win32 backend, run under Wine by tests/wine/run.sh. GoogleTest
# is compiled for Windows from the source tree that Debian's googletest
# package installs.
set(TARN_GTEST_SOURCE_DIR /usr/src/googletest CACHE PATH "GoogleTest source tree")
if(TARN_BUILD_TESTS AND EXISTS "${TARN_GTEST_SOURCE_DIR}/googletest/CMakeLists.txt")
  add_subdirectory(${TARN_GTEST_SOURCE_DIR}/googletest ${CMAKE_CURRENT_BINARY_DIR}/googletest
                   EXCLUDE_FROM_ALL)
  file(GLOB TARN_WIN32_TEST_SOURCES CONFIGURE_DEPENDS tests/platform/win32/*.cc)
  # The platform tests that are the same on both systems.
  list(APPEND TARN_WIN32_TEST_SOURCES tests/platform/crypto_test.cc
       tests/platform/http_client_test.cc)
  add_executable(tarn_win32_tests ${TARN_WIN32_TEST_SOURCES})
  target_include_directories(tarn_win32_tests PRIVATE tests)
  target_compile_options(tarn_win32_tests PRIVATE ${TARN_WARNINGS})
  target_link_libraries(tarn_win32_tests PRIVATE tarn_core gtest gtest_main)
  target_link_options(tarn_win32_tests PRIVATE -static -static-libgcc -static-libstdc++)
  # The message-table test reads the resource of the tarn.exe next to it.
  add_dependencies(tarn_win32_tests tarn)
endif()

# The Wine tests' helper that stores a listening port and address.
add_executable(tarn_store_listening tests/wine/store_listening.cc)
target_compile_options(tarn_store_listening PRIVATE ${TARN_WARNINGS})
target_link_libraries(tarn_store_listening PRIVATE tarn_core)
target_link_options(tarn_store_listening PRIVATE -static -static-libgcc -static-libstdc++)
