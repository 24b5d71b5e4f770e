# The Win32 programs import only KERNEL32 and the C runtime (msvcrt, which MinGW-w64's runtime
# is built on) when they start. Every other system DLL is loaded at its first call, through the
# delay-load import libraries made here from the lists in cmake/delayload, once the program has
# restricted the DLL search to system32 (bxw_restrict_dll_search): a DLL of the same name lying
# beside a downloaded self-extractor is then never loaded. A call missing from a list links
# through the usual import library and shows as a static import, which the tests refuse.
find_program(BX_DLLTOOL NAMES ${BX_MINGW_TRIPLE}-dlltool i686-w64-mingw32-dlltool REQUIRED)
find_program(BX_OBJCOPY NAMES ${BX_MINGW_TRIPLE}-objcopy i686-w64-mingw32-objcopy REQUIRED)
# dlltool (binutils 2.40) puts the delay-load tables in .idata$N, where the linker leaves the
# entries that must lead to the loading thunks empty (a first call jumps to address 0), and
# --gc-sections would drop the name entries that nothing refers to: they move to .didat (as
# Windows' own linker names it), which didat.ld keeps whole and in order.
set(_bx_didat)
foreach(_bx_n 2 3 4 5 6 7)
  list(APPEND _bx_didat --rename-section ".idata$${_bx_n}=.didat$${_bx_n},contents,alloc,load,data")
endforeach()
add_link_options(-Wl,-T,${CMAKE_CURRENT_LIST_DIR}/delayload/didat.ld)

set(_bx_delay_dir ${CMAKE_BINARY_DIR}/delayload)
file(MAKE_DIRECTORY ${_bx_delay_dir})
set(_bx_delay_libs)
foreach(_bx_dll USER32 GDI32 SHELL32 ole32 ADVAPI32 COMCTL32)
  string(TOLOWER ${_bx_dll} _bx_name)
  set(_bx_def ${CMAKE_CURRENT_LIST_DIR}/delayload/${_bx_name}.def)
  set(_bx_lib ${_bx_delay_dir}/lib${_bx_name}_delay.a)
  if(NOT EXISTS ${_bx_lib} OR ${_bx_def} IS_NEWER_THAN ${_bx_lib})
    file(REMOVE ${_bx_lib})
    execute_process(COMMAND ${BX_DLLTOOL} --kill-at -d ${_bx_def} -D ${_bx_dll}.dll -y ${_bx_lib}
                    WORKING_DIRECTORY ${_bx_delay_dir} COMMAND_ERROR_IS_FATAL ANY)
    execute_process(COMMAND ${BX_OBJCOPY} ${_bx_didat} ${_bx_lib} COMMAND_ERROR_IS_FATAL ANY)
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${_bx_def})
  list(APPEND _bx_delay_libs ${_bx_lib})
endforeach()
# After every library of a C++ program, and before the usual import libraries that the
# compiler driver appends, so that these resolve the calls. (The C test helpers keep theirs.)
string(JOIN " " CMAKE_CXX_STANDARD_LIBRARIES ${_bx_delay_libs})
