# The libraries of the Windows build. Header-only ones come from Debian's
# -dev packages, seen through a folder that holds them alone (the rest of
# /usr/include is Linux's); liblzma, libzstd, libzip, libsodium and libdivsufsort come cross-built by
# scripts/build-windows-deps; HTTP, hashing and the rest are the system's.
set(debian_headers ${CMAKE_BINARY_DIR}/debian-headers)
file(MAKE_DIRECTORY ${debian_headers})
foreach(folder tl nlohmann toml++ fmt CLI)
  if(NOT EXISTS /usr/include/${folder})
    message(FATAL_ERROR "/usr/include/${folder} is missing: run scripts/install-deps")
  endif()
  file(CREATE_LINK /usr/include/${folder} ${debian_headers}/${folder} SYMBOLIC)
endforeach()

function(launcher_header_library name)
  add_library(${name} INTERFACE IMPORTED)
  target_include_directories(${name} SYSTEM INTERFACE ${debian_headers})
endfunction()
launcher_header_library(tl::expected)
launcher_header_library(nlohmann_json::nlohmann_json)
launcher_header_library(tomlplusplus::tomlplusplus)
launcher_header_library(CLI11::CLI11)
launcher_header_library(fmt::fmt)
target_compile_definitions(fmt::fmt INTERFACE FMT_HEADER_ONLY)

find_package(liblzma CONFIG REQUIRED)
# libzip's package names zlib without finding it: MinGW's zlib, from libz-mingw-w64-dev.
# Its static library: every .exe runs alone, with no zlib1.dll beside it.
set(ZLIB_USE_STATIC_LIBS ON)
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
add_library(launcher_lzma INTERFACE)
target_link_libraries(launcher_lzma INTERFACE liblzma::liblzma)
# zstd's CMake build installs no package file: its static library and header.
find_library(LAUNCHER_ZSTD_LIBRARY NAMES libzstd.a REQUIRED)
find_path(LAUNCHER_ZSTD_INCLUDE zstd.h REQUIRED)
add_library(launcher_zstd INTERFACE)
target_include_directories(launcher_zstd SYSTEM INTERFACE ${LAUNCHER_ZSTD_INCLUDE})
target_link_libraries(launcher_zstd INTERFACE ${LAUNCHER_ZSTD_LIBRARY})
add_library(launcher_zip INTERFACE)
target_link_libraries(launcher_zip INTERFACE libzip::zip)
# libdivsufsort (the publisher's bsdiff patches, which the Windows tests publish too): its static library and header.
find_library(LAUNCHER_DIVSUFSORT_LIBRARY NAMES libdivsufsort.a REQUIRED)
find_path(LAUNCHER_DIVSUFSORT_INCLUDE divsufsort.h REQUIRED)
add_library(launcher_divsufsort INTERFACE)
target_include_directories(launcher_divsufsort SYSTEM INTERFACE ${LAUNCHER_DIVSUFSORT_INCLUDE})
target_link_libraries(launcher_divsufsort INTERFACE ${LAUNCHER_DIVSUFSORT_LIBRARY})
# libsodium's static library (autotools: no CMake package); its random
# numbers come from advapi32's RtlGenRandom.
find_library(LAUNCHER_SODIUM_LIBRARY NAMES libsodium.a REQUIRED)
find_path(LAUNCHER_SODIUM_INCLUDE sodium.h REQUIRED)
add_library(launcher_sodium INTERFACE)
target_include_directories(launcher_sodium SYSTEM INTERFACE ${LAUNCHER_SODIUM_INCLUDE})
target_compile_definitions(launcher_sodium INTERFACE SODIUM_STATIC)
target_link_libraries(launcher_sodium INTERFACE ${LAUNCHER_SODIUM_LIBRARY} advapi32)

# WebView2: the headers of the Microsoft.Web.WebView2 package, fetched from
# NuGet by scripts/fetch-webview2-sdk. Its loader, WebView2Loader.dll, ships
# beside ZentarvikLauncher.exe and is loaded at run time: the package's
# static loader is an MSVC library that MinGW's linker can't take.
set(LAUNCHER_WEBVIEW2_SDK "${CMAKE_BINARY_DIR}/webview2-sdk/native" CACHE PATH
    "The native folder of the Microsoft.Web.WebView2 package (scripts/fetch-webview2-sdk)")
if(NOT EXISTS ${LAUNCHER_WEBVIEW2_SDK}/include/WebView2.h)
  message(FATAL_ERROR "${LAUNCHER_WEBVIEW2_SDK}/include/WebView2.h is missing: run scripts/fetch-webview2-sdk")
endif()
set(LAUNCHER_WEBVIEW2_LOADER ${LAUNCHER_WEBVIEW2_SDK}/x64/WebView2Loader.dll)
# WebView2.h includes "EventToken.h", which MinGW spells eventtoken.h.
set(webview2_compat ${CMAKE_BINARY_DIR}/webview2-compat)
file(WRITE ${webview2_compat}/EventToken.h "#include <eventtoken.h>\n")
add_library(launcher_webview2 INTERFACE)
target_include_directories(launcher_webview2 SYSTEM INTERFACE ${LAUNCHER_WEBVIEW2_SDK}/include ${webview2_compat})

# The program's icon (from packaging/icons), manifest and version, compiled
# by windres into the executable.
enable_language(RC)
find_package(Python3 REQUIRED COMPONENTS Interpreter)
function(launcher_windows_resources target)
  set(icon ${CMAKE_BINARY_DIR}/generated/zentarvik-launcher.ico)
  set(pngs)
  foreach(size 16 24 32 48 64 128 256)
    list(APPEND pngs ${CMAKE_SOURCE_DIR}/packaging/icons/${size}x${size}/zentarvik-launcher.png)
  endforeach()
  add_custom_command(OUTPUT ${icon}
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/packaging/windows/make_icon.py ${icon} ${pngs}
    DEPENDS ${pngs} ${CMAKE_SOURCE_DIR}/packaging/windows/make_icon.py
    COMMENT "Making the launcher's icon")
  set(manifest ${CMAKE_SOURCE_DIR}/packaging/windows/launcher.manifest)
  set(rc ${CMAKE_BINARY_DIR}/generated/launcher.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/launcher.rc.in ${rc} @ONLY)
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${icon};${manifest}")
  target_sources(${target} PRIVATE ${rc})
endfunction()

# A console program's application manifest alone (launcher-cli: no icon, no window).
function(launcher_windows_manifest target manifest)
  set(rc ${CMAKE_BINARY_DIR}/generated/${target}-manifest.rc)
  file(WRITE ${rc} "1 24 \"${manifest}\"\n")
  set_source_files_properties(${rc} PROPERTIES OBJECT_DEPENDS "${manifest}")
  target_sources(${target} PRIVATE ${rc})
endfunction()
