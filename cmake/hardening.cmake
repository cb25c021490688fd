# Debian's hardening flags: position-independent executables, the strong stack protector,
# full RELRO with immediate binding, and fortified libc calls in the optimised builds (the
# fortification needs optimisation). The sanitizer and fuzz builds bring their own
# instrumentation instead. Fortification marks read(), write(), chdir() and the like as
# results that must be used, which GCC enforces even through a (void) cast; a deliberately
# ignored result is marked (void) here and clang-tidy (cert-err33-c) checks the rest, so that
# warning stays off.
if(KRSHELL_HARDENING AND NOT KRSHELL_SANITIZE AND NOT KRSHELL_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options(-fstack-protector-strong $<${optimised}:-U_FORTIFY_SOURCE>
                      $<${optimised}:-D_FORTIFY_SOURCE=2> $<${optimised}:-Wno-unused-result>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
set(KRSHELL_HARDENED ${KRSHELL_HARDENING})
if(KRSHELL_SANITIZE OR KRSHELL_FUZZ OR NOT CMAKE_BUILD_TYPE MATCHES "^(Release|RelWithDebInfo|MinSizeRel)$")
  set(KRSHELL_HARDENED OFF)
endif()
