# The installed program is one folder: the executables, the icon, the menu entry and the script that adds it to
# the user's menu. Return files and downloaded installers are written beside the program, so the folder must be
# one its user can write: cmake --install build --prefix ~/programas/tessera.
install(FILES app/imagens/tessera.svg app/tessera.desktop app/LEIA-ME.txt DESTINATION .)
install(PROGRAMS empacotamento/instalar-atalho.sh DESTINATION .)
# The mark by which an installer recognises this folder as a program folder of ours (empacotamento/comum.sh).
install(FILES empacotamento/marca-compilacao.txt DESTINATION . RENAME .tessera-compilacao)

# What only the installer's package carries beside that folder (empacotamento/publicar-versao.sh installs this
# component too; a build's install leaves it out): the installer and the scripts it leaves in the program folder,
# with the functions they share; Qt's plugins that the programs load (the displays: X11, Wayland, none; the
# picture formats, the SVG icons, the TLS backend, typing of accented letters, the OpenGL integrations of the X11
# display) and its Portuguese texts; and qt.conf, which points Qt at them. The libraries the programs and plugins
# need travel too; publicar-versao.sh finds those from the files themselves.
install(PROGRAMS empacotamento/remover.sh empacotamento/restaurar-versao-anterior.sh DESTINATION .
        COMPONENT pacote EXCLUDE_FROM_ALL)
install(FILES empacotamento/qt.conf DESTINATION . COMPONENT pacote EXCLUDE_FROM_ALL)
install(FILES empacotamento/comum.sh empacotamento/instalar.sh DESTINATION instalacao
        COMPONENT pacote EXCLUDE_FROM_ALL)
set(plugins_qt ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_PLUGINS})
foreach(plugin platforms/libqxcb.so platforms/libqwayland-egl.so platforms/libqwayland-generic.so
               platforms/libqoffscreen.so platforminputcontexts/libcomposeplatforminputcontextplugin.so)
    cmake_path(GET plugin PARENT_PATH pasta)
    install(FILES ${plugins_qt}/${plugin} DESTINATION plugins/${pasta} COMPONENT pacote EXCLUDE_FROM_ALL)
endforeach()
install(DIRECTORY ${plugins_qt}/imageformats ${plugins_qt}/iconengines ${plugins_qt}/tls
                  ${plugins_qt}/xcbglintegrations ${plugins_qt}/wayland-decoration-client
                  ${plugins_qt}/wayland-graphics-integration-client ${plugins_qt}/wayland-shell-integration
        DESTINATION plugins COMPONENT pacote EXCLUDE_FROM_ALL)
install(FILES ${QT6_INSTALL_PREFIX}/${QT6_INSTALL_TRANSLATIONS}/qtbase_pt_BR.qm DESTINATION translations
        COMPONENT pacote EXCLUDE_FROM_ALL)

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

# Every shipped program (those given to tessera_entregar), which the release builds before it installs them.
get_property(entregues GLOBAL PROPERTY TESSERA_ENTREGUES)
add_custom_target(tessera-entregues)
add_dependencies(tessera-entregues ${entregues})

# What ./tools/iniciar.sh builds: the shipped programs and the reference servers and sample generator of the
# local homologation environment.
if(NOT WIN32)
    add_custom_target(tessera-homologacao)
    add_dependencies(tessera-homologacao tessera-entregues tessera-central tessera-gerar-exemplos)
endif()
