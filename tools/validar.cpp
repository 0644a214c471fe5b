// tessera-validar: checks a batch file (or a return file) with the loader of the program, without a window,
// for the developers of the billing software that writes these files.

#include "batch/CamposNota.h"
#include "batch/FalhasLote.h"
#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"
#include "platform/PastaPrograma.h"
#include "platform/VersaoPrograma.h"
#include "server/TransmissaoClass.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <cstdio>
#include <optional>

namespace {

const char* const kAjuda =
    "Uso: tessera-validar [--retorno] [--todos] [--json] ARQUIVO\n"
    "\n"
    "Confere um arquivo de lote de NFS-e (uma nota por linha, de 3427 ou 3443 caracteres)\n"
    "com as mesmas regras da carga do Tessera, sem abrir janela.\n"
    "\n"
    "Opções:\n"
    "  --retorno    lê um arquivo de retorno (.RET) em vez de um lote\n"
    "  --todos      não para na primeira falha: informa a primeira falha de cada linha\n"
    "               com problema, à medida que as encontra, e no fim as falhas do arquivo\n"
    "               como um todo; depois de 1000 falhas seguidas do mesmo tipo, uma só\n"
    "               linha diz quantas mais houve\n"
    "  --json       escreve o resultado como um único objeto JSON:\n"
    "               {\"ok\": bool, \"notas\": int, \"municipio\": int,\n"
    "                \"falhas\": [{\"linha\": int, \"tipo\": \"alerta\"|\"erro\", \"texto\": string}]}\n"
    "               com --retorno (sem --todos), também \"aceitas\": int e \"pendentes\": [int],\n"
    "               as linhas cujas notas a prefeitura não aceitou\n"
    "  --versao     mostra a versão do programa\n"
    "  -h, --ajuda  mostra esta ajuda\n"
    "\n"
    "Situação de saída: 0 quando o arquivo carrega; 1 quando uma conferência falha;\n"
    "2 para uso incorreto ou arquivo que não pode ser lido; 8 a trava da pasta do programa\n"
    "(.tessera.trava) não pôde ser segura (a mensagem diz o que foi encontrado e o que fazer).\n";

// Output is UTF-8 whatever the locale, and written by length, so a NUL inside the text does not
// cut it short.
void escrever(FILE* saida, const QString& texto) {
    const QByteArray b = texto.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), saida);
}

// A string is wrapped in an array so that QJsonDocument does the escaping, then the first and last
// bytes, the brackets, are cut off. The quotes stay: abc becomes ["abc"] and then "abc", so
// callers must not add their own.
QString textoJson(const QString& s) {
    QByteArray b = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(b.mid(1, b.size() - 2));
}

QString nomeTipo(EFalha::Tipo tipo) {
    return tipo == EFalha::Tipo::Erro ? QStringLiteral("erro") : QStringLiteral("alerta");
}

// The text as the dialog shows it, for a terminal or a plain file: each carriage return starts a new line,
// and control characters that came from the file are shown as visible escapes instead of acting.
QString comoNaTela(const QString& texto) {
    // The replacement comes first because a carriage return is itself a control character and
    // would otherwise reach comEscapes as one.
    return Codificacao::comEscapes(QString(texto).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

QString arquivoValido(int notas, qint32 municipio) {
    return QStringLiteral("Arquivo válido: %1 %2, município %3.\n")
        .arg(notas)
        .arg(notas == 1 ? QStringLiteral("nota") : QStringLiteral("notas"))
        .arg(municipio);
}

// Line numbers as short runs: "7, 8, 10-11" becomes "7-8, 10-11".
QString faixas(const QList<int>& linhas) {
    QStringList partes;
    // Each pass takes one run: j moves on while the next number is exactly one higher, then i
    // jumps past it. For 3, 5, 6 the first pass gives "3" and the second "5-6". The list must be
    // ascending for runs to be found; an empty list gives an empty string.
    for (qsizetype i = 0; i < linhas.size();) {
        qsizetype j = i;
        while (j + 1 < linhas.size() && linhas[j + 1] == linhas[j] + 1)
            ++j;
        partes << (j == i ? QString::number(linhas[i])
                          : QStringLiteral("%1-%2").arg(linhas[i]).arg(linhas[j]));
        i = j + 1;
    }
    return partes.join(QStringLiteral(", "));
}

// What a return file records of each note: the lines (1-based) whose note the municipality did not accept, by
// the rule that the window, the resumed send and the reports use.
QList<int> linhasSemAceite(const TClientDataSet& cds) {
    QList<int> pendentes;
    const int linha = static_cast<int>(TCampoNota::plinha);
    for (int i = 0; i < cds.RecordCount(); ++i)
        if (TEnvioNotas::SituacaoNoRetorno(cds.BytesEm(i, linha)) != TEnvioNotas::TSituacao::Aceita)
            pendentes << i + 1;
    return pendentes;
}

QString itemJson(const TFalhasLote::TFalha& f) {
    QString item = QStringLiteral("{\"linha\": %1, ").arg(f.linha);
    if (f.resumo())
        item += QStringLiteral("\"ate_linha\": %1, \"repetidas\": %2, ").arg(f.ultimaLinha).arg(f.repetidas);
    // Both values go into one arg call, which substitutes them in a single pass, so a "%1" or "%2"
    // inside the fault's text stays as it is. The second marker has no quotes around it because
    // textoJson supplies them.
    return item +
           QStringLiteral("\"tipo\": \"%1\", \"texto\": %2}").arg(nomeTipo(f.tipo), textoJson(f.texto));
}

QString blocoSimples(const TFalhasLote::TFalha& f) {
    const QString tipo = nomeTipo(f.tipo);
    const QString cabecalho =
        f.resumo()    ? QStringLiteral("Linhas %1 a %2 (%3):\n").arg(f.linha).arg(f.ultimaLinha).arg(tipo)
        : f.linha > 0 ? QStringLiteral("Linha %1 (%2):\n").arg(f.linha).arg(tipo)
                      : QStringLiteral("Arquivo (%1):\n").arg(tipo);
    return cabecalho + comoNaTela(f.texto) + QLatin1Char('\n');
}

// --todos: every fault, written as soon as it is found.
int todasAsFalhas(const QString& arquivo, bool retorno, bool json) {
    // The separator is written before a fault, not after it, so the JSON list never ends in a
    // comma. The closing code also reads this flag to see whether the list is empty.
    bool primeira = true;
    // The list is opened before the scan and the totals follow it, since they are known only at
    // the end.
    if (json) escrever(stdout, QStringLiteral("{\"falhas\": ["));
    const auto escreverFalha = [&](const TFalhasLote::TFalha& f) {
        if (json)
            escrever(stdout, (primeira ? QStringLiteral("\n") : QStringLiteral(",\n")) + itemJson(f));
        else
            escrever(stdout, (primeira ? QString() : QStringLiteral("\n")) + blocoSimples(f));
        primeira = false;
    };
    // If Percorrer throws, this keeps its initial values, and the JSON totals are printed from
    // them.
    TFalhasLote::TResultado r;
    int codigo = 0;
    try {
        r = TFalhasLote::Percorrer(arquivo, retorno, escreverFalha);
        codigo = r.falhas > 0 ? 1 : 0;
    } catch (const EFalhaArquivo& f) {
        codigo = 2;
        if (json) {
            // The failure joins the list as one more item, after any faults already written, so
            // the object is still closed properly.
            TFalhasLote::TFalha falha;
            falha.tipo = f.tipo();
            falha.texto = f.texto();
            escreverFalha(falha);
        } else {
            // Faults already printed must leave the buffer first, or the message on stderr could
            // appear ahead of them when both streams go to the same place.
            std::fflush(stdout);
            escrever(stderr, QStringLiteral("tessera-validar: %1\n").arg(comoNaTela(f.texto())));
        }
    }
    if (json) {
        // Completes the object opened before the scan. With no faults the whole output is
        // {"falhas": [], "ok": true, ...}; both code 1 and code 2 give "ok": false.
        escrever(stdout, QStringLiteral("%1], \"ok\": %2, \"notas\": %3, \"municipio\": %4}\n")
                             .arg(primeira ? QString() : QStringLiteral("\n"))
                             .arg(codigo == 0 ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(r.notas)
                             .arg(r.municipio));
    } else if (codigo == 0) {
        escrever(stdout, arquivoValido(r.notas, r.municipio));
    } else if (codigo == 1) {
        escrever(stdout, QStringLiteral("\nFalhas: %1. Notas sem falha: %2.\n").arg(r.falhas).arg(r.notas));
    }
    return codigo;
}

} // namespace

int main(int argc, char* argv[]) {
    if (VersaoPrograma::atenderPedido(argc, argv)) return 0;
    QCoreApplication app(argc, argv);
    // A nonzero result is itself the exit status. The options are read only after this, so --ajuda
    // passes through here too.
    if (const int semTrava = PastaPrograma::segurarTravaNaLinhaDeComando("tessera-validar")) return semTrava;
    bool retorno = false, todos = false, json = false;
    QStringList arquivos;
    QStringList args = app.arguments();
    args.removeFirst();
    // Set by "--", after which every argument is a file name: "-- --json" names a file called
    // --json.
    bool soArquivos = false;
    for (const QString& a : args) {
        if (!soArquivos &&
            (a == QLatin1String("-h") || a == QLatin1String("--ajuda") || a == QLatin1String("--help"))) {
            escrever(stdout, QString::fromUtf8(kAjuda));
            return 0;
        }
        if (!soArquivos && a == QLatin1String("--")) {
            soArquivos = true;
        } else if (!soArquivos && a == QLatin1String("--retorno")) {
            retorno = true;
        } else if (!soArquivos && a == QLatin1String("--todos")) {
            todos = true;
        } else if (!soArquivos && a == QLatin1String("--json")) {
            // A lone "-" is not an option and falls through to the file names.
            json = true;
        } else if (!soArquivos && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            escrever(stderr, QStringLiteral("tessera-validar: opção desconhecida: %1\n\n")
                                 .arg(Codificacao::comEscapes(a)));
            escrever(stderr, QString::fromUtf8(kAjuda));
            return 2;
        } else {
            arquivos << a;
        }
    }
    if (arquivos.size() != 1) {
        escrever(stderr, arquivos.isEmpty()
                             ? QStringLiteral("tessera-validar: informe o arquivo.\n\n")
                             : QStringLiteral("tessera-validar: informe um único arquivo.\n\n"));
        escrever(stderr, QString::fromUtf8(kAjuda));
        return 2;
    }

    // This path never computes the accepted and pending notes, so its JSON lacks those two keys
    // even with --retorno.
    if (todos) return todasAsFalhas(arquivos.first(), retorno, json);

    // The first fault, as the window's load meets it.
    TClientDataSet cds;
    CriaCDSNotas(cds);
    std::optional<TFalhasLote::TFalha> falha;
    // Copies what the report needs out of the exception, which no longer exists once its handler
    // ends.
    const auto guardar = [&falha](int linha, const EFalha& f) {
        falha.emplace();
        falha->linha = linha;
        falha->tipo = f.tipo();
        falha->texto = f.texto();
    };
    bool ilegivel = false;
    QString motivo; // the system's reason when the file cannot be read
    qint32 municipio = 0;
    try {
        TNFSeValidate carga(arquivos.first());
        // Warnings go to stderr so that stdout holds nothing but the JSON object or the report.
        carga.SetAviso([](int, const QString& pTexto) {
            escrever(stderr, QStringLiteral("Aviso: %1\n").arg(comoNaTela(pTexto)));
        });
        // The inner try exists because GetLinhaAtual needs carga, which is gone in the outer
        // handler. EFalhaArquivo is also an EFalha, so it must be caught first and passed on; the
        // outer handler covers the constructor as well.
        try {
            carga.Validate(cds, retorno);
        } catch (const EFalhaArquivo&) {
            throw;
        } catch (const EFalha& f) {
            guardar(carga.GetLinhaAtual(), f);
        }
        // Also reached after a failed check, whose report still gives the municipality. An
        // unreadable file skips it and leaves 0.
        municipio = carga.GetMunicipio();
    } catch (const EFalhaArquivo& f) {
        ilegivel = true;
        guardar(0, f);
        motivo = f.detalhe();
    }
    const int notas = cds.RecordCount();
    // An unreadable file sets falha too, so ilegivel must be tested first or the code would be 1.
    const int codigo = ilegivel ? 2 : falha ? 1 : 0;
    // Outcomes are counted only when the whole return file loaded; after a fault the records may
    // cover just part of it.
    const bool desfechos = retorno && !falha;
    const QList<int> pendentes = desfechos ? linhasSemAceite(cds) : QList<int>();

    if (json) {
        QString extra;
        if (desfechos) {
            QStringList numeros;
            for (int n : pendentes)
                numeros << QString::number(n);
            extra = QStringLiteral(", \"aceitas\": %1, \"pendentes\": [%2]")
                        .arg(notas - pendentes.size())
                        .arg(numeros.join(QStringLiteral(", ")));
        }
        // The last two values share one arg call because the fault's text may contain "%5", which
        // a separate call would replace.
        escrever(stdout, QStringLiteral("{\"ok\": %1, \"notas\": %2, \"municipio\": %3, \"falhas\": [%4]%5}\n")
                             .arg(falha ? QStringLiteral("false") : QStringLiteral("true"))
                             .arg(notas)
                             .arg(municipio)
                             .arg(falha ? itemJson(*falha) : QString(), extra));
        return codigo;
    }
    if (ilegivel) {
        escrever(stderr, QStringLiteral("tessera-validar: %1\n").arg(comoNaTela(falha->texto)));
        if (!motivo.isEmpty()) escrever(stderr, QStringLiteral("Motivo: %1\n").arg(comoNaTela(motivo)));
        return codigo;
    }
    if (!falha) {
        escrever(stdout, arquivoValido(notas, municipio));
        if (desfechos) {
            escrever(stdout, QStringLiteral("Aceitas pela prefeitura: %1 de %2.\n").arg(notas - pendentes.size()).arg(notas));
            if (!pendentes.isEmpty())
                escrever(stdout, QStringLiteral("Sem aceite (tessera-enviar --pendentes as envia): %1 %2.\n")
                                     .arg(pendentes.size() == 1 ? QStringLiteral("linha") : QStringLiteral("linhas"),
                                          faixas(pendentes)));
        }
        return 0;
    }
    // A failed check is the tool's result and goes to stdout, unlike an unreadable file, which is
    // reported on stderr. The text is printed without the line heading that blocoSimples adds.
    escrever(stdout, comoNaTela(falha->texto) + QLatin1Char('\n'));
    return codigo;
}
