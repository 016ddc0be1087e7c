find_package(Threads REQUIRED)

if(WIN32)
  include(${CMAKE_CURRENT_LIST_DIR}/windows-dependencies.cmake)
  return()
endif()

find_package(PkgConfig REQUIRED)
find_package(ZLIB REQUIRED)

pkg_check_modules(SQLITE3 REQUIRED IMPORTED_TARGET sqlite3)
pkg_check_modules(CPP_HTTPLIB REQUIRED IMPORTED_TARGET cpp-httplib)
pkg_check_modules(GTK3 IMPORTED_TARGET gtk+-3.0)
find_package(nlohmann_json 3 REQUIRED)
if(VELMORA_MIMALLOC)
  find_package(mimalloc 2 REQUIRED)
endif()

# Debian ships MuPDF as static archives whose pkg-config file names neither the right version
# nor the libraries they need, so the link line is spelled out here.
find_library(MUPDF_LIB mupdf REQUIRED)
find_library(MUPDF_THIRD_LIB mupdf-third REQUIRED)
add_library(mupdf INTERFACE)
target_link_libraries(mupdf INTERFACE
  ${MUPDF_LIB} ${MUPDF_THIRD_LIB} mujs gumbo openjp2 jbig2dec jpeg harfbuzz freetype z m)
