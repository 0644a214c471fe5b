# What every target of the project gets: the language level, the warnings and the common defines. Warnings are
# errors on our own code where the project's own builds turn TESSERA_WERROR on (the test command, and so CI);
# a release built by someone else with a newer compiler, which warns about more, still builds. The fuzzing
# build's compiler warns differently, so there they stay warnings.
add_library(tessera_comum INTERFACE)
target_compile_features(tessera_comum INTERFACE cxx_std_20)
target_compile_options(tessera_comum INTERFACE -Wall -Wextra)
if(TESSERA_WERROR AND NOT TESSERA_FUZZ)
    target_compile_options(tessera_comum INTERFACE -Werror)
endif()
target_compile_definitions(tessera_comum INTERFACE QT_NO_CAST_TO_ASCII QT_NO_URL_CAST_FROM_STRING QT_NO_FOREACH
                                                   QT_NO_NARROWING_CONVERSIONS_IN_CONNECT)
# Two rules that catch slips: a text literal never becomes a QString unnoticed (each one says what it holds:
# QStringLiteral or u"..."_s, QLatin1String, QString::fromUtf8), and a cast names its kind (static_cast,
# reinterpret_cast, const_cast). Qt's headers are system includes, so they stay out of the warning.
target_compile_definitions(tessera_comum INTERFACE QT_NO_CAST_FROM_ASCII)
target_compile_options(tessera_comum INTERFACE -Wold-style-cast)

# tessera_alvo(ALVO)
# Every target of the project goes through here: it gets tessera_comum and a header folder of its own. The header
# folder (build/cabecalhos/ALVO) holds a link to each header listed in the target's sources, under the header's
# path in the repository ("platform/Falha.h"), so a file includes "folder/File.h" of its own target and of the
# targets it links PUBLIC, and nothing else: an include across layers that the build does not allow fails to
# compile. Libraries hand their folder to the targets that link them; programs keep it to themselves.
function(tessera_alvo alvo)
    set(pasta ${PROJECT_BINARY_DIR}/cabecalhos/${alvo})
    get_target_property(tipo ${alvo} TYPE)
    if(tipo STREQUAL "INTERFACE_LIBRARY")
        # Headers only: compiled as part of the targets that link it, which have tessera_comum themselves.
        target_include_directories(${alvo} INTERFACE ${pasta})
        set_property(GLOBAL APPEND PROPERTY TESSERA_ALVOS ${alvo})
        return()
    endif()
    target_link_libraries(${alvo} PRIVATE tessera_comum)
    if(tipo STREQUAL "EXECUTABLE")
        target_include_directories(${alvo} PRIVATE ${pasta})
    else()
        target_include_directories(${alvo} PUBLIC ${pasta})
    endif()
    set_property(GLOBAL APPEND PROPERTY TESSERA_ALVOS ${alvo})
endfunction()

# Fills the header folders of every target given to tessera_alvo; called once, after the whole tree is read
# (the sources of a target come from several folders). The folders are made anew on every configure, so a
# header that moved leaves no link behind.
function(tessera_gerar_cabecalhos)
    file(REMOVE_RECURSE ${PROJECT_BINARY_DIR}/cabecalhos)
    get_property(alvos GLOBAL PROPERTY TESSERA_ALVOS)
    foreach(alvo IN LISTS alvos)
        get_target_property(fontes ${alvo} SOURCES)
        get_target_property(base ${alvo} SOURCE_DIR)
        if(NOT fontes)
            continue()
        endif()
        foreach(fonte IN LISTS fontes)
            if(NOT fonte MATCHES "\\.h$")
                continue()
            endif()
            cmake_path(ABSOLUTE_PATH fonte BASE_DIRECTORY ${base} NORMALIZE)
            cmake_path(IS_PREFIX PROJECT_SOURCE_DIR ${fonte} NORMALIZE dentro)
            if(NOT dentro)
                continue()
            endif()
            cmake_path(RELATIVE_PATH fonte BASE_DIRECTORY ${PROJECT_SOURCE_DIR} OUTPUT_VARIABLE relativo)
            set(link ${PROJECT_BINARY_DIR}/cabecalhos/${alvo}/${relativo})
            cmake_path(GET link PARENT_PATH pai)
            file(MAKE_DIRECTORY ${pai})
            file(CREATE_LINK ${fonte} ${link} SYMBOLIC)
        endforeach()
    endforeach()
endfunction()

# The fuzzing build: clang's libFuzzer with AddressSanitizer and UndefinedBehaviorSanitizer over all the code.
if(TESSERA_FUZZ)
    if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
        message(FATAL_ERROR "TESSERA_FUZZ precisa do clang (por exemplo -DCMAKE_CXX_COMPILER=clang++-14)")
    endif()
    add_compile_options(-fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
                        -fno-omit-frame-pointer)
    add_link_options(-fsanitize=address,undefined)
endif()

if(TESSERA_SANITIZE)
    add_compile_options(-fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
    add_link_options(-fsanitize=address,undefined)
    # The runtimes' options for every test (tests/sanitizadores.env), and more time: the checks slow
    # everything down.
    file(STRINGS ${PROJECT_SOURCE_DIR}/tests/sanitizadores.env linhas REGEX "^[A-Z_]+=")
    set(TESSERA_AMBIENTE_SANITIZADORES "")
    foreach(linha IN LISTS linhas)
        string(REPLACE "@RAIZ@" "${PROJECT_SOURCE_DIR}" linha "${linha}")
        list(APPEND TESSERA_AMBIENTE_SANITIZADORES "${linha}")
    endforeach()
    set(TESSERA_FATOR_TEMPO 3)
else()
    set(TESSERA_AMBIENTE_SANITIZADORES "")
    set(TESSERA_FATOR_TEMPO 1)
endif()

# tessera_add_test(NAME SOURCES a.cpp b.cpp LIBS x y [GUI] [LABELS l] [TIMEOUT s])
# A QtTest executable run by CTest. GUI tests run offscreen.
function(tessera_add_test name)
    cmake_parse_arguments(T "GUI" "TIMEOUT" "SOURCES;LIBS;LABELS;ENV" ${ARGN})
    add_executable(${name} ${T_SOURCES})
    target_link_libraries(${name} PRIVATE Qt6::Test tessera_apoio_testes ${T_LIBS})
    tessera_alvo(${name})
    if(WIN32)
        # Built here, run under Wine by tests/windows/CMakeLists.txt.
        return()
    endif()
    add_test(NAME ${name} COMMAND ${name})
    set(env "QT_QPA_PLATFORM=offscreen;TESSERA_SOURCE_DIR=${PROJECT_SOURCE_DIR};TESSERA_BINARY_DIR=${PROJECT_BINARY_DIR}")
    list(APPEND env ${T_ENV} ${TESSERA_AMBIENTE_SANITIZADORES})
    set_tests_properties(${name} PROPERTIES ENVIRONMENT "${env}")
    if(NOT T_TIMEOUT)
        set(T_TIMEOUT 300)
    endif()
    math(EXPR T_TIMEOUT "${T_TIMEOUT} * ${TESSERA_FATOR_TEMPO}")
    set_tests_properties(${name} PROPERTIES TIMEOUT ${T_TIMEOUT})
    if(T_LABELS)
        set_tests_properties(${name} PROPERTIES LABELS "${T_LABELS}")
    endif()
endfunction()

# tessera_entregar(ALVO...)
# A program that ships: installed at the top of the program folder, and built by the target tessera-entregues,
# which the release (empacotamento/publicar-versao.sh) and the local homologation environment build.
function(tessera_entregar)
    install(TARGETS ${ARGN} RUNTIME DESTINATION .)
    set_property(GLOBAL APPEND PROPERTY TESSERA_ENTREGUES ${ARGN})
endfunction()
