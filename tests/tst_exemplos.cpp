// The sample files of exemplos/ say what the user guide says of them: the valid batch and the return file
// load, each line of the batch with mistakes gets the message the guide shows for it, and the files are what
// their generator writes today (so a change of the generator without a refresh of the samples shows here).

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

namespace {

QString fonte(const QString& relativo) {
    return qEnvironmentVariable("TESSERA_SOURCE_DIR") + QLatin1Char('/') + relativo;
}

struct Resultado {
    int codigo = -1;
    QJsonObject json;
};

Resultado validar(const QStringList& argumentos) {
    QProcess p;
    p.start(qEnvironmentVariable("TESSERA_BINARY_DIR") + QStringLiteral("/tools/tessera-validar"),
            argumentos);
    if (!p.waitForFinished(30000) || p.exitStatus() != QProcess::NormalExit)
        qFatal("the validator did not finish");
    return {p.exitCode(), QJsonDocument::fromJson(p.readAllStandardOutput()).object()};
}

QByteArray ler(const QString& caminho) {
    QFile f(caminho);
    if (!f.open(QIODevice::ReadOnly)) qFatal("cannot read %s", qPrintable(caminho));
    return f.readAll();
}

} // namespace

class TstExemplos : public QObject {
    Q_OBJECT
private slots:
    void arquivosValidos_data() {
        QTest::addColumn<QString>("arquivo");
        QTest::addColumn<QStringList>("opcoes");
        QTest::newRow("lote") << QStringLiteral("exemplos/lote-valido.txt") << QStringList();
        QTest::newRow("retorno") << QStringLiteral("exemplos/retorno-exemplo.RET")
                                 << QStringList{QStringLiteral("--retorno")};
    }
    void arquivosValidos() {
        QFETCH(QString, arquivo);
        QFETCH(QStringList, opcoes);
        const Resultado r = validar(opcoes << QStringLiteral("--json") << fonte(arquivo));
        QCOMPARE(r.codigo, 0);
        QCOMPARE(r.json.value(QStringLiteral("notas")).toInt(), 12);
        QCOMPARE(r.json.value(QStringLiteral("municipio")).toInt(), 9999);
    }

    // Windows-1252 text with CR LF after every line, as billing software writes it and the guide promises.
    void formatoDosArquivos() {
        for (const char* nome :
             {"exemplos/lote-valido.txt", "exemplos/lote-com-erros.txt", "exemplos/retorno-exemplo.RET"}) {
            const QByteArray b = ler(fonte(QLatin1String(nome)));
            QVERIFY2(b.endsWith("\r\n"), nome);
            QCOMPARE(b.count("\n"), b.count("\r\n"));
            QVERIFY2(b.contains("\xC7\xC3O"), nome); // "ÇÃO" in single bytes, not UTF-8
        }
        // The return file: nine notes accepted, three refused, with the server's own words.
        const QList<QByteArray> linhas =
            ler(fonte(QStringLiteral("exemplos/retorno-exemplo.RET"))).split('\n');
        int aceitas = 0, recusadas = 0;
        for (const QByteArray& l : linhas) {
            if (l.isEmpty()) continue;
            // The message follows the data part: 3427 characters in a short line, 3443 otherwise.
            const bool curta = l.mid(3427).startsWith("OK! ") || l.mid(3427).startsWith("ERRO! ");
            const QByteArray mensagem = l.mid(curta ? 3427 : 3443);
            aceitas += mensagem.startsWith("OK! ");
            recusadas += mensagem.startsWith("ERRO! ");
        }
        QCOMPARE(aceitas, 9);
        QCOMPARE(recusadas, 3);
    }

    void loteComErros() {
        const Resultado r = validar({QStringLiteral("--todos"), QStringLiteral("--json"),
                                     fonte(QStringLiteral("exemplos/lote-com-erros.txt"))});
        QCOMPARE(r.codigo, 1);
        QCOMPARE(r.json.value(QStringLiteral("notas")).toInt(), 1);
        struct Caso {
            int linha;
            const char* tipo;
            const char* texto;
        };
        const Caso esperados[] = {
            {2, "alerta",
             "Posição 124 não contem separador de centavos (,) \r\rEncontrado: \".\" na Linha 2"},
            {3, "alerta", "Posição 82 não contem separador de data (/) \r\rEncontrado: \"2\" na Linha 3"},
            {4, "alerta",
             "Posição 59 até a posição 73 deve conter apenas números!\r\rEncontrado: \"104            \" na "
             "Linha 4"},
            {5, "alerta",
             "Posição 40 até a posição 41 deve estar entre 1 e 12!\r\rEncontrado: \"202413\" na Linha 5"},
            {6, "alerta", nullptr}, // "... é obrigatório!" with the 115 blanks found
            {7, "alerta",
             "Posição 2819 até a posição 2832 deve conter apenas números!\r\rEncontrado: \"12345678909   \" "
             "na "
             "Linha 7"},
            {8, "alerta", "Tipo de Pessoa do Tomador não Informado."},
            {9, "erro", "Data Inválida na posição 17\rEncontrado \"30/02/2024 14:30:00\" na linha 9"},
            {10, "alerta",
             "Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou 3443\rEncontrado: 3447 na linha 10"},
            {11, "erro", "Municípios diferentes identificados no arquivo!"},
            {12, "alerta",
             "Status da Nota Inválido. Posição 16 até a posição 16 deve conter a constante "
             "\"1\"!\r\rEncontrado: "
             "\"2\" na Linha 12"},
        };
        const QJsonArray falhas = r.json.value(QStringLiteral("falhas")).toArray();
        QCOMPARE(falhas.size(), std::size(esperados));
        const QString guia = QString::fromUtf8(ler(fonte(QStringLiteral("docs/guia.md"))));
        for (qsizetype i = 0; i < falhas.size(); ++i) {
            const QJsonObject f = falhas[i].toObject();
            const Caso& c = esperados[i];
            QCOMPARE(f.value(QStringLiteral("linha")).toInt(), c.linha);
            QCOMPARE(f.value(QStringLiteral("tipo")).toString(), QLatin1String(c.tipo));
            const QString texto = f.value(QStringLiteral("texto")).toString();
            if (c.texto)
                QCOMPARE(texto, QString::fromUtf8(c.texto));
            else
                QCOMPARE(texto,
                         QStringLiteral("Posição 2835 até a posição 2949 é obrigatório!\r\rEncontrado: \"") +
                             QString(115, QLatin1Char(' ')) + QStringLiteral("\" na Linha 6"));
            // The guide shows the same words (its first line, as a row of the table of common mistakes).
            const QString primeira = texto.split(QLatin1Char('\r')).first().trimmed();
            QVERIFY2(guia.contains(QStringLiteral("| ") + primeira), qPrintable(primeira));
        }
    }

    // The committed samples are what the generator writes (the return file comes from a real send and is
    // refreshed with them by tools/atualizar-telas.sh).
    void geradorEscreveOsExemplos() {
        QTemporaryDir pasta;
        QVERIFY(pasta.isValid());
        const QString gerador =
            qEnvironmentVariable("TESSERA_BINARY_DIR") + QStringLiteral("/tools/tessera-gerar-exemplos");
        struct Caso {
            QStringList argumentos;
            const char* exemplo;
        };
        const Caso casos[] = {
            {{QStringLiteral("demonstracao"), pasta.filePath(QStringLiteral("a.txt")),
              QStringLiteral("--rps"), QStringLiteral("0"), QStringLiteral("--data"),
              QStringLiteral("15/03/2024")},
             "exemplos/lote-valido.txt"},
            {{QStringLiteral("erros"), pasta.filePath(QStringLiteral("a.txt"))},
             "exemplos/lote-com-erros.txt"},
        };
        for (const Caso& c : casos) {
            QCOMPARE(QProcess::execute(gerador, c.argumentos), 0);
            QVERIFY2(ler(pasta.filePath(QStringLiteral("a.txt"))) == ler(fonte(QLatin1String(c.exemplo))),
                     c.exemplo);
        }
    }
};

QTEST_GUILESS_MAIN(TstExemplos)
#include "tst_exemplos.moc"
