// tessera-atualizar: keeps a machine without a display current. It asks the central service which version is
// current for a municipality and, when this client differs, downloads the installer, verifies it as the
// window does, writes it beside the program and starts it. The steps are the core's (TAtualizacao); this file
// only reads the arguments and writes the outcome.

#include "platform/Configuracao.h"
#include "platform/Processo.h"
#include "platform/PastaPrograma.h"
#include "platform/VersaoPrograma.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>

namespace {

// Turns the command line into one call of TAtualizacao::AtualizarSemJanela and its outcome into an
// exit code, an action word and a message. The run goes one way: main takes the program folder's
// lock, reads the arguments, checks the municipality and only then loads the settings, so a usage
// error ends before TDM exists. The outcome then picks the code and the word, which go out as one
// JSON object or as the bare message. Scripts depend on the exit codes, the JSON keys and the
// action words, so the help text below has to change along with them.
const char* const kAjuda =
    "Uso: tessera-atualizar --municipio CODIGO [--json] [--verificar]\n"
    "\n"
    "Pergunta ao serviço central qual é a versão atual do Tessera para o município e, quando\n"
    "for outra, baixa o instalador, confere a assinatura digital como a janela confere, grava-o\n"
    "ao lado do programa e o inicia, sem abrir janela. Um instalador que não confere nunca é\n"
    "iniciado nem fica gravado.\n"
    "\n"
    "Opções:\n"
    "  --municipio CODIGO  código do município dos lotes enviados\n"
    "  --verificar         só pergunta a versão: não baixa nem inicia nada\n"
    "  --json              escreve o resultado como um único objeto JSON:\n"
    "                      {\"ok\": bool, \"versao_atual\": string, \"versao_servico\": string|null,\n"
    "                       \"acao\": \"nenhuma\"|\"iniciada\"|\"recusada\"|\"disponivel\",\n"
    "                       \"instalador\": caminho|null, \"mensagem\": string}\n"
    "  --versao            mostra a versão do programa\n"
    "  -h, --ajuda         mostra esta ajuda\n"
    "\n"
    "Situação de saída: 0 versão atual, ou atualização iniciada; 2 uso incorreto, configuração\n"
    "faltando ou pasta do programa sem permissão de escrita; 3 o serviço central não pôde ser\n"
    "consultado ou respondeu algo inutilizável; 4 instalador recusado (nada foi iniciado);\n"
    "8 a trava da pasta do programa (.tessera.trava) não pôde ser segura (nada foi consultado);\n"
    "10 com --verificar, quando há atualização.\n";

void escrever(FILE* saida, const QString& texto) {
    const QByteArray b = texto.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), saida);
    std::fflush(saida);
}

// Returns the exit code itself so that callers can leave with it in one statement. The text goes
// to stderr even with --json, so on a usage error stdout stays empty.
int usoIncorreto(const QString& texto) {
    escrever(stderr, QStringLiteral("tessera-atualizar: %1\n\n").arg(texto));
    escrever(stderr, QString::fromUtf8(kAjuda));
    return 2;
}

// A municipality code: decimal digits only, a positive 32-bit number.
bool lerMunicipio(const QString& texto, int& codigo) {
    if (texto.isEmpty()) return false;
    // Checked by hand because toInt alone would also take a sign or blanks around the number, such
    // as "+42" or " 42".
    for (const QChar c : texto)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    // toInt clears ok when the number does not fit: "2147483648" is refused, while "0042" gives
    // 42. A plain "0" converts but fails the test for a positive code.
    bool ok = false;
    codigo = texto.toInt(&ok, 10);
    return ok && codigo > 0;
}

} // namespace

int main(int argc, char* argv[]) {
    Processo::protegerSegredos();
    // Answered before the lock is taken, so the version can be asked while another process holds
    // the folder.
    if (VersaoPrograma::atenderPedido(argc, argv)) return 0;
    QCoreApplication app(argc, argv);
    // Zero means the lock is held and the run goes on; any other value is already the exit code.
    // Since this precedes the argument loop, even --ajuda needs the lock.
    if (const int semTrava = PastaPrograma::segurarTravaNaLinhaDeComando("tessera-atualizar")) return semTrava;
    const QStringList args = app.arguments().mid(1);
    bool json = false, verificar = false;
    QString municipioTexto;
    bool temMunicipio = false;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--ajuda") || a == QLatin1String("--help")) {
            escrever(stdout, QString::fromUtf8(kAjuda));
            return 0;
        } else if (a == QLatin1String("--json")) {
            json = true;
        } else if (a == QLatin1String("--verificar")) {
            verificar = true;
        } else if (a == QLatin1String("--municipio") && i + 1 < args.size()) {
            // Takes the next argument whatever it is: in "--municipio --json" the code becomes
            // "--json", which lerMunicipio refuses. When the option is repeated, the last value
            // stays.
            municipioTexto = args[++i];
            temMunicipio = true;
        } else if (a.startsWith(QLatin1String("--municipio="))) {
            // 12 is the length of "--municipio=", so "--municipio=42" leaves "42". Nothing after
            // the sign still counts as given and is reported as an invalid code, not a missing
            // one.
            municipioTexto = a.mid(12);
            temMunicipio = true;
        } else {
            return usoIncorreto(QStringLiteral("argumento desconhecido: %1").arg(a));
        }
    }
    int municipio = 0;
    if (!temMunicipio) return usoIncorreto(QStringLiteral("informe o município (--municipio CODIGO)."));
    if (!lerMunicipio(municipioTexto, municipio))
        return usoIncorreto(QStringLiteral("código de município inválido: %1").arg(municipioTexto));

    TDM dm(Configuracao::carregar());
    const TAtualizacao::TSemJanela r =
        TAtualizacao::AtualizarSemJanela(dm, PastaPrograma::caminho(), municipio,
                                         VersaoPrograma::versao(), verificar);

    using D = TAtualizacao::TDesfecho;
    // These starting values are the result for Atual; the cases below change only what differs, so
    // Impedida, SemServico and Cancelada keep "nenhuma" as the action.
    int codigo = 0;
    QString acao = QStringLiteral("nenhuma");
    switch (r.desfecho) {
    case D::Atual:
        break;
    case D::Disponivel:
        codigo = 10;
        acao = QStringLiteral("disponivel");
        break;
    case D::Iniciada:
        acao = QStringLiteral("iniciada");
        break;
    case D::Impedida:
        codigo = 2;
        break;
    case D::SemServico:
        codigo = 3;
        break;
    case D::Recusada:
        codigo = 4;
        acao = QStringLiteral("recusada");
        break;
    case D::Cancelada:
        codigo = 6;
        break;
    }
    // The run did what was asked: nothing to do, the update started, or (only asking) an update is due.
    const bool ok = codigo == 0 || codigo == 10;

    if (json) {
        // Gives an absent version or path as null, so that a reader need not tell an empty string
        // from a real value.
        const auto ouNulo = [](const QString& s) {
            return s.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(s);
        };
        const QJsonObject o{{QStringLiteral("ok"), ok},
                            {QStringLiteral("versao_atual"), r.versaoAtual},
                            {QStringLiteral("versao_servico"), ouNulo(r.versaoServico)},
                            {QStringLiteral("acao"), acao},
                            {QStringLiteral("instalador"), ouNulo(r.instalador)},
                            {QStringLiteral("mensagem"), r.mensagem}};
        escrever(stdout,
                 QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        // Code 10 counts as ok, so the notice of an available update goes to stdout; only failures
        // go to stderr.
        escrever(ok ? stdout : stderr, r.mensagem + QLatin1Char('\n'));
    }
    return codigo;
}
