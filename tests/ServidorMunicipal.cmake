# --- Tests against the reference municipal server -------------------------------------------------------
# Each build tree gets a loopback network of its own, 127.a.b.0/24 with a and b taken from the build folder's
# path, so that its test servers meet neither a distribution cluster on 127.0.0.1 nor another build tree's
# tests running at the same time. Municipality host names are mapped into it by nss_wrapper (LD_PRELOAD with
# NSS_WRAPPER_HOSTS): libpq resolves host names with getaddrinfo, which nss_wrapper answers from the file
# below and passes on to the system for every other name.
string(MD5 _tessera_hash "${PROJECT_BINARY_DIR}")
string(SUBSTRING "${_tessera_hash}" 0 2 _tessera_a)
string(SUBSTRING "${_tessera_hash}" 2 2 _tessera_b)
math(EXPR _tessera_a "0x${_tessera_a} % 254 + 1")
math(EXPR _tessera_b "0x${_tessera_b}")
set(TESSERA_TESTE_REDE "127.${_tessera_a}.${_tessera_b}")
# Host numbers: 10-19 login and reference server tests, 20-29 database layer tests, 30-39 authentication dialog tests,
# 40 the start script test, 41-43 the send tests, 44 the send session test, 45-47 the reliability tests, 48 the installer test, 49 the
# stops before the notes, 56 and 57 the delay proxies of the transmission and window send tests, 58 and 59 the window
# send test's silent listener and slow link for a login given up, 60 the report test. The login tests move one server
# between ports of host 11 and keep host 13 empty (a municipality without a server).
set(TESSERA_TESTE_HOSTS "${CMAKE_CURRENT_BINARY_DIR}/hosts-teste")
file(WRITE "${TESSERA_TESTE_HOSTS}"
    "${TESSERA_TESTE_REDE}.11 acrelandia-ac.municipios.teste\n"
    "${TESSERA_TESTE_REDE}.11 xapuri-ac.municipios.teste\n"
    "${TESSERA_TESTE_REDE}.13 brasilia-df.municipios.teste\n"
    "${TESSERA_TESTE_REDE}.11 homologacao.teste\n"
    "${TESSERA_TESTE_REDE}.41 homologacao-envio.teste\n"
    "${TESSERA_TESTE_REDE}.42 homologacao-janela.teste\n")
# TLS of the test servers: a throwaway authority and certificates made once per build tree, at configure time
# (tests start many servers). "ac" issues "servidor", for every name above and every address of the network;
# "outro-nome" comes from the same authority but names another host; "estranho" names the right hosts but
# comes from the authority "estranha", which the client does not trust. Remade when the names change.
set(TESSERA_TESTE_TLS "${CMAKE_CURRENT_BINARY_DIR}/tls-municipal")
file(STRINGS "${TESSERA_TESTE_HOSTS}" _tessera_linhas)
set(_tessera_nomes "")
foreach(_linha IN LISTS _tessera_linhas)
    string(REGEX REPLACE "^[^ ]+ " "" _nome "${_linha}")
    list(APPEND _tessera_nomes "${_nome}")
endforeach()
list(REMOVE_DUPLICATES _tessera_nomes)
foreach(_n RANGE 1 254)
    list(APPEND _tessera_nomes "${TESSERA_TESTE_REDE}.${_n}")
endforeach()
string(JOIN " " _tessera_marca ${_tessera_nomes})
set(_tessera_scripts_ac "${PROJECT_SOURCE_DIR}/homologacao/central")
if(EXISTS "${TESSERA_TESTE_TLS}/nomes")
    file(READ "${TESSERA_TESTE_TLS}/nomes" _tessera_marca_antiga)
else()
    set(_tessera_marca_antiga "")
endif()
if(NOT _tessera_marca STREQUAL _tessera_marca_antiga OR NOT EXISTS "${TESSERA_TESTE_TLS}/estranho/servidor.pem")
    file(REMOVE_RECURSE "${TESSERA_TESTE_TLS}")
    foreach(_passo IN ITEMS
            "criar-ac.sh;ac"
            "criar-ac.sh;estranha;AC Estranha"
            "criar-certificado-servidor.sh;ac;servidor;${_tessera_nomes}"
            "criar-certificado-servidor.sh;ac;outro-nome;outro-servidor.teste"
            "criar-certificado-servidor.sh;estranha;estranho;${_tessera_nomes}")
        list(POP_FRONT _passo _script)
        set(_args "")
        foreach(_a IN LISTS _passo)
            if(_a MATCHES "^(ac|estranha|servidor|outro-nome|estranho)$")
                list(APPEND _args "${TESSERA_TESTE_TLS}/${_a}")
            else()
                list(APPEND _args "${_a}")
            endif()
        endforeach()
        execute_process(COMMAND bash "${_tessera_scripts_ac}/${_script}" ${_args}
            RESULT_VARIABLE _r OUTPUT_QUIET ERROR_VARIABLE _erro)
        if(NOT _r EQUAL 0)
            message(FATAL_ERROR "TLS certificates of the test servers: ${_script} failed: ${_erro}")
        endif()
    endforeach()
    file(WRITE "${TESSERA_TESTE_TLS}/nomes" "${_tessera_marca}")
endif()

find_library(TESSERA_NSS_WRAPPER nss_wrapper)
if(NOT TESSERA_NSS_WRAPPER)
    message(WARNING "libnss_wrapper not found (Debian package libnss-wrapper): run tools/instalar-dependencias.sh")
    set(TESSERA_NSS_WRAPPER libnss_wrapper.so)
endif()
set(TESSERA_AMBIENTE_MUNICIPAL
    "TESSERA_TESTE_REDE=${TESSERA_TESTE_REDE}"
    "LD_PRELOAD=${TESSERA_NSS_WRAPPER}"
    "NSS_WRAPPER_HOSTS=${TESSERA_TESTE_HOSTS}"
    "TESSERA_TESTE_TLS=${TESSERA_TESTE_TLS}"
    "ASAN_OPTIONS=verify_asan_link_order=0")

# The throwaway server fixture (tests/apoio/ServidorMunicipalTeste.h).
add_library(tessera_teste_servidor STATIC apoio/ServidorMunicipalTeste.h apoio/ServidorMunicipalTeste.cpp)
target_link_libraries(tessera_teste_servidor PUBLIC tessera_core)
tessera_alvo(tessera_teste_servidor)

tessera_add_test(tst_bancodados SOURCES tst_bancodados.cpp LIBS tessera_teste_servidor Qt6::Network
    ENV ${TESSERA_AMBIENTE_MUNICIPAL} TIMEOUT 300)
add_dependencies(tst_bancodados tessera-proxy-atraso)

tessera_add_test(tst_tessera_login SOURCES tst_tessera_login.cpp LIBS tessera_teste_servidor
    ENV ${TESSERA_AMBIENTE_MUNICIPAL} TIMEOUT 300)
tessera_add_test(tst_autenticacao SOURCES tst_autenticacao.cpp LIBS tessera_gui tessera_teste_servidor
    ENV ${TESSERA_AMBIENTE_MUNICIPAL} TIMEOUT 300)
tessera_add_test(tst_servidor_municipal SOURCES tst_servidor_municipal.cpp LIBS tessera_teste_servidor
    ENV ${TESSERA_AMBIENTE_MUNICIPAL} TIMEOUT 300)
