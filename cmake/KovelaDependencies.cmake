# The codec libraries, all from Debian's packages (scripts/setup.sh).
find_package(PkgConfig REQUIRED)
find_package(Threads REQUIRED)

pkg_check_modules(KP_JPEG REQUIRED IMPORTED_TARGET libjpeg)
pkg_check_modules(KP_TIFF REQUIRED IMPORTED_TARGET libtiff-4)
pkg_check_modules(KP_PNG REQUIRED IMPORTED_TARGET libpng16)
pkg_check_modules(KP_ZLIB REQUIRED IMPORTED_TARGET zlib)
pkg_check_modules(KP_GIF REQUIRED IMPORTED_TARGET libgif)
pkg_check_modules(KP_JBIG2DEC REQUIRED IMPORTED_TARGET jbig2dec)
pkg_check_modules(KP_LEPT REQUIRED IMPORTED_TARGET lept)

add_library(kovela_codecs INTERFACE)
target_link_libraries(kovela_codecs INTERFACE
  PkgConfig::KP_JPEG PkgConfig::KP_TIFF PkgConfig::KP_PNG PkgConfig::KP_ZLIB
  PkgConfig::KP_GIF PkgConfig::KP_JBIG2DEC PkgConfig::KP_LEPT
  Threads::Threads ${CMAKE_DL_LIBS})
