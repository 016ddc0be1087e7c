# The libraries of the Windows build: cross-built by scripts/windows/build-libraries into
# VELMORA_WINDOWS_PREFIX, linked statically, under the target names that the Linux build's
# pkg-config and find_package calls give, so that the folders' own lists stay the same.
if(NOT VELMORA_WINDOWS_PREFIX OR NOT EXISTS ${VELMORA_WINDOWS_PREFIX}/manifest.txt)
  message(FATAL_ERROR "VELMORA_WINDOWS_PREFIX must name the libraries that "
                      "scripts/windows/build-libraries built (scripts/build-windows does it all)")
endif()
set(prefix ${VELMORA_WINDOWS_PREFIX})

# Every program stands alone: the C and C++ runtimes and the threads library go into it.
add_link_options(-static)

add_library(PkgConfig::SQLITE3 INTERFACE IMPORTED)
target_include_directories(PkgConfig::SQLITE3 INTERFACE ${prefix}/include)
target_link_libraries(PkgConfig::SQLITE3 INTERFACE ${prefix}/lib/libsqlite3.a)

# Split into a header and a library, as Debian's Linux package is; its defines must match the
# library's. Compression as on Linux, less Brotli, which is not built here.
add_library(PkgConfig::CPP_HTTPLIB INTERFACE IMPORTED)
target_include_directories(PkgConfig::CPP_HTTPLIB INTERFACE ${prefix}/include)
target_compile_definitions(PkgConfig::CPP_HTTPLIB INTERFACE CPPHTTPLIB_ZLIB_SUPPORT)
target_link_libraries(PkgConfig::CPP_HTTPLIB INTERFACE
  ${prefix}/lib/libcpp-httplib.a ${prefix}/lib/libz.a ws2_32)

add_library(ZLIB::ZLIB INTERFACE IMPORTED)
target_include_directories(ZLIB::ZLIB INTERFACE ${prefix}/include)
target_link_libraries(ZLIB::ZLIB INTERFACE ${prefix}/lib/libz.a)

add_library(nlohmann_json::nlohmann_json INTERFACE IMPORTED)
target_include_directories(nlohmann_json::nlohmann_json INTERFACE ${prefix}/include)

add_library(mupdf INTERFACE)
target_include_directories(mupdf INTERFACE ${prefix}/include)
foreach(lib mupdf mupdf-third gumbo openjp2 jbig2dec jpeg harfbuzz freetype z)
  target_link_libraries(mupdf INTERFACE ${prefix}/lib/lib${lib}.a)
endforeach()

# Static, replacing no C function: the program calls it (src/memory/process_memory.cpp).
add_library(mimalloc INTERFACE IMPORTED)
target_include_directories(mimalloc INTERFACE ${prefix}/include)
target_link_libraries(mimalloc INTERFACE ${prefix}/lib/libmimalloc.a psapi shell32 user32 advapi32
  bcrypt)
