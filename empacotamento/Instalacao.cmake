# The installed program is one folder: the executables, the icon, the menu entry and the script that adds it to
# the user's menu. Return files and downloaded installers are written beside the program, so the folder must be
# one its user can write: cmake --install build --prefix ~/programas/tessera.
install(FILES app/imagens/tessera.svg app/tessera.desktop app/LEIA-ME.txt DESTINATION .)
install(PROGRAMS empacotamento/instalar-atalho.sh DESTINATION .)

# Portable archive of that folder: cpack --config build/CPackConfig.cmake (in build/: cpack -G TGZ).
set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME tessera)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "Transmissão de lotes de NFS-e")
set(CPACK_PACKAGE_FILE_NAME "tessera-${PROJECT_VERSION}-linux-${CMAKE_SYSTEM_PROCESSOR}")
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
set(CPACK_SOURCE_GENERATOR "")
include(CPack)

# What ./tools/iniciar.sh builds: every installed program (keep this list in step with the install rules) and the
# reference servers and sample generator of the local homologation environment.
add_custom_target(tessera-homologacao)
add_dependencies(tessera-homologacao tessera tessera-validar tessera-atualizar tessera-central
                 tessera-gerar-exemplos)
if(TARGET tessera-enviar)
    add_dependencies(tessera-homologacao tessera-enviar)
endif()
