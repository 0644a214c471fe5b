// tessera-teste-janela-trava: the window's start as the program makes it (TAplicacao::iniciar), with every dialog
// answered by the tests' script. Copied into a program folder whose lock cannot serve, it shows the refusal and
// ends; each message shown goes to the standard output as "tipo: texto", and the exit status is the start's.
// (With a lock that serves, the main window opens and stays open, as the program's does.)

#include "app/Aplicacao.h"
#include "messages/Roteiro.h"

#include <cstdio>

int main(int argc, char* argv[]) {
    TAplicacao app(argc, argv);
    Roteiro::ativar();
    const int codigo = TAplicacao::iniciar();
    for (const Roteiro::Registro& r : Roteiro::mensagensMostradas()) {
        const QByteArray linha = (r.tipo + QStringLiteral(": ") + r.texto + QLatin1Char('\n')).toUtf8();
        std::fwrite(linha.constData(), 1, static_cast<size_t>(linha.size()), stdout);
    }
    return codigo;
}
