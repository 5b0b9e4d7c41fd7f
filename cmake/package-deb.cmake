# The Debian package, built by `cpack -G DEB` (scripts/package.sh): the
# program, tarn-service, the unit and the sysusers entry (installed above),
# the docs and the example pool, and the maintainer scripts that create the
# tarn user and its state directory.

install(FILES README.md docs/protocol.md docs/service-linux.md
        DESTINATION ${CMAKE_INSTALL_DOCDIR})
install(FILES examples/demo.pool examples/office.policy DESTINATION ${CMAKE_INSTALL_DOCDIR}/examples)

# Debian keeps man pages and a package's change log compressed; gzip -n
# leaves the time stamp out so that two builds give the same file.
set(TARN_GZIPPED)
foreach(file packaging/tarn.1 packaging/tarn-service.1 packaging/debian/changelog)
  get_filename_component(name ${file} NAME)
  set(out ${CMAKE_CURRENT_BINARY_DIR}/gz/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/gz
    COMMAND gzip -9nc ${CMAKE_CURRENT_SOURCE_DIR}/${file} > ${out}
    DEPENDS ${file})
  list(APPEND TARN_GZIPPED ${out})
endforeach()
add_custom_target(tarn_gzipped_docs ALL DEPENDS ${TARN_GZIPPED})
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gz/tarn.1.gz ${CMAKE_CURRENT_BINARY_DIR}/gz/tarn-service.1.gz
        DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
# Only in the Debian package: its copyright file, its change log (the
# package is its own upstream, a native package: changelog.gz) and the
# remarks of lintian that do not apply to it.
option(TARN_DEBIAN_PACKAGE "Install the Debian package's own files" OFF)
if(TARN_DEBIAN_PACKAGE)
  install(FILES packaging/debian/copyright DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/gz/changelog.gz DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(FILES packaging/debian/lintian-overrides
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarn)
endif()

set(CPACK_PACKAGE_NAME tarn)
set(CPACK_PACKAGE_VENDOR "TARN developers")
set(TARN_PACKAGE_MAINTAINER "TARN developers <maintainers@tarn-project.org>" CACHE STRING
    "The Maintainer field of the Debian package")
set(CPACK_PACKAGE_CONTACT "${TARN_PACKAGE_MAINTAINER}")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "floating token server")
set(CPACK_PACKAGE_DESCRIPTION "TARN leases usage tokens to the applications of an office\n\
network over HTTP. It runs as a systemd service under its own user, keeps\n\
its pool and leases in /var/lib/tarn and shows them on a status page.")
set(CPACK_GENERATOR DEB)
# The install script writes absolute paths (the unit, tarn-service) below
# DESTDIR, so CPack stages with DESTDIR rather than with a changed prefix.
set(CPACK_SET_DESTDIR ON)
set(CPACK_PACKAGING_INSTALL_PREFIX ${CMAKE_INSTALL_PREFIX})
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The user is made by systemd-sysusers, or by adduser where systemd is absent.
# libcurl is loaded only by a server on the etcd store, so the shared library
# list that dpkg-shlibdeps reads does not name it.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "systemd | adduser, libcurl4")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postinst
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/prerm
    ${CMAKE_CURRENT_SOURCE_DIR}/packaging/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
include(CPack)
