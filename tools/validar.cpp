// tessera-validar: checks a batch file (or a return file) with the loader of the program, without a window,
// for the developers of the billing software that writes these files.

#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QStringList>
#include <cstdio>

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
    "               com problema e, no fim, as falhas do arquivo como um todo\n"
    "  --json       escreve o resultado como um único objeto JSON:\n"
    "               {\"ok\": bool, \"notas\": int, \"municipio\": int,\n"
    "                \"falhas\": [{\"linha\": int, \"tipo\": \"alerta\"|\"erro\", \"texto\": string}]}\n"
    "  -h, --ajuda  mostra esta ajuda\n"
    "\n"
    "Situação de saída: 0 quando o arquivo carrega; 1 quando uma conferência falha;\n"
    "2 para uso incorreto ou arquivo que não pode ser lido.\n";

struct Falha {
    int linha;
    EFalha::Tipo tipo;
    QString texto;
};

void escrever(FILE* saida, const QString& texto) {
    const QByteArray b = texto.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), saida);
}

QString textoJson(const QString& s) {
    QByteArray b = QJsonDocument(QJsonArray{s}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(b.mid(1, b.size() - 2));
}

QString nomeTipo(EFalha::Tipo tipo) {
    return tipo == EFalha::Tipo::Erro ? QStringLiteral("erro") : QStringLiteral("alerta");
}

// The text as the dialog shows it: each carriage return starts a new line.
QString comoNaTela(const QString& texto) {
    return QString(texto).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    bool retorno = false, todos = false, json = false;
    QStringList arquivos;
    QStringList args = app.arguments();
    args.removeFirst();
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
            json = true;
        } else if (!soArquivos && a.startsWith(QLatin1Char('-')) && a.size() > 1) {
            escrever(stderr, QStringLiteral("tessera-validar: opção desconhecida: %1\n\n").arg(a));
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

    TClientDataSet cds;
    CriaCDSNotas(cds);
    QList<Falha> falhas;
    bool ilegivel = false;
    qint32 municipio = 0;
    try {
        TNFSeValidate carga(arquivos.first());
        if (todos)
            carga.SetColetor([&](int linha, const EFalha& f) {
                falhas.append({linha, f.tipo(), f.texto()});
            });
        try {
            carga.Validate(cds, retorno);
        } catch (const EFalhaArquivo&) {
            throw;
        } catch (const EFalha& f) {
            falhas.append({carga.GetLinhaAtual(), f.tipo(), f.texto()});
        }
        municipio = carga.GetMunicipio();
    } catch (const EFalhaArquivo& f) {
        ilegivel = true;
        falhas.append({0, f.tipo(), f.texto()});
    }
    const int notas = cds.RecordCount();
    const int codigo = ilegivel ? 2 : falhas.isEmpty() ? 0 : 1;

    if (json) {
        QStringList itens;
        for (const Falha& f : falhas)
            itens << QStringLiteral("{\"linha\": %1, \"tipo\": \"%2\", \"texto\": %3}")
                         .arg(f.linha)
                         .arg(nomeTipo(f.tipo), textoJson(f.texto));
        escrever(stdout, QStringLiteral("{\"ok\": %1, \"notas\": %2, \"municipio\": %3, \"falhas\": [%4]}\n")
                             .arg(falhas.isEmpty() ? QStringLiteral("true") : QStringLiteral("false"))
                             .arg(notas)
                             .arg(municipio)
                             .arg(itens.join(QStringLiteral(", "))));
        return codigo;
    }
    if (ilegivel) {
        escrever(stderr, QStringLiteral("tessera-validar: %1\n").arg(comoNaTela(falhas.first().texto)));
        return codigo;
    }
    if (falhas.isEmpty()) {
        escrever(stdout, QStringLiteral("Arquivo válido: %1 %2, município %3.\n")
                             .arg(notas)
                             .arg(notas == 1 ? QStringLiteral("nota") : QStringLiteral("notas"))
                             .arg(municipio));
        return 0;
    }
    if (!todos) {
        escrever(stdout, comoNaTela(falhas.first().texto) + QLatin1Char('\n'));
        return codigo;
    }
    for (int i = 0; i < falhas.size(); ++i) {
        const Falha& f = falhas[i];
        if (i > 0) escrever(stdout, QStringLiteral("\n"));
        escrever(stdout, (f.linha > 0 ? QStringLiteral("Linha %1 (%2):\n").arg(f.linha).arg(nomeTipo(f.tipo))
                                      : QStringLiteral("Arquivo (%1):\n").arg(nomeTipo(f.tipo))) +
                             comoNaTela(f.texto) + QLatin1Char('\n'));
    }
    escrever(stdout, QStringLiteral("\nFalhas: %1. Notas sem falha: %2.\n").arg(falhas.size()).arg(notas));
    return codigo;
}
