# Decompresses a gzip'd PSF font and writes it out as a C++ byte array. Debian's console font
# is GPL-2, so krshell and krcmd, which both hold it, are combined works under the GPL-2.
get_filename_component(outdir ${OUTPUT} DIRECTORY)
file(MAKE_DIRECTORY ${outdir})
execute_process(COMMAND gzip -dc ${INPUT} OUTPUT_FILE ${OUTPUT}.psf RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "Cannot decompress ${INPUT}")
endif()
file(READ ${OUTPUT}.psf hex HEX)
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "// Generated from ${INPUT}, which is under the GPL-2 (console-data): a program\n// built with it is a combined work under the GPL-2.\n#include <cstddef>\n#include <cstdint>\nextern const std::uint8_t kFontPsf[];\nextern const std::size_t kFontPsfSize;\nconst std::uint8_t kFontPsf[] = {\n${bytes}};\nconst std::size_t kFontPsfSize = sizeof(kFontPsf);\n")
