# What `cmake --install` puts where, and the Windows package, a flat zip.
# The Debian package is built from debian/ (dpkg-buildpackage), over this
# install.

if(WIN32)
  # The Windows package is a flat folder: the program, a short readme in
  # English and one in Polish, and the licence, with the CR LF line ends
  # Notepad expects. The Polish one is UTF-8 with a byte order mark, which
  # is how Notepad (Windows 7 too) knows it is not the ANSI code page.
  string(ASCII 239 187 191 utf8_bom)
  foreach(text README-Windows.txt:README.txt README-Windows.pl.txt:README.pl.txt
      ../LICENSE:LICENSE.txt)
    string(REPLACE ":" ";" pair "${text}")
    list(GET pair 0 from)
    list(GET pair 1 to)
    file(READ ${PROJECT_SOURCE_DIR}/packaging/${from} content)
    string(REPLACE "\r\n" "\n" content "${content}")
    string(REPLACE "\n" "\r\n" content "${content}")
    if(to STREQUAL "README.pl.txt")
      set(content "${utf8_bom}${content}")
    endif()
    file(WRITE ${CMAKE_BINARY_DIR}/zip/${to} "${content}")
    install(FILES ${CMAKE_BINARY_DIR}/zip/${to} DESTINATION .)
  endforeach()
  install(TARGETS przekod RUNTIME DESTINATION .)
else()
  install(TARGETS przekod RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  # The compiler's version notes (.comment) serve nothing at run time, and
  # strip keeps them; taken out after the program is installed (and, in a
  # package, stripped).
  if(CMAKE_OBJCOPY)
    install(CODE "execute_process(COMMAND \"${CMAKE_OBJCOPY}\"
      --remove-section=.comment
      \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:przekod>\"
      COMMAND_ERROR_IS_FATAL ANY)")
  endif()
  # Manual pages go compressed, as Debian wants them; gzip -n keeps the
  # result the same from build to build.
  find_program(PRZEKOD_GZIP gzip REQUIRED)
  set(pages
    "przekod.1:${CMAKE_INSTALL_MANDIR}/man1"
    "share/man/pl/man1/przekod.1:${CMAKE_INSTALL_MANDIR}/pl/man1")
  set(page_outputs)
  foreach(page ${pages})
    string(REPLACE ":" ";" pair "${page}")
    list(GET pair 0 source)
    list(GET pair 1 destination)
    string(MAKE_C_IDENTIFIER "${source}" id)
    set(out ${CMAKE_BINARY_DIR}/man/${id}/przekod.1.gz)
    add_custom_command(OUTPUT ${out}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man/${id}
      COMMAND ${PRZEKOD_GZIP} -9n -c ${PROJECT_SOURCE_DIR}/${source} > ${out}
      DEPENDS ${PROJECT_SOURCE_DIR}/${source} VERBATIM)
    list(APPEND page_outputs ${out})
    install(FILES ${out} DESTINATION ${destination})
  endforeach()
  add_custom_target(przekod_docs ALL DEPENDS ${page_outputs})
endif()

if(WIN32)
  set(CPACK_PACKAGE_NAME przekod)
  set(CPACK_PACKAGE_VENDOR "przekod")
  set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "convert the Polish letters of text files between encodings")
  set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
  set(CPACK_STRIP_FILES ON)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_SYSTEM_NAME win32)
  set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY OFF)
  include(CPack)
endif()
