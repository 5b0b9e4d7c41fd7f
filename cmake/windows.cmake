# The Windows executable: one 32-bit program that runs without extra DLLs and
# carries its own event-log message table.

target_link_libraries(tarn_core PUBLIC ws2_32 advapi32)
# The C and C++ runtimes and winpthreads are linked in, so that tarn.exe
# needs nothing beside the system's own DLLs.
target_link_options(tarn PRIVATE -static -static-libgcc -static-libstdc++)

# Message table: windmc turns messages.mc into a resource script and its
# binary table, windres compiles them into the executable. windmc ends each
# message with the line end of its input, and event texts end with CR LF, so
# it reads a CR LF copy of the source.
enable_language(RC)
find_program(TARN_WINDMC NAMES i686-w64-mingw32-windmc windmc REQUIRED)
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
