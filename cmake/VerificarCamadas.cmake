# Proves that the build enforces the layers: compiles a one-line source that includes one header, with the
# exact command (include folders, defines, flags) of a file of the layer under test, taken from
# compile_commands.json, and checks that allowed includes compile and forbidden ones fail for want of the
# header (any other failure is a fault of the check itself).
#
# Then checks that the calls to the operating system stay in platform/: no file of the folders listed below
# includes a header of the system or names one of its paths (the system's headers are seen by every layer, so
# only the text of the files can tell).
#
#   cmake -DCOMANDOS=build/compile_commands.json -DRAIZ=<repository> -DPASTA=<scratch folder> -P VerificarCamadas.cmake

# A file of the layer, the include, and whether the layer may include it.
set(casos
    # the core: the database layer's own header yes; libpq, widgets and the windows no
    "batch/NFSeValidateClass.cpp|\"platform/banco/BancoDados.h\"|permitido"
    "batch/NFSeValidateClass.cpp|\"platform/Falha.h\"|permitido"
    "batch/NFSeValidateClass.cpp|<libpq-fe.h>|proibido"
    "batch/NFSeValidateClass.cpp|<QWidget>|proibido"
    "batch/NFSeValidateClass.cpp|<QNetworkAccessManager>|proibido"
    "batch/NFSeValidateClass.cpp|\"components/CBitBtn.h\"|proibido"
    "server/TesseraClass.cpp|\"app/Tessera.h\"|proibido"
    "server/AtualizacaoClass.cpp|\"platform/assinatura/AssinaturaInstalador.h\"|permitido"
    # the base sees no other layer
    "platform/Codificacao.cpp|\"platform/banco/BancoDados.h\"|proibido"
    "platform/Codificacao.cpp|\"server/Module.h\"|proibido"
    # each outside library is seen by its own layer only
    "platform/banco/BancoDados.cpp|<libpq-fe.h>|permitido"
    "platform/banco/BancoDados.cpp|<QNetworkAccessManager>|proibido"
    "platform/rest/Rest.cpp|<QNetworkAccessManager>|permitido"
    "platform/rest/Rest.cpp|<libpq-fe.h>|proibido"
    "platform/rest/Rest.cpp|\"platform/banco/BancoDados.h\"|proibido"
    # the report: the core and Qt Gui yes; widgets, the windows, libpq and Qt Network no
    "report/RelatorioPdf.cpp|\"server/RelatorioEnvio.h\"|permitido"
    "report/RelatorioPdf.cpp|<QPdfWriter>|permitido"
    "report/RelatorioPdf.cpp|<QWidget>|proibido"
    "report/RelatorioPdf.cpp|\"app/Tessera.h\"|proibido"
    "report/RelatorioPdf.cpp|<libpq-fe.h>|proibido"
    "report/RelatorioPdf.cpp|<QNetworkAccessManager>|proibido"
    "batch/NFSeValidateClass.cpp|\"report/RelatorioPdf.h\"|proibido"
    "batch/NFSeValidateClass.cpp|<QPdfWriter>|proibido"
    # the windows: widgets and the core yes; libpq, Qt Network and the signature check no
    "app/Tessera.cpp|<QWidget>|permitido"
    "app/Tessera.cpp|\"server/Module.h\"|permitido"
    "app/Tessera.cpp|<libpq-fe.h>|proibido"
    "app/Tessera.cpp|<QNetworkAccessManager>|proibido"
    "app/Tessera.cpp|\"platform/assinatura/AssinaturaInstalador.h\"|proibido"
)

file(READ ${COMANDOS} json)
string(JSON total LENGTH "${json}")
math(EXPR ultimo "${total} - 1")
file(MAKE_DIRECTORY ${PASTA})

set(falhas 0)
set(numero 0)
foreach(caso IN LISTS casos)
    string(REPLACE "|" ";" partes "${caso}")
    list(GET partes 0 arquivo)
    list(GET partes 1 cabecalho)
    list(GET partes 2 esperado)

    # The compile command of the layer's file.
    set(comando "")
    foreach(i RANGE ${ultimo})
        string(JSON entrada GET "${json}" ${i} file)
        if(entrada STREQUAL "${RAIZ}/${arquivo}")
            string(JSON comando GET "${json}" ${i} command)
            break()
        endif()
    endforeach()
    if(comando STREQUAL "")
        message(SEND_ERROR "${arquivo}: sem comando de compilação em ${COMANDOS}")
        math(EXPR falhas "${falhas} + 1")
        continue()
    endif()

    # The same command on the probe: no object, no dependency file, syntax only.
    separate_arguments(argumentos UNIX_COMMAND "${comando}")
    set(limpos "")
    set(pular FALSE)
    foreach(a IN LISTS argumentos)
        if(pular)
            set(pular FALSE)
        elseif(a MATCHES "^-(o|c|MT|MF)$")
            set(pular TRUE)
        elseif(NOT a STREQUAL "-MD" AND NOT a MATCHES "ccache$")
            list(APPEND limpos "${a}")
        endif()
    endforeach()
    math(EXPR numero "${numero} + 1")
    set(sonda ${PASTA}/sonda${numero}.cpp)
    file(WRITE ${sonda} "#include ${cabecalho}\n")
    execute_process(COMMAND ${limpos} -fsyntax-only ${sonda}
                    RESULT_VARIABLE resultado OUTPUT_VARIABLE saida ERROR_VARIABLE saida)

    string(REGEX REPLACE "^[<\"](.*)[>\"]$" "\\1" nome "${cabecalho}")
    string(FIND "${saida}" "${nome}" citado)
    if(esperado STREQUAL "permitido" AND NOT resultado EQUAL 0)
        message(SEND_ERROR "${arquivo} deveria poder incluir ${cabecalho}:\n${saida}")
        math(EXPR falhas "${falhas} + 1")
    elseif(esperado STREQUAL "proibido" AND resultado EQUAL 0)
        message(SEND_ERROR "${arquivo} incluiu ${cabecalho}, que a camada não pode ver")
        math(EXPR falhas "${falhas} + 1")
    elseif(esperado STREQUAL "proibido"
           AND (citado EQUAL -1 OR NOT saida MATCHES "No such file or directory|file not found"))
        message(SEND_ERROR "${arquivo} com ${cabecalho} falhou por outro motivo:\n${saida}")
        math(EXPR falhas "${falhas} + 1")
    else()
        message(STATUS "${arquivo}: ${cabecalho} ${esperado}")
    endif()
endforeach()

# ---- The calls to the operating system

# The folders whose files may not reach the system themselves, but only through the seams of platform/. tools/
# joins when tools/enviar.cpp no longer handles the terminal and the signals itself.
set(pastas_sem_sistema batch data server app messages components report)
# What those files may not include (regular expressions of the name between <> or ""): the system's headers, and the
# implementations of the seams for one system. Another system's headers join the list when its edition comes.
set(cabecalhos_do_sistema
    "unistd\\.h" "fcntl\\.h" "sys/[^>\"]*" "poll\\.h" "termios\\.h" "signal\\.h" "csignal"
    "platform/posix/[^>\"]*"
)
# The system's own paths that those files may not name, in code or in a comment (regular expressions of a whole
# path: "/proc" is not "/processos").
set(caminhos_do_sistema "/proc")

list(JOIN cabecalhos_do_sistema "|" alternativas)
set(regra_cabecalho "^[ \t]*#[ \t]*include[ \t]*[<\"](${alternativas})[>\"]")
set(regras_caminho "")
foreach(c IN LISTS caminhos_do_sistema)
    list(APPEND regras_caminho "(^|[^A-Za-z0-9_.])${c}([^A-Za-z0-9_]|$)")
endforeach()

# The lines of the source files under raiz/pasta (for each pasta) that reach the system, as "file: line" in saida.
function(procurar_sistema raiz pastas saida)
    set(achados "")
    foreach(pasta IN LISTS pastas)
        file(GLOB_RECURSE arquivos LIST_DIRECTORIES false "${raiz}/${pasta}/*")
        list(FILTER arquivos INCLUDE REGEX "\\.(h|hpp|c|cc|cpp|cxx|in)$")
        list(SORT arquivos)
        foreach(arquivo IN LISTS arquivos)
            file(RELATIVE_PATH nome "${raiz}" "${arquivo}")
            foreach(regra IN ITEMS "${regra_cabecalho}" ${regras_caminho})
                file(STRINGS "${arquivo}" linhas REGEX "${regra}")
                foreach(linha IN LISTS linhas)
                    list(APPEND achados "${nome}: ${linha}")
                endforeach()
            endforeach()
        endforeach()
    endforeach()
    set(${saida} "${achados}" PARENT_SCOPE)
endfunction()

# First on lines planted in a scratch folder, so that a rule that never matches cannot pass unnoticed.
set(sondas_sistema
    "#include <unistd.h>|acusa"
    "  #  include <sys/stat.h>|acusa"
    "#include <csignal>|acusa"
    "#include \"poll.h\"|acusa"
    "#include \"platform/posix/Posix.h\"|acusa"
    "const QDir tarefas(QStringLiteral(\"/proc/self/task\"))|acusa"
    "// the limit, read in /proc|acusa"
    "#include \"platform/Processo.h\"|passa"
    "#include \"platform/ArquivoSistema.h\"|passa"
    "#include <cstdio>|passa"
    "#include <QSysInfo>|passa"
    "const QString p = QStringLiteral(\"/processos/proc.txt\")|passa"
)
set(raiz_sondas ${PASTA}/sistema)
file(REMOVE_RECURSE ${raiz_sondas})
set(numero 0)
foreach(sonda IN LISTS sondas_sistema)
    string(FIND "${sonda}" "|" barra REVERSE)
    string(SUBSTRING "${sonda}" 0 ${barra} linha)
    math(EXPR barra "${barra} + 1")
    string(SUBSTRING "${sonda}" ${barra} -1 esperado)
    math(EXPR numero "${numero} + 1")
    file(WRITE ${raiz_sondas}/batch/sonda${numero}.cpp "#include \"batch/CamposNota.h\"\n${linha}\nint x = 0;\n")
    procurar_sistema(${raiz_sondas} batch achados)
    file(REMOVE ${raiz_sondas}/batch/sonda${numero}.cpp)
    list(LENGTH achados quantos)
    if(esperado STREQUAL "acusa" AND NOT quantos EQUAL 1)
        message(SEND_ERROR "a verificação das chamadas de sistema não acusou: ${linha}")
        math(EXPR falhas "${falhas} + 1")
    elseif(esperado STREQUAL "passa" AND NOT quantos EQUAL 0)
        message(SEND_ERROR "a verificação das chamadas de sistema acusou sem motivo: ${linha}")
        math(EXPR falhas "${falhas} + 1")
    endif()
endforeach()

# Then on the project.
procurar_sistema(${RAIZ} "${pastas_sem_sistema}" achados)
foreach(achado IN LISTS achados)
    message(SEND_ERROR "${achado}\n  chamadas ao sistema operacional ficam em platform/ (docs/contribuir.md)")
    math(EXPR falhas "${falhas} + 1")
endforeach()
if(NOT achados)
    list(JOIN pastas_sem_sistema ", " lista)
    message(STATUS "nenhuma chamada ao sistema operacional fora de platform/ em ${lista}")
endif()

if(falhas GREATER 0)
    message(FATAL_ERROR "${falhas} caso(s) de camadas errado(s)")
endif()
