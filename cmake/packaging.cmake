# Install rules and CPack settings: a Debian package on Linux, a zip on Windows.
# The version is the project's, the one --version prints.
set(CPACK_PACKAGE_NAME kessnar-cli)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_VENDOR KESSNAR)
set(CPACK_PACKAGE_CONTACT "KESSNAR <${KESSNAR_DONATE_EMAIL}>" CACHE STRING
    "Maintainer of the packages")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "moniteur RAM, VRAM, CPU et températures d'une station GPU")
set(CPACK_PACKAGE_DESCRIPTION
    "kessnar-cli mesure la RAM, la VRAM de chaque GPU NVIDIA, la charge CPU,
le swap et les températures, et classe chaque mesure OK, WARNING ou
CRITICAL. Il répond à une requête en texte, JSON ou format Prometheus,
propose les processus à terminer et tourne en service (unité systemd
utilisateur fournie).")
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)
set(packaging ${CMAKE_SOURCE_DIR}/packaging)

if(WIN32)
  set(CPACK_GENERATOR ZIP)
  set(CPACK_PACKAGE_FILE_NAME kessnar-cli-${PROJECT_VERSION}-win64)
  install(TARGETS kessnar-cli RUNTIME DESTINATION .)
  configure_file(${packaging}/LISEZMOI.txt ${CMAKE_BINARY_DIR}/LISEZMOI.txt @ONLY
                 NEWLINE_STYLE CRLF)
  install(FILES ${CMAKE_BINARY_DIR}/LISEZMOI.txt DESTINATION .)
  include(CPack)
  return()
endif()

set(CPACK_GENERATOR DEB)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION utils)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS nvidia-smi)

# Pages and changelog are gzip'ed without name nor time, as Debian wants them.
set(packageFiles ${CMAKE_BINARY_DIR}/packaging)
string(TIMESTAMP KESSNAR_PACKAGE_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
string(TIMESTAMP KESSNAR_PACKAGE_DAY "%Y-%m-%d" UTC)
configure_file(${packaging}/kessnar-cli.1.in ${packageFiles}/kessnar-cli.1 @ONLY)
configure_file(${packaging}/changelog.in ${packageFiles}/changelog @ONLY)
configure_file(${packaging}/copyright ${packageFiles}/copyright @ONLY)
foreach(name kessnar-cli.1 changelog)
  add_custom_command(OUTPUT ${packageFiles}/${name}.gz
    COMMAND gzip -9nfk ${packageFiles}/${name}
    DEPENDS ${packageFiles}/${name})
  list(APPEND gzipped ${packageFiles}/${name}.gz)
endforeach()
add_custom_target(kessnar_package_files ALL DEPENDS ${gzipped})

install(TARGETS kessnar-cli RUNTIME DESTINATION bin)
install(FILES ${packageFiles}/kessnar-cli.1.gz DESTINATION share/man/man1)
install(FILES ${packaging}/kessnar-cli.bash DESTINATION share/bash-completion/completions
        RENAME kessnar-cli)
install(FILES ${packaging}/kessnar-cli.service DESTINATION lib/systemd/user)
install(FILES ${packageFiles}/copyright ${packageFiles}/changelog.gz
        DESTINATION share/doc/kessnar-cli)
include(CPack)
