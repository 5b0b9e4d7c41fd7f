# Runs at `cmake --install` time, when the final prefix is known: puts
# tarn-service (a link to tarn) beside tarn, and installs the systemd unit with
# that path in it and the sysusers entry for the tarn user.
# Expects TARN_SOURCE_DIR and TARN_BINDIR (relative to the prefix, or
# absolute); TARN_UNIT_DIR, when not empty, is where the unit goes instead of
# <prefix>/lib/systemd/system (the Debian package puts it in /lib).
if(IS_ABSOLUTE "${TARN_BINDIR}")
  set(bindir "${TARN_BINDIR}")
else()
  set(bindir "${CMAKE_INSTALL_PREFIX}/${TARN_BINDIR}")
endif()
set(TARN_SERVICE_BINARY "${bindir}/tarn-service")
if(TARN_UNIT_DIR)
  set(unit_dir "${TARN_UNIT_DIR}")
else()
  set(unit_dir "${CMAKE_INSTALL_PREFIX}/lib/systemd/system")
endif()

set(link "$ENV{DESTDIR}${TARN_SERVICE_BINARY}")
message(STATUS "Installing: ${link} -> tarn")
file(REMOVE "${link}")
file(CREATE_LINK tarn "${link}" SYMBOLIC)

set(unit "$ENV{DESTDIR}${unit_dir}/tarn.service")
message(STATUS "Installing: ${unit}")
configure_file("${TARN_SOURCE_DIR}/packaging/tarn.service.in" "${unit}" @ONLY)
file(CHMOD "${unit}" PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)

# The manifest names installed files without DESTDIR, as CMake does for its own.
list(APPEND CMAKE_INSTALL_MANIFEST_FILES "${TARN_SERVICE_BINARY}" "${unit_dir}/tarn.service")

file(INSTALL "${TARN_SOURCE_DIR}/packaging/tarn.sysusers"
     DESTINATION "${CMAKE_INSTALL_PREFIX}/lib/sysusers.d" RENAME tarn.conf)
