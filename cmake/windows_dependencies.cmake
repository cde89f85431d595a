# What the Windows build needs besides the cross compiler: the WebView2 SDK and Debian's
# brotli sources, fetched once into the build folder by scripts/fetch-windows-deps.sh, and the
# asset compressor built for the host.
enable_language(C)
enable_language(RC)

set(BREVIX_WINDOWS_DEPS_DIR ${CMAKE_BINARY_DIR}/deps CACHE PATH
    "Where the WebView2 SDK and the brotli sources are fetched to")
execute_process(
  COMMAND bash ${PROJECT_SOURCE_DIR}/scripts/fetch-windows-deps.sh ${BREVIX_WINDOWS_DEPS_DIR}
  RESULT_VARIABLE fetch_result)
if(NOT fetch_result EQUAL 0)
  message(FATAL_ERROR "fetching the Windows build's dependencies failed")
endif()

# The Brotli decoder, compiled from the source package as a static library.
set(brotli_dir ${BREVIX_WINDOWS_DEPS_DIR}/brotli/c)
file(GLOB brotli_decoder_sources ${brotli_dir}/common/*.c ${brotli_dir}/dec/*.c)
add_library(brevix_brotli_decoder STATIC ${brotli_decoder_sources})
target_include_directories(brevix_brotli_decoder SYSTEM PUBLIC ${brotli_dir}/include)
# Third-party C: built as its authors build it, without our warning set.
target_compile_options(brevix_brotli_decoder PRIVATE -w)
set_target_properties(brevix_brotli_decoder PROPERTIES C_STANDARD 99)

# The WebView2 SDK's header, made usable with mingw g++: the header includes "EventToken.h"
# where mingw has eventtoken.h, and __uuidof needs a __CRT_UUID_DECL for each interface,
# generated here from the interface identifiers the header itself declares.
set(webview2_dir ${BREVIX_WINDOWS_DEPS_DIR}/webview2)
set(webview2_generated ${CMAKE_BINARY_DIR}/webview2-mingw)
file(CONFIGURE OUTPUT ${webview2_generated}/EventToken.h
     CONTENT "#pragma once\n#include <eventtoken.h>\n")
file(READ ${webview2_dir}/include/WebView2.h webview2_header)
string(REGEX MATCHALL "MIDL_INTERFACE\\(\"[0-9a-fA-F-]+\"\\)[ \t\r\n]+[A-Za-z0-9_]+"
       webview2_interfaces "${webview2_header}")
set(uuid_declarations "#pragma once\n// Generated from WebView2.h by the build.\n")
foreach(declaration IN LISTS webview2_interfaces)
  string(REGEX REPLACE "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)[ \t\r\n]+([A-Za-z0-9_]+)" "\\1;\\2"
         parts "${declaration}")
  list(GET parts 0 guid)
  list(GET parts 1 interface)
  string(SUBSTRING "${guid}" 0 8 data1)
  string(SUBSTRING "${guid}" 9 4 data2)
  string(SUBSTRING "${guid}" 14 4 data3)
  string(REPLACE "-" "" tail "${guid}")
  set(bytes "")
  foreach(offset RANGE 16 30 2)
    string(SUBSTRING "${tail}" ${offset} 2 byte)
    string(APPEND bytes ", 0x${byte}")
  endforeach()
  string(APPEND uuid_declarations
         "__CRT_UUID_DECL(${interface}, 0x${data1}, 0x${data2}, 0x${data3}${bytes})\n")
endforeach()
file(WRITE ${webview2_generated}/webview2_uuids.hpp.new "${uuid_declarations}")
file(COPY_FILE ${webview2_generated}/webview2_uuids.hpp.new ${webview2_generated}/webview2_uuids.hpp
     ONLY_IF_DIFFERENT)
list(LENGTH webview2_interfaces webview2_interface_count)
if(webview2_interface_count LESS 100)
  message(FATAL_ERROR "WebView2.h declares only ${webview2_interface_count} interfaces")
endif()
add_library(brevix_webview2_sdk INTERFACE)
target_include_directories(brevix_webview2_sdk SYSTEM INTERFACE
  ${webview2_generated} ${webview2_dir}/include)
set(BREVIX_WEBVIEW2_LOADER_DLL ${webview2_dir}/x64/WebView2Loader.dll)

# The asset compressor runs during the build, so it is built for the host.
include(ExternalProject)
set(host_tools_dir ${CMAKE_BINARY_DIR}/host-tools)
set(host_embed_assets ${host_tools_dir}/embed-assets/embed-assets)
ExternalProject_Add(host_tools
  SOURCE_DIR ${PROJECT_SOURCE_DIR}/cmake/host-tools
  BINARY_DIR ${host_tools_dir}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release
  BUILD_COMMAND ${CMAKE_COMMAND} --build ${host_tools_dir}
  BUILD_BYPRODUCTS ${host_embed_assets}
  INSTALL_COMMAND ""
  BUILD_ALWAYS ON)
add_executable(embed-assets IMPORTED)
set_target_properties(embed-assets PROPERTIES IMPORTED_LOCATION ${host_embed_assets})
add_dependencies(embed-assets host_tools)
