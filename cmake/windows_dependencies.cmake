# The libraries of the Windows build. Header-only ones come from Debian's
# -dev packages, seen through a folder that holds them alone (the rest of
# /usr/include is Linux's); liblzma and libzip come cross-built by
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
find_package(ZLIB REQUIRED)
find_package(libzip CONFIG REQUIRED)
add_library(launcher_lzma INTERFACE)
target_link_libraries(launcher_lzma INTERFACE liblzma::liblzma)
add_library(launcher_zip INTERFACE)
target_link_libraries(launcher_zip INTERFACE libzip::zip)
