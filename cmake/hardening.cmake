# Debian's hardening flags for a build of the checkout: position-independent executables, the
# strong stack protector, full RELRO with immediate binding, and fortified libc calls in the
# optimised builds (the fortification needs optimisation). The package's build takes the
# same flags from dpkg-buildflags instead (debian/rules); the sanitizer and fuzz builds bring
# their own instrumentation.
if(KRSHELL_HARDENING AND NOT KRSHELL_SANITIZE AND NOT KRSHELL_FUZZ)
  include(CheckPIESupported)
  check_pie_supported()
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  set(optimised $<CONFIG:Release,RelWithDebInfo,MinSizeRel>)
  add_compile_options(-fstack-protector-strong $<${optimised}:-U_FORTIFY_SOURCE>
                      $<${optimised}:-D_FORTIFY_SOURCE=2>)
  add_link_options(-Wl,-z,relro,-z,now)
endif()
# Fortification, ours or dpkg-buildflags', marks read(), write(), chdir() and the like as
# results that must be used, which GCC enforces even through a (void) cast; a deliberately
# ignored result is marked (void) here and clang-tidy (cert-err33-c) checks the rest, so that
# warning stays off.
add_compile_options(-Wno-unused-result)
