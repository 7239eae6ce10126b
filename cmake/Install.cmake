# What `make install PREFIX=…` lays out (`cmake --install <build> --prefix …`):
#   bin/                        pellum-app and pellum, what a user runs
#   libexec/pellum/             the helpers the programs run: sysrec, pellum-calsnap,
#                               pellum-micprobe, pellum-apple-speech-worker
#   lib/pellum/                 the shared libraries of whisper.cpp and ONNX Runtime
#   share/applications/         the launcher entry
#   share/icons/hicolor/        the program's icon
# Every program finds its helpers and its partner through the one lookup in
# core/base/src/programs.cpp, which knows this layout and the build tree's.

set(_programs pellum pellum-app)
set(_helpers sysrec pellum-calsnap pellum-micprobe pellum-apple-speech-worker)
set_target_properties(${_programs} PROPERTIES INSTALL_RPATH "$ORIGIN/../lib/pellum")
set_target_properties(${_helpers} PROPERTIES INSTALL_RPATH "$ORIGIN/../../lib/pellum")
install(TARGETS ${_programs} RUNTIME DESTINATION bin)
install(TARGETS ${_helpers} RUNTIME DESTINATION libexec/pellum)

# The .deps libraries with their version links, so the installed tree needs no checkout.
foreach(_dir whisper/lib onnxruntime/lib)
  install(DIRECTORY "${PELLUM_DEPS_DIR}/${_dir}/" DESTINATION lib/pellum
    FILES_MATCHING PATTERN "*.so*" PATTERN "cmake" EXCLUDE PATTERN "pkgconfig" EXCLUDE)
endforeach()

install(FILES "${CMAKE_SOURCE_DIR}/desktop/assets/art/app-icon.svg"
  DESTINATION share/icons/hicolor/scalable/apps RENAME pellum-app.svg)
# The launcher entry names the installed program, wherever --prefix put it; it takes the
# program's own links as the entry the program writes at its first start does.
install(CODE [[
  if(CMAKE_INSTALL_PREFIX MATCHES "[\"`$\\\\%\n]")
    message(FATAL_ERROR "The prefix ${CMAKE_INSTALL_PREFIX} has a character a launcher entry cannot hold (\" ` $ \\ % or a line break).")
  endif()
  set(_entry "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/share/applications/pellum-app.desktop")
  file(WRITE "${_entry}" "[Desktop Entry]\nType=Application\nName=Pellum\nExec=\"${CMAKE_INSTALL_PREFIX}/bin/pellum-app\" %u\nIcon=pellum-app\nTerminal=false\nCategories=Office;AudioVideo;\nMimeType=x-scheme-handler/pellum;\n")
  message(STATUS "Installing: ${_entry}")
]])
