# Install layout: the tools in bin/, the deliverable stubs in share/brevix/stubs/, where
# bxpack looks for a stub given by name (<bxpack's folder>/../share/brevix/stubs), and
# bxpack.exe in share/brevix/windows/, where it finds them as ../stubs: share/brevix is what a
# Windows machine needs.
include(GNUInstallDirs)
set(BX_STUB_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/brevix/stubs)
set(BX_WINDOWS_INSTALL_DIR ${CMAKE_INSTALL_DATADIR}/brevix/windows)
if(BX_WIN32)
  install(TARGETS setupstub-full-en unzipstub-full-de setupstub-jpeg-de unzipstub-jpeg-de unzipstub-aes-en-ansi
          RUNTIME DESTINATION ${BX_STUB_INSTALL_DIR})
  if(TARGET bxpack)
    install(TARGETS bxpack RUNTIME DESTINATION ${BX_WINDOWS_INSTALL_DIR})
  endif()
else()
  install(TARGETS bxpack bxunzip RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(FILES ${CMAKE_SOURCE_DIR}/docs/man/bxpack.1 ${CMAKE_SOURCE_DIR}/docs/man/bxunzip.1
          DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  # The README's links go to docs/ and docs/images/: they keep working where they are installed.
  install(FILES ${CMAKE_SOURCE_DIR}/README.md DESTINATION ${CMAKE_INSTALL_DOCDIR})
  install(DIRECTORY ${CMAKE_SOURCE_DIR}/docs/ DESTINATION ${CMAKE_INSTALL_DOCDIR}/docs
          PATTERN "man" EXCLUDE)
  foreach(licence LICENSE LICENSE.md COPYING)
    if(EXISTS ${CMAKE_SOURCE_DIR}/${licence})
      install(FILES ${CMAKE_SOURCE_DIR}/${licence} DESTINATION ${CMAKE_INSTALL_DOCDIR})
    endif()
  endforeach()
  # The stubs come from the Win32 build; only the deliverables, not the tests' programs.
  if(BX_WIN32_BIN)
    install(DIRECTORY ${BX_WIN32_BIN}/ DESTINATION ${BX_STUB_INSTALL_DIR}
            FILES_MATCHING PATTERN "setupstub-*.exe" PATTERN "unzipstub-*.exe")
    install(FILES ${BX_WIN32_BIN}/bxpack.exe DESTINATION ${BX_WINDOWS_INSTALL_DIR} OPTIONAL)
  else()
    message(STATUS "BX_WIN32_BIN is not set: cmake --install leaves the stubs out")
  endif()
endif()
