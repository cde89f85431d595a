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

# The shell and the backend are packages of their own (see the end), so that a package of the
# shell alone never takes away a backend that came with another.
set(CMAKE_INSTALL_DEFAULT_COMPONENT_NAME shell)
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
            DESTINATION ${brevix_private_dir}/backend/velmar-backend USE_SOURCE_PERMISSIONS
            COMPONENT backend)
  elseif(EXISTS "${BREVIX_BACKEND_PATH}")
    install(PROGRAMS "${BREVIX_BACKEND_PATH}" DESTINATION ${brevix_private_dir}/backend
            RENAME ${brevix_backend_name} COMPONENT backend)
  else()
    message(FATAL_ERROR "BREVIX_BACKEND_PATH: ${BREVIX_BACKEND_PATH} does not exist")
  endif()
elseif(BREVIX_INSTALL_DEMO_BACKEND)
  install(TARGETS demo-backend RUNTIME DESTINATION ${brevix_private_dir}/backend COMPONENT backend)
endif()
# The Debian package that holds the backend: brevix-backend for the one named by the build,
# brevix-demo-backend for the stand-in, which takes the real one's place.
if(BREVIX_INSTALL_DEMO_BACKEND)
  set(brevix_backend_package brevix-demo-backend)
else()
  set(brevix_backend_package brevix-backend)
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
# lintian judges fortification by the checking variants a program imports. The shell imports
# one (a receive into a buffer of known size); the demo backend is built with _FORTIFY_SOURCE
# too, but none of its calls has a buffer size known when compiling, so there is nothing for
# the checking variants to check.
set(fortify_note "# Built with -D_FORTIFY_SOURCE=2: no call has a buffer size known at compile time.\n")
if(BREVIX_INSTALL_DEMO_BACKEND)
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides/backend/${brevix_backend_package} CONTENT
       "${fortify_note}${brevix_backend_package}: hardening-no-fortify-functions [usr/lib/brevix/backend/${brevix_backend_name}]\n")
  install(FILES ${CMAKE_CURRENT_BINARY_DIR}/lintian-overrides/backend/${brevix_backend_package}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/lintian/overrides COMPONENT backend)
endif()

install(FILES ${debian_dir}/copyright ${compressed_changelog} DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/brevix)
if(BREVIX_BACKEND_PATH OR BREVIX_INSTALL_DEMO_BACKEND)
  install(FILES ${debian_dir}/copyright ${compressed_changelog}
          DESTINATION ${CMAKE_INSTALL_DATADIR}/doc/${brevix_backend_package} COMPONENT backend)
endif()
install(FILES ${compressed_manual} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)

# cpack -G DEB in the build folder makes brevix_VERSION_amd64.deb (VERSION: the project
# version), and brevix-backend_VERSION_amd64.deb or brevix-demo-backend_VERSION_amd64.deb when
# the build names a backend.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME brevix)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR halvern)
set(CPACK_PACKAGE_CONTACT "halvern <brevix@halvern.com>")
# One package a component, each with its own summary (CPack would put the one package summary
# above every description, so there is none).
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "")
set(CPACK_DEB_COMPONENT_INSTALL ON)
set(CPACK_DEBIAN_SHELL_PACKAGE_NAME brevix)
set(CPACK_DEBIAN_SHELL_DESCRIPTION "desktop shell of the Brevix personal knowledge tool
Brevix keeps and finds notes and knowledge. This shell starts the tool's
local service on the computer and shows the tool in a window of its own.

The service comes in a package of its own, which provides brevix-backend.")
# Whatever provides the backend: without one the shell shows its window but has nothing to start.
set(CPACK_DEBIAN_SHELL_PACKAGE_RECOMMENDS brevix-backend)
# The shell's own texts, its failure messages among them, are Traditional Chinese: without a
# font that has those glyphs they show as boxes, and an install without recommended packages
# brings none. A page may ask for the microphone, the camera or the screen: the web engine's
# package brings GStreamer's base and good elements (ALSA, PulseAudio, Video4Linux capture);
# sharing the screen, and a camera on a desktop that hands cameras out through PipeWire, need
# PipeWire's. The library dependencies are added to these.
set(CPACK_DEBIAN_SHELL_PACKAGE_DEPENDS
    "fonts-noto-cjk | fonts-arphic-uming | fonts-arphic-ukai | fonts-wqy-microhei | fonts-wqy-zenhei, gstreamer1.0-pipewire")
set(CPACK_DEBIAN_BACKEND_PACKAGE_NAME ${brevix_backend_package})
if(BREVIX_INSTALL_DEMO_BACKEND)
  set(CPACK_DEBIAN_BACKEND_DESCRIPTION "demonstration service for the Brevix desktop shell
A small stand-in for the Brevix knowledge tool's local service, for trying the
desktop shell out. It takes the place of brevix-backend.")
  set(CPACK_DEBIAN_BACKEND_PACKAGE_PROVIDES brevix-backend)
  set(CPACK_DEBIAN_BACKEND_PACKAGE_CONFLICTS brevix-backend)
  set(CPACK_DEBIAN_BACKEND_PACKAGE_REPLACES "brevix-backend, brevix (<= ${PROJECT_VERSION})")
else()
  set(CPACK_DEBIAN_BACKEND_DESCRIPTION "local service of the Brevix personal knowledge tool
Brevix keeps and finds notes and knowledge. This is the tool's local service,
which the Brevix desktop shell starts and shows.")
  set(CPACK_DEBIAN_BACKEND_PACKAGE_CONFLICTS brevix-demo-backend)
  # Packages of the shell up to this version held the backend themselves.
  set(CPACK_DEBIAN_BACKEND_PACKAGE_REPLACES "brevix-demo-backend, brevix (<= ${PROJECT_VERSION})")
endif()
set(CPACK_DEBIAN_BACKEND_PACKAGE_ENHANCES brevix)
if(NOT (BREVIX_BACKEND_PATH OR BREVIX_INSTALL_DEMO_BACKEND))
  # The shell alone is one package, which CPack makes from the package-wide settings.
  set(CPACK_DEB_COMPONENT_INSTALL OFF)
  set(CPACK_DEBIAN_PACKAGE_DESCRIPTION "${CPACK_DEBIAN_SHELL_DESCRIPTION}")
  set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "${CPACK_DEBIAN_SHELL_PACKAGE_RECOMMENDS}")
  set(CPACK_DEBIAN_PACKAGE_DEPENDS "${CPACK_DEBIAN_SHELL_PACKAGE_DEPENDS}")
endif()
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION misc)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# What ships is stripped; the debugging symbols of every program in them (the backend named by
# BREVIX_BACKEND_PATH too) go to PACKAGE-dbgsym_VERSION_amd64.ddeb beside each package.
set(CPACK_STRIP_FILES OFF)
set(CPACK_DEBIAN_DEBUGINFO_PACKAGE ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
include(CPack)
