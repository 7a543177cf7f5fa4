# What `cmake --install` puts where, and the Windows package, a flat zip.
# The Debian package is built from debian/ (dpkg-buildpackage), over this
# install.

# The Windows readmes are the manual pages as plain text, each after what is
# particular to Windows (packaging/README-Windows*.txt), so that they say
# all the pages say and cannot drift from them: README.txt in ASCII,
# README.pl.txt in UTF-8. Made in every build that has mandoc: the Windows
# one packs them, the Linux one tests them (tests/docs_test.cc).
find_program(PRZEKOD_MANDOC mandoc)
set(PRZEKOD_READMES_DIR "")
if(PRZEKOD_MANDOC)
  set(PRZEKOD_READMES_DIR ${CMAKE_BINARY_DIR}/readmes)
  set(readmes)
  foreach(readme
      "README.txt:przekod.1:ascii:README-Windows.txt"
      "README.pl.txt:share/man/pl/man1/przekod.1:utf8:README-Windows.pl.txt")
    string(REPLACE ":" ";" fields "${readme}")
    list(GET fields 0 name)
    list(GET fields 1 page)
    list(GET fields 2 encoding)
    list(GET fields 3 part)
    # The page as text beside it, for the tests.
    string(REPLACE "README" "manual" text "${name}")
    add_custom_command(
      OUTPUT ${PRZEKOD_READMES_DIR}/${name} ${PRZEKOD_READMES_DIR}/${text}
      COMMAND ${CMAKE_COMMAND} -DMANDOC=${PRZEKOD_MANDOC}
        -DPAGE=${PROJECT_SOURCE_DIR}/${page} -DENCODING=${encoding}
        -DPART=${PROJECT_SOURCE_DIR}/packaging/${part}
        -DVERSION=${PROJECT_VERSION} -DTEXT=${PRZEKOD_READMES_DIR}/${text}
        -DREADME=${PRZEKOD_READMES_DIR}/${name}
        -P ${PROJECT_SOURCE_DIR}/cmake/windows_readme.cmake
      DEPENDS ${PROJECT_SOURCE_DIR}/${page}
        ${PROJECT_SOURCE_DIR}/packaging/${part}
        ${PROJECT_SOURCE_DIR}/cmake/windows_readme.cmake
      VERBATIM)
    list(APPEND readmes ${PRZEKOD_READMES_DIR}/${name})
  endforeach()
  # Built by default only where they are packed.
  if(WIN32)
    add_custom_target(przekod_readmes ALL DEPENDS ${readmes})
  else()
    add_custom_target(przekod_readmes DEPENDS ${readmes})
  endif()
endif()

if(WIN32)
  # The Windows package is a flat folder: the program, the readmes and the
  # licence, with the CR LF line ends Notepad expects.
  if(PRZEKOD_MANDOC)
    install(FILES ${PRZEKOD_READMES_DIR}/README.txt
      ${PRZEKOD_READMES_DIR}/README.pl.txt DESTINATION .)
  else()
    install(CODE "message(FATAL_ERROR \"The Windows package needs mandoc, \"
      \"which makes its readmes of the manual pages (Debian/Ubuntu: apt \"
      \"install mandoc); configure again once it is installed.\")")
  endif()
  file(READ ${PROJECT_SOURCE_DIR}/LICENSE licence)
  string(REPLACE "\r\n" "\n" licence "${licence}")
  string(REPLACE "\n" "\r\n" licence "${licence}")
  file(WRITE ${CMAKE_BINARY_DIR}/zip/LICENSE.txt "${licence}")
  install(FILES ${CMAKE_BINARY_DIR}/zip/LICENSE.txt DESTINATION .)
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
