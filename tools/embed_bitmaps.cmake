# Turns the launcher's bitmap files into program data: writes OUT_DIR/launcher_bitmaps.h and .cpp
# with one byte array and its size per image. Run with cmake -P, given
#   -DDATA_DIR=<directory of the .bmp files> -DOUT_DIR=<output directory>
#   -DIMAGES=Name1=file1.bmp,Name2=file2.bmp,...
file(MAKE_DIRECTORY ${OUT_DIR})
set(header "// Generated from the launcher's bitmaps in data/; do not edit.\n#pragma once\n\n#include <cstdint>\n\n")
set(source "// Generated from the launcher's bitmaps in data/; do not edit.\n#include \"launcher_bitmaps.h\"\n\n")
string(REPLACE "," ";" IMAGES "${IMAGES}")
foreach(entry ${IMAGES})
  string(REPLACE "=" ";" pair ${entry})
  list(GET pair 0 name)
  list(GET pair 1 file)
  file(READ ${DATA_DIR}/${file} hex HEX)
  string(LENGTH "${hex}" hexLength)
  math(EXPR size "${hexLength} / 2")
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  string(REGEX REPLACE "((0x[0-9a-f][0-9a-f],){16})" "\\1\n  " bytes "${bytes}")
  string(APPEND header "extern const uint8_t k${name}Bmp[${size}];\n")
  string(APPEND source "const uint8_t k${name}Bmp[${size}] = {\n  ${bytes}\n};\n")
endforeach()
file(WRITE ${OUT_DIR}/launcher_bitmaps.h "${header}")
file(WRITE ${OUT_DIR}/launcher_bitmaps.cpp "${source}")
