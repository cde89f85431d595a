# Installing on Linux, and the Debian package made from the installation.
#
#   cmake --install BUILD --prefix P
#     P/lib/brevix/brevix            the shell
#     P/lib/brevix/backend/...       the backend, when the build was told which (see below)
#     P/bin/brevix                   a relative symbolic link to the shell; the shell follows
#                                    it to find its backend beside the real file
#     P/share/applications, P/share/icons/hicolor, P/share/metainfo, P/share/doc/brevix
#
# The backend is a program of its own, so nothing of it is installed unless the build names
# it: BREVIX_BACKEND_PATH, an executable (installed as backend/velmar-backend) or a folder
# holding velmar-backend (installed as backend/velmar-backend/); or
# BREVIX_INSTALL_DEMO_BACKEND, the stand-in from tools/demo-backend, for trying things out.

include(GNUInstallDirs)

set(BREVIX_BACKEND_PATH "" CACHE PATH "Backend executable, or folder holding it, to install beside the shell")
option(BREVIX_INSTALL_DEMO_BACKEND "Install the demo backend beside the shell" OFF)

set(brevix_identifier com.halvern.brevix)
set(brevix_private_dir lib/brevix)
set(brevix_backend_name velmar-backend${CMAKE_EXECUTABLE_SUFFIX})

install(TARGETS brevix RUNTIME DESTINATION ${brevix_private_dir})

if(BREVIX_BACKEND_PATH AND BREVIX_INSTALL_DEMO_BACKEND)
  message(FATAL_ERROR "BREVIX_BACKEND_PATH and BREVIX_INSTALL_DEMO_BACKEND each name a backend; give one")
endif()
if(BREVIX_BACKEND_PATH)
  if(IS_DIRECTORY "${BREVIX_BACKEND_PATH}")
    if(NOT EXISTS "${BREVIX_BACKEND_PATH}/${brevix_backend_name}")
      message(FATAL_ERROR "BREVIX_BACKEND_PATH: ${BREVIX_BACKEND_PATH} holds no ${brevix_backend_name}")
    endif()
    # USE_SOURCE_PERMISSIONS keeps the executable bits of everything the backend brings.
    install(DIRECTORY "${BREVIX_BACKEND_PATH}/"
            DESTINATION ${brevix_private_dir}/backend/velmar-backend USE_SOURCE_PERMISSIONS)
  elseif(EXISTS "${BREVIX_BACKEND_PATH}")
    install(PROGRAMS "${BREVIX_BACKEND_PATH}" DESTINATION ${brevix_private_dir}/backend
            RENAME ${brevix_backend_name})
  else()
    message(FATAL_ERROR "BREVIX_BACKEND_PATH: ${BREVIX_BACKEND_PATH} does not exist")
  endif()
elseif(BREVIX_INSTALL_DEMO_BACKEND)
  install(TARGETS demo-backend RUNTIME DESTINATION ${brevix_private_dir}/backend)
endif()

# The link is made in the build folder and installed as a link.
file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/install-links)
file(CREATE_LINK ../${brevix_private_dir}/brevix ${CMAKE_CURRENT_BINARY_DIR}/install-links/brevix SYMBOLIC)
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/install-links/brevix DESTINATION ${CMAKE_INSTALL_BINDIR})

set(linux_dir ${CMAKE_CURRENT_LIST_DIR})
set(debian_dir ${linux_dir}/../debian)
# The files that name the version take it from the project version.
set(versioned_dir ${CMAKE_CURRENT_BINARY_DIR}/versioned)
configure_file(${linux_dir}/${brevix_identifier}.metainfo.xml.in
               ${versioned_dir}/${brevix_identifier}.metainfo.xml @ONLY)
configure_file(${linux_dir}/brevix.1.in ${versioned_dir}/brevix.1 @ONLY)
configure_file(${debian_dir}/changelog.in ${versioned_dir}/changelog @ONLY)

install(FILES ${linux_dir}/${brevix_identifier}.desktop DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
install(FILES ${versioned_dir}/${brevix_identifier}.metainfo.xml DESTINATION ${CMAKE_INSTALL_DATADIR}/metainfo)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/icons/hicolor DESTINATION ${CMAKE_INSTALL_DATADIR}/icons)

# Debian's places for the copyright and the changelog, which it wants compressed without a
# time stamp so that the package is the same from build to build.
set(compressed_changelog ${CMAKE_CURRENT_BINARY_DIR}/changelog.gz)
set(compressed_manual ${CMAKE_CURRENT_BINARY_DIR}/brevix.1.gz)
add_custom_command(
  OUTPUT ${compressed_changelog} ${compressed_manual}
  COMMAND gzip -9 -n -c ${versioned_dir}/changelog > ${compressed_changelog}
  COMMAND gzip -9 -n -c ${versioned_dir}/brevix.1 > ${compressed_manual}
  DEPENDS ${versioned_dir}/changelog ${versioned_dir}/brevix.1
  COMMENT "Compressing the changelog and the manual page")
add_custom_target(brevix-compressed-docs ALL DEPENDS ${compressed_changelog} ${compressed_manual})
# lintian judges fortification by the checking variants a program imports; ours are built
# with _FORTIFY_SOURCE, but none of their calls has a buffer size known when compiling, so
# there is nothing for the checking variants to check.
set(lintian_overrides "# Built with -D_FORTIFY_SOURCE=2: no call has a buffer size known at compile time.\n")
string(APPEND lintian_overrides "brevix: hardening-no-fortify-functions [usr/lib/brevix/brevix]\n")
if(BREVIX_INSTALL_DEMO_BACKEND)
  string(APPEND lintian_overrides "brevix: hardening-no-fortify-functions [usr/lib/brevix/backend/${brevix_backend_name}]\n")
endif()
file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides/brevix CONTENT "${lintian_overrides}")
install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides/brevix DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides)

install(FILES ${debian_dir}/copyright ${compressed_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevix)
install(FILES ${compressed_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB in the build folder makes brevix_VERSION_amd64.deb (VERSION: the project version).
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR halvern)
set(CPACK_PACKAGE_CONTACT "halvern <brevix@halvern.com>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "desktop shell of the Brevix personal knowledge tool")
# CPack puts the summary above this as the description's first line.
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "Brevix keeps and finds notes and knowledge. This shell starts the tool's
 local service on the computer and shows the tool in a window of its own.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What ships is stripped; the debugging symbols of every program in it (the backend named by
# BREVIX_BACKEND_PATH too) go to brevix-dbgsym_VERSION_amd64.ddeb beside the package.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
