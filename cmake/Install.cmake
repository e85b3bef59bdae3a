# What `cmake --install` puts in place and what `cpack -G DEB` packs:
# the two programs, their man pages (compressed, as Debian keeps them), the
# example configurations, the systemd units (not enabled), the step's
# configuration and the log's rotation in /etc, the copyright, README.Debian
# and changelog of the Debian package.
include(GNUInstallDirs)

install(TARGETS tarnwick tarnwickctl RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

set(TARNWICK_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/tarnwick)
find_program(GZIP_PROGRAM gzip)
set(TARNWICK_COMPRESSED_DOCS)
foreach(page tarnwick.1 tarnwickctl.1)
  if(GZIP_PROGRAM)
    add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${page}.gz
                       COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
                       COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_SOURCE_DIR}/docs/${page} > ${CMAKE_BINARY_DIR}/man/${page}.gz
                       DEPENDS ${CMAKE_SOURCE_DIR}/docs/${page} VERBATIM)
    list(APPEND TARNWICK_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/man/${page}.gz)
    install(FILES ${CMAKE_BINARY_DIR}/man/${page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    install(FILES docs/${page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()
endforeach()
# The package's version: the program's, and a Debian revision (2.2.1-2)
# when TARNWICK_DEB_REVISION names one (scripts/deb.sh DIR REVISION) or the
# top entry of packaging/changelog carries one for this version. A package
# with a revision carries its changelog as changelog.Debian.gz, one without
# (native) as changelog.gz, as Debian has it; when the changelog has no entry
# for the package's version, the packed one gets one on top.
set(TARNWICK_DEB_REVISION "" CACHE STRING "The Debian revision of the package (2 for 2.2.1-2); empty: the changelog's")
file(READ ${CMAKE_SOURCE_DIR}/packaging/changelog TARNWICK_CHANGELOG)
string(REGEX MATCH "^tarnwick \\(([^)]+)\\)" tarnwick_changelog_top "${TARNWICK_CHANGELOG}")
set(tarnwick_changelog_version "${CMAKE_MATCH_1}")
set(tarnwick_deb_revision "${TARNWICK_DEB_REVISION}")
if(tarnwick_deb_revision STREQUAL "" AND tarnwick_changelog_version MATCHES "^${PROJECT_VERSION}-(.+)$")
  set(tarnwick_deb_revision "${CMAKE_MATCH_1}")
endif()
if(NOT tarnwick_deb_revision STREQUAL "" AND NOT tarnwick_deb_revision MATCHES "^[0-9A-Za-z.+~]+$")
  message(FATAL_ERROR "TARNWICK_DEB_REVISION \"${tarnwick_deb_revision}\" is not a Debian revision (digits, letters, . + ~)")
endif()
set(TARNWICK_DEB_VERSION ${PROJECT_VERSION})
set(tarnwick_changelog_name changelog)
if(NOT tarnwick_deb_revision STREQUAL "")
  set(TARNWICK_DEB_VERSION ${PROJECT_VERSION}-${tarnwick_deb_revision})
  set(tarnwick_changelog_name changelog.Debian)
endif()
if(NOT tarnwick_changelog_version STREQUAL TARNWICK_DEB_VERSION)
  string(TIMESTAMP tarnwick_changelog_date "%a, %d %b %Y %H:%M:%S +0000" UTC)
  string(PREPEND TARNWICK_CHANGELOG "tarnwick (${TARNWICK_DEB_VERSION}) unstable; urgency=medium

  * Built as ${TARNWICK_DEB_VERSION} from the sources of ${PROJECT_VERSION}.

 -- TARNWICK maintainers <tarnwick@example.org>  ${tarnwick_changelog_date}

")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/man/changelog.packed "${TARNWICK_CHANGELOG}")
if(GZIP_PROGRAM)
  add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/man/${tarnwick_changelog_name}.gz
                     COMMAND ${CMAKE_COMMAND} -E rm -f ${CMAKE_BINARY_DIR}/man/changelog.gz ${CMAKE_BINARY_DIR}/man/changelog.Debian.gz
                     COMMAND ${GZIP_PROGRAM} -9n -c ${CMAKE_BINARY_DIR}/man/changelog.packed > ${CMAKE_BINARY_DIR}/man/${tarnwick_changelog_name}.gz
                     DEPENDS ${CMAKE_BINARY_DIR}/man/changelog.packed VERBATIM)
  list(APPEND TARNWICK_COMPRESSED_DOCS ${CMAKE_BINARY_DIR}/man/${tarnwick_changelog_name}.gz)
  install(FILES ${CMAKE_BINARY_DIR}/man/${tarnwick_changelog_name}.gz DESTINATION ${TARNWICK_DOC_DIR})
endif()
add_custom_target(tarnwick_docs ALL DEPENDS ${TARNWICK_COMPRESSED_DOCS})

install(FILES packaging/copyright packaging/README.Debian DESTINATION ${TARNWICK_DOC_DIR})
install(FILES packaging/lintian-overrides DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides RENAME tarnwick)
install(FILES examples/README.md examples/VELDNODE.LST DESTINATION ${TARNWICK_DOC_DIR}/examples)
install(DIRECTORY examples/member examples/coordinator DESTINATION ${TARNWICK_DOC_DIR}/examples)
install(FILES packaging/systemd/tarnwick-exchange.conf DESTINATION ${TARNWICK_DOC_DIR}/examples/systemd)
# The drop-in that lets Debian's binkd.service write the examples' layout.
install(FILES packaging/systemd/binkd-tarnwick.conf DESTINATION ${TARNWICK_DOC_DIR}/examples/systemd/binkd.service.d
        RENAME tarnwick.conf)
# The configuration the package owns (its conffiles, packaging/conffiles):
# the step's mailer files for the module directory of the examples, and the
# rotation of its log. /etc for the prefix /usr, as GNUInstallDirs has it.
install(FILES packaging/systemd/tarnwick-exchange.conf DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/tarnwick
        RENAME srv-fido-module.conf)
install(FILES packaging/logrotate DESTINATION ${CMAKE_INSTALL_FULL_SYSCONFDIR}/logrotate.d RENAME tarnwick)

# The units: a template that runs one exchange step in the module directory
# its instance names, the timers of the two orders of events, and the step.
set(TARNWICK_UNIT_DIR lib/systemd/system CACHE STRING "Where the systemd units go, under the prefix")
# The unit names the step where this installation puts it: the prefix is
# the one of the install (cmake --install --prefix, cpack), not of the
# configuration, so the unit is written when it is installed.
install(CODE "
  file(READ \"${CMAKE_SOURCE_DIR}/packaging/systemd/tarnwick-exchange@.service.in\" unit)
  string(REPLACE \"@TARNWICK_STEP_PROGRAM@\"
         \"\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_LIBEXECDIR}/tarnwick/tarnwick-exchange-step\"
         unit \"\${unit}\")
  file(WRITE \"${CMAKE_BINARY_DIR}/systemd/tarnwick-exchange@.service\" \"\${unit}\")
")
install(FILES ${CMAKE_BINARY_DIR}/systemd/tarnwick-exchange@.service
              packaging/systemd/tarnwick-member@.timer
              packaging/systemd/tarnwick-coordinator@.timer
        DESTINATION ${TARNWICK_UNIT_DIR})
install(FILES packaging/systemd/tarnwick-member@.timer packaging/systemd/tarnwick-coordinator@.timer
              ${CMAKE_BINARY_DIR}/systemd/tarnwick-exchange@.service
        DESTINATION ${TARNWICK_DOC_DIR}/examples/systemd)
install(PROGRAMS packaging/systemd/tarnwick-exchange-step DESTINATION ${CMAKE_INSTALL_LIBEXECDIR}/tarnwick)

# cpack -G DEB: tarnwick_<version>[-<revision>]_<arch>.deb.
set(CPACK_PACKAGE_NAME tarnwick)
set(CPACK_PACKAGE_VENDOR "TARNWICK")
set(CPACK_PACKAGE_CONTACT "TARNWICK maintainers <tarnwick@example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "keeps a bulletin-board list service in step over FidoNet mailers")
# The extended description, lines as the control file takes them (cpack
# puts the summary above it and a blank before each line).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "TARNWICK packs the entries a VELDRIS list door adds into small packets,
announces each with a file-attach netmail for the mailer (crashmail and
binkd), and merges the packets other boards send into the local list
without duplicates. The network is a star: members exchange with a
co-ordinator, which passes everything on to every node of its table.
.
tarnwickctl checks a node's set-up (its configuration and the mailers'),
shows what waits where and decodes the record files.")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
if(NOT tarnwick_deb_revision STREQUAL "")
  set(CPACK_DEBIAN_PACKAGE_RELEASE ${tarnwick_deb_revision})
endif()
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_STRIP_FILES ON)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION net)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "binkd, crashmail")
set(CPACK_DEBIAN_PACKAGE_HOMEPAGE "https://tarnwick.example.org/")
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
# The maintainer scripts: systemd reloads the units on every install,
# upgrade and removal; the timer instances the sysop enabled stop and are
# disabled on removal, come back on the next install and are forgotten on
# purge (see each script).
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA ${CMAKE_SOURCE_DIR}/packaging/conffiles ${CMAKE_SOURCE_DIR}/packaging/postinst
    ${CMAKE_SOURCE_DIR}/packaging/prerm ${CMAKE_SOURCE_DIR}/packaging/postrm)
include(CPack)
