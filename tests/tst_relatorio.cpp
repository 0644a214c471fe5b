#include "app/NotasModel.h"
#include "batch/CamposNota.h"
#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "report/RelatorioPdf.h"
#include "server/RelatorioEnvio.h"
#include "server/RetornoClass.h"
#include "server/SessaoEnvio.h"
#include "tests/LinhaTeste.h"
#include "tests/apoio/ServidorMunicipalTeste.h"

#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

// The report and the spreadsheet of a send: made from the sample batch sent to the reference municipal server,
// and from its return file read back, then read back themselves (the PDF's text through pdftotext, the
// spreadsheet parsed as a spreadsheet program would).
class TstRelatorio : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void envioDoExemplo();
    void retornoDoExemplo();
    void celulasDaPlanilha_data();
    void celulasDaPlanilha();
    void mensagemLongaAtravessaPaginas();
    void arquivoQueNaoPodeSerGravado();
    void mensagemLongaDoRetorno_data();
    void mensagemLongaDoRetorno();
    void soDoDono();

private:
    // The send of exemplos/lote-valido.txt, made once.
    void enviarExemplo();
    static QString textoDoPdf(const QString& pCaminho);
    static QList<QStringList> lerPlanilha(const QString& pCaminho, bool* pComMarca = nullptr);

    QTemporaryDir fConfiguracao;
    QTemporaryDir fPasta;
    PastaDeLotes fLotes;
    TServidorMunicipalTeste fServidor;
    TConfiguracao fCfg;
    TClientDataSet fNotas;
    std::vector<TEnvioNotas::TDesfecho> fDesfechos;
    TRelatorioEnvio::TCabecalho fCabecalho;
    QString fRetorno;
    QString fLote;
};

void TstRelatorio::initTestCase() {
    QVERIFY(fConfiguracao.isValid() && fPasta.isValid());
    if (QStandardPaths::findExecutable(u"pdftotext"_s).isEmpty()) QSKIP("pdftotext (poppler-utils) is missing");
    qputenv("XDG_CONFIG_HOME", fConfiguracao.path().toUtf8());
    QVERIFY2(fServidor.criar(), qPrintable(fServidor.erro()));
    QVERIFY2(fServidor.iniciar(TServidorMunicipalTeste::endereco(60), 5432), qPrintable(fServidor.erro()));
    fServidor.configurarCliente(fCfg);
    fCfg.definir(Configuracao::Chave::HomologationHost, TServidorMunicipalTeste::endereco(60));
    enviarExemplo();
}

void TstRelatorio::enviarExemplo() {
    fLote = QString::fromLocal8Bit(qgetenv("TESSERA_SOURCE_DIR")) + u"/exemplos/lote-valido.txt"_s;
    CriaCDSNotas(fNotas);
    TNFSeValidate carga(fLote);
    carga.Validate(fNotas, false);
    TSessaoEnvio sessao(fNotas, carga.GetMunicipio(), fPasta.path(), fCfg);
    sessao.PedirLogin = [this](TSessaoEnvio& s) { return s.Entrar(1, fServidor.credenciais().senhaDemo).ok(); };
    QSignalSpy terminou(&sessao, &TSessaoEnvio::terminou);
    sessao.Iniciar();
    if (terminou.isEmpty()) QVERIFY(terminou.wait(60000));
    QCOMPARE(terminou.at(0).at(0).value<TSessaoEnvio::TFim>(), TSessaoEnvio::TFim::Concluida);
    fDesfechos = sessao.Desfechos();
    fRetorno = sessao.CaminhoRetorno();
    fCabecalho = TRelatorioEnvio::CabecalhoDoEnvio(sessao, carga.GetMunicipio(), fLote,
                                                   TRelatorioEnvio::Sha256(fLote));
    QCOMPARE(static_cast<int>(fDesfechos.size()), 12);
}

QString TstRelatorio::textoDoPdf(const QString& pCaminho) {
    QProcess p;
    p.start(u"pdftotext"_s, {u"-layout"_s, u"-enc"_s, u"UTF-8"_s, pCaminho, u"-"_s});
    if (!p.waitForFinished(60000) || p.exitCode() != 0) qWarning("pdftotext: %s", p.readAllStandardError().constData());
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A spreadsheet as a spreadsheet program reads it: ";" between cells, quoted cells with "" for a quote,
// line breaks inside quotes kept.
QList<QStringList> TstRelatorio::lerPlanilha(const QString& pCaminho, bool* pComMarca) {
    QFile f(pCaminho);
    if (!f.open(QIODevice::ReadOnly)) return {};
    QByteArray bytes = f.readAll();
    const bool marca = bytes.startsWith("\xEF\xBB\xBF");
    if (pComMarca) *pComMarca = marca;
    const QString texto = QString::fromUtf8(marca ? bytes.mid(3) : bytes);
    QList<QStringList> linhas;
    QStringList linha;
    QString celula;
    bool aspas = false;
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const QChar c = texto[i];
        if (aspas) {
            if (c == u'"' && i + 1 < texto.size() && texto[i + 1] == u'"') {
                celula += u'"';
                ++i;
            } else if (c == u'"') {
                aspas = false;
            } else {
                celula += c;
            }
        } else if (c == u'"') {
            aspas = true;
        } else if (c == u';') {
            linha << celula;
            celula.clear();
        } else if (c == u'\r' && i + 1 < texto.size() && texto[i + 1] == u'\n') {
            linha << celula;
            linhas << linha;
            linha.clear();
            celula.clear();
            ++i;
        } else {
            celula += c;
        }
    }
    if (!linha.isEmpty() || !celula.isEmpty()) linhas << (linha << celula);
    return linhas;
}

namespace {

// An amount field of a batch line in cents, read straight from the file.
qint64 centavosDoLote(const QByteArray& pLinha, int pInicio) {
    return pLinha.mid(pInicio - 1, 16).replace(',', "").toLongLong();
}

} // namespace

// Every note's number and outcome in the PDF's text, the totals right to the cent against the batch file
// itself, the header's files and company; the spreadsheet parses back to the grid's values.
void TstRelatorio::envioDoExemplo() {
    const TRelatorioEnvio r = TRelatorioEnvio::DoEnvio(fNotas, fCabecalho, fDesfechos);
    QCOMPARE(r.Notas().size(), size_t(12));

    // The totals from the batch file's own amounts and the send's outcomes.
    QFile lote(fLote);
    QVERIFY(lote.open(QIODevice::ReadOnly));
    const QList<QByteArray> linhas = lote.readAll().split('\n');
    std::map<TEnvioNotas::TSituacao, TRelatorioEnvio::TTotal> esperados;
    int recusadas = 0;
    for (const TEnvioNotas::TDesfecho& d : fDesfechos) {
        const QByteArray& l = linhas[d.linha];
        TRelatorioEnvio::TTotal& t = esperados[d.situacao];
        ++t.notas;
        t.servicos += centavosDoLote(l, 111);
        t.iss += centavosDoLote(l, 181);
        if (d.situacao == TEnvioNotas::TSituacao::Recusada) ++recusadas;
        const TRelatorioEnvio::TNota& n = r.Notas()[static_cast<size_t>(d.linha)];
        QCOMPARE(n.situacao, d.situacao);
        QCOMPARE(n.mensagem, d.dsLog);
        QCOMPARE(n.nrNfse, d.aceita ? d.nrNfse : 0);
    }
    QVERIFY2(recusadas > 0 && esperados[TEnvioNotas::TSituacao::Aceita].notas > 0, "the sample has both outcomes");
    for (const TEnvioNotas::TSituacao s : TRelatorioEnvio::kSituacoes) {
        QCOMPARE(r.Total(s).notas, esperados[s].notas);
        QCOMPARE(r.Total(s).servicos, esperados[s].servicos);
        QCOMPARE(r.Total(s).iss, esperados[s].iss);
    }

    // The PDF.
    const QString pdf = fPasta.filePath(u"envio.pdf"_s);
    TRelatorioPdf::Gravar(r, pdf);
    const QString texto = textoDoPdf(pdf);
    for (const QString& esperado :
         {u"Relatório de envio de NFS-e"_s, fCabecalho.empresa, fCabecalho.cnpj, QFileInfo(fRetorno).fileName(),
          u"lote-valido.txt"_s, TRelatorioEnvio::Sha256(fLote), TRelatorioEnvio::Sha256(fRetorno),
          u"Código do usuário: 1"_s, u"Página 1 de 1"_s, u"9999 - "_s})
        QVERIFY2(texto.contains(esperado), qPrintable(esperado + u" não está em:\n"_s + texto));
    for (const TRelatorioEnvio::TNota& n : r.Notas()) {
        // The note's row: line, RPS, series, type and date; on it, the outcome, the NFS-e number of an accepted
        // note and the message's first word.
        const QRegularExpression linha(QStringLiteral("^[ \\t]*%1[ \\t]+%2[ \\t]+%3[ \\t]+%4[ \\t]+%5[ \\t].*$")
                                           .arg(n.linha)
                                           .arg(n.nrRps)
                                           .arg(n.serieRps)
                                           .arg(n.tipoRps)
                                           .arg(n.emissaoRps.toString(u"dd/MM/yyyy"_s)),
                                       QRegularExpression::MultilineOption);
        const QString achada = linha.match(texto).captured(0);
        QVERIFY2(!achada.isEmpty(), qPrintable(u"linha %1 não está no texto:\n"_s.arg(n.linha) + texto));
        const QString resto = QStringLiteral("[ \\t]%1[ \\t]+%2%3")
                                  .arg(QRegularExpression::escape(TRelatorioEnvio::TextoSituacao(n.situacao)),
                                       n.nrNfse > 0 ? QString::number(n.nrNfse) + u"[ \\t]+"_s : QString(),
                                       QRegularExpression::escape(n.mensagem.section(u' ', 0, 0)));
        QVERIFY2(achada.contains(QRegularExpression(resto)), qPrintable(achada + u"\n"_s + resto));
    }
    for (const TEnvioNotas::TSituacao s : TRelatorioEnvio::kSituacoes) {
        const QString total = QStringLiteral("%1\\s+%2\\s+%3\\s+%4")
                                  .arg(QRegularExpression::escape(TRelatorioEnvio::TextoSituacao(s)))
                                  .arg(esperados[s].notas)
                                  .arg(QRegularExpression::escape(TRelatorioEnvio::TextoValor(esperados[s].servicos)),
                                       QRegularExpression::escape(TRelatorioEnvio::TextoValor(esperados[s].iss)));
        QVERIFY2(texto.contains(QRegularExpression(total)), qPrintable(total + u"\n"_s + texto));
    }
    const TRelatorioEnvio::TTotal geral = r.TotalGeral();
    QVERIFY(texto.contains(QRegularExpression(QStringLiteral("Total\\s+12\\s+%1\\s+%2")
                                                  .arg(QRegularExpression::escape(TRelatorioEnvio::TextoValor(geral.servicos)),
                                                       QRegularExpression::escape(TRelatorioEnvio::TextoValor(geral.iss))))));

    // The spreadsheet against the grid: every shown column of every row, as the grid shows it, but the
    // answer's column holds the message whole.
    const QString csv = fPasta.filePath(u"envio.csv"_s);
    r.GravarPlanilha(fNotas, csv);
    bool marca = false;
    const QList<QStringList> planilha = lerPlanilha(csv, &marca);
    QVERIFY(marca);
    QCOMPARE(planilha.size(), 13);
    QCOMPARE(planilha.first(), TRelatorioEnvio::TitulosPlanilha());
    TNotasModel grade(&fNotas);
    for (int linha = 0; linha < 12; ++linha) {
        const QStringList& celulas = planilha[linha + 1];
        QCOMPARE(celulas.size(), planilha.first().size());
        QCOMPARE(celulas.first(), TRelatorioEnvio::TextoSituacao(fDesfechos[static_cast<size_t>(linha)].situacao));
        int c = 1;
        for (int coluna = 0; coluna < grade.columnCount(); ++coluna) {
            if (kCamposNota[static_cast<size_t>(coluna)].largura == kOculta) continue;
            const QString titulo = grade.headerData(coluna, Qt::Horizontal).toString();
            QCOMPARE(planilha.first()[c], titulo);
            const QString esperado = coluna == static_cast<int>(TCampoNota::pst_retorno)
                                         ? fDesfechos[static_cast<size_t>(linha)].dsLog
                                         : grade.index(linha, coluna).data().toString();
            QVERIFY2(celulas[c] == esperado,
                     qPrintable(u"%1, linha %2: \"%3\" e não \"%4\""_s.arg(titulo).arg(linha + 1).arg(celulas[c], esperado)));
            ++c;
        }
    }
    // Amounts with the decimal comma and dates DD/MM/AAAA.
    const int servicos = static_cast<int>(planilha.first().indexOf(u"R$ Serviços"_s));
    QVERIFY(QRegularExpression(u"^\\d+,\\d\\d$"_s).match(planilha[1][servicos]).hasMatch());
    const int emissao = static_cast<int>(planilha.first().indexOf(u"Emissão RPS"_s));
    QVERIFY(QRegularExpression(u"^\\d\\d/\\d\\d/\\d{4}$"_s).match(planilha[1][emissao]).hasMatch());
}

// The report of the same send made later from its return file: the same outcomes, numbers and messages; the
// company and the times from the file.
void TstRelatorio::retornoDoExemplo() {
    TClientDataSet retorno;
    CriaCDSNotas(retorno);
    TNFSeValidate carga(fRetorno);
    carga.Validate(retorno, true);
    const TRelatorioEnvio r = TRelatorioEnvio::DoRetorno(retorno, carga.GetMunicipio(), fRetorno);
    const TRelatorioEnvio doEnvio = TRelatorioEnvio::DoEnvio(fNotas, fCabecalho, fDesfechos);
    QCOMPARE(r.Notas().size(), doEnvio.Notas().size());
    for (size_t i = 0; i < r.Notas().size(); ++i) {
        QCOMPARE(r.Notas()[i].situacao, doEnvio.Notas()[i].situacao);
        QCOMPARE(r.Notas()[i].nrNfse, doEnvio.Notas()[i].nrNfse);
        QCOMPARE(r.Notas()[i].mensagem, doEnvio.Notas()[i].mensagem);
        QCOMPARE(r.Notas()[i].servicos, doEnvio.Notas()[i].servicos);
    }
    const TRelatorioEnvio::TCabecalho& c = r.Cabecalho();
    QCOMPARE(c.cmc, fCabecalho.cmc);
    QCOMPARE(c.inicio.toString(u"yyyyMMddHHmmss"_s), QFileInfo(fRetorno).fileName().mid(14, 14));
    QVERIFY(c.fim.isValid());
    QCOMPARE(c.sha256Retorno, fCabecalho.sha256Retorno);
    QVERIFY(!c.empresa.isEmpty());

    const QString pdf = fPasta.filePath(u"retorno.pdf"_s);
    TRelatorioPdf::Gravar(r, pdf);
    const QString texto = textoDoPdf(pdf);
    for (const QString& esperado : {u"não informado (relatório feito do arquivo de retorno)"_s,
                                    u"Início (acesso, hora do servidor)"_s, QFileInfo(fRetorno).fileName()})
        QVERIFY2(texto.contains(esperado), qPrintable(esperado));
}

// Cells that a spreadsheet would misread: formulas never run, separators and quotes stay inside their cell,
// and everything reads back as it was.
void TstRelatorio::celulasDaPlanilha_data() {
    QTest::addColumn<QString>("tomador");
    QTest::addColumn<QString>("mensagem");
    QTest::addColumn<QString>("tomadorLido");
    QTest::addColumn<QString>("mensagemLida");
    QTest::newRow("fórmula no nome") << u"=HYPERLINK(\"http://x\";\"y\")"_s << u"OK! NFS-e gerada"_s
                                     << u"'=HYPERLINK(\"http://x\";\"y\")"_s << u"OK! NFS-e gerada"_s;
    QTest::newRow("mais, menos e arroba") << u"+55 Ltda"_s << u"-1 erro; @SUM(A1)"_s << u"'+55 Ltda"_s
                                          << u"'-1 erro; @SUM(A1)"_s;
    QTest::newRow("arroba") << u"@empresa"_s << u"ERRO: \"RPS\" repetido"_s << u"'@empresa"_s
                            << u"ERRO: \"RPS\" repetido"_s;
    QTest::newRow("quebra de linha na mensagem")
        << u"Cliente; Filial \"Sul\""_s << u"ERRO!\rLinha dois"_s << u"Cliente; Filial \"Sul\""_s << u"ERRO!\rLinha dois"_s;
    QTest::newRow("acentos") << u"Açaí & Cia São João"_s << u"Não processada"_s << u"Açaí & Cia São João"_s
                             << u"Não processada"_s;
}

void TstRelatorio::celulasDaPlanilha() {
    QFETCH(QString, tomador);
    QFETCH(QString, mensagem);
    QFETCH(QString, tomadorLido);
    QFETCH(QString, mensagemLida);
    TClientDataSet notas;
    CriaCDSNotas(notas);
    TNFSeValidate(fLotes.grava(LinhaTeste::arquivo({LinhaTeste().set("pnm_razaosocialtomador", tomador)})))
        .Validate(notas, false);
    TEnvioNotas::TDesfecho d;
    d.situacao = TEnvioNotas::TSituacao::Recusada;
    d.dsLog = mensagem;
    const TRelatorioEnvio r = TRelatorioEnvio::DoEnvio(notas, {}, {d});
    const QString csv = fPasta.filePath(u"celulas.csv"_s);
    r.GravarPlanilha(notas, csv);
    const QList<QStringList> planilha = lerPlanilha(csv);
    QCOMPARE(planilha.size(), 2);
    QCOMPARE(planilha[1].size(), planilha[0].size());
    QCOMPARE(planilha[1][planilha[0].indexOf(u"Razão Social Tomador"_s)], tomadorLido);
    QCOMPARE(planilha[1][planilha[0].indexOf(u"Status do Retorno"_s)], mensagemLida);
    QCOMPARE(planilha[1][0], u"Recusada"_s);
}

// A message longer than a page is in the report whole, its row going on over the next pages, and every
// page says which of how many it is.
void TstRelatorio::mensagemLongaAtravessaPaginas() {
    TClientDataSet notas;
    CriaCDSNotas(notas);
    QList<QByteArray> linhas;
    for (int i = 1; i <= 40; ++i)
        linhas << LinhaTeste().set("pnr_rps", LinhaTeste::zeros(i, 15));
    TNFSeValidate(fLotes.grava(LinhaTeste::arquivo(linhas))).Validate(notas, false);
    QStringList palavras;
    for (int i = 1; i <= 900; ++i)
        palavras << u"P%1Q"_s.arg(i, 4, 10, QLatin1Char('0'));
    std::vector<TEnvioNotas::TDesfecho> desfechos(40);
    for (int i = 0; i < 40; ++i) {
        desfechos[static_cast<size_t>(i)].linha = i;
        desfechos[static_cast<size_t>(i)].situacao = TEnvioNotas::TSituacao::Aceita;
        desfechos[static_cast<size_t>(i)].dsLog = i == 20 ? palavras.join(u' ') : u"OK! NFS-e gerada"_s;
    }
    const TRelatorioEnvio r = TRelatorioEnvio::DoEnvio(notas, {}, desfechos);
    const QString pdf = fPasta.filePath(u"longa.pdf"_s);
    TRelatorioPdf::Gravar(r, pdf);
    const QString texto = textoDoPdf(pdf);
    const int paginas = static_cast<int>(texto.count(u'\f'));
    QVERIFY2(paginas >= 3, qPrintable(texto));
    for (int p = 1; p <= paginas; ++p)
        QVERIFY2(texto.contains(u"Página %1 de %2"_s.arg(p).arg(paginas)), qPrintable(u"página %1"_s.arg(p)));
    for (const QString& palavra : palavras)
        QVERIFY2(texto.contains(palavra), qPrintable(palavra));
    QCOMPARE(r.Total(TEnvioNotas::TSituacao::Aceita).notas, 40);
}

// A file that cannot be written is said with its name; a file of that name already there stays as it was.
void TstRelatorio::arquivoQueNaoPodeSerGravado() {
    const TRelatorioEnvio r = TRelatorioEnvio::DoEnvio(fNotas, fCabecalho, fDesfechos);
    const QString semPasta = fPasta.filePath(u"não existe/relatório.pdf"_s);
    for (const bool pdf : {true, false}) {
        try {
            if (pdf)
                TRelatorioPdf::Gravar(r, semPasta);
            else
                r.GravarPlanilha(fNotas, semPasta);
            QFAIL("written into a folder that does not exist");
        } catch (const EFalha& f) {
            QVERIFY2(f.texto().contains(semPasta), qPrintable(f.texto()));
        }
    }
    // A disk that fills up while the report is written (a file size limit here): the earlier report of that
    // name is kept whole, and nothing else is left in the folder.
    QTemporaryDir pasta;
    const QString anterior = QDir(pasta.path()).filePath(u"relatorio.pdf"_s);
    QFile f(anterior);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("anterior");
    f.close();
    struct rlimit antes {};
    getrlimit(RLIMIT_FSIZE, &antes);
    const auto sinalAntes = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit limite = antes;
    limite.rlim_cur = 2000;
    setrlimit(RLIMIT_FSIZE, &limite);
    int falhas = 0;
    for (const bool pdf : {true, false}) {
        try {
            if (pdf)
                TRelatorioPdf::Gravar(r, anterior);
            else
                r.GravarPlanilha(fNotas, anterior);
        } catch (const EFalha& falha) {
            ++falhas;
            QVERIFY2(falha.texto().contains(anterior), qPrintable(falha.texto()));
        }
    }
    setrlimit(RLIMIT_FSIZE, &antes);
    std::signal(SIGXFSZ, sinalAntes);
    QCOMPARE(falhas, 2);
    QVERIFY(f.open(QIODevice::ReadOnly));
    QCOMPARE(f.readAll(), QByteArray("anterior"));
    QCOMPARE(QDir(pasta.path()).entryList(QDir::Files | QDir::Hidden), QStringList{u"relatorio.pdf"_s});
}

// A return file's line longer than the report keeps (kLinhaNoRelatorio bytes): the message is shown as far as
// that and ends in the visible mark, in the PDF and in the spreadsheet; a line up to that length is shown whole,
// without the mark.
void TstRelatorio::mensagemLongaDoRetorno_data() {
    QTest::addColumn<int>("tamanho"); // of the return line, note and message
    QTest::addColumn<bool>("cortada");
    QTest::newRow("um byte a menos") << TRelatorioEnvio::kLinhaNoRelatorio - 1 << false;
    QTest::newRow("no limite") << TRelatorioEnvio::kLinhaNoRelatorio << false;
    QTest::newRow("um byte a mais") << TRelatorioEnvio::kLinhaNoRelatorio + 1 << true;
    QTest::newRow("mais do que a tabela guarda") << TRelatorioEnvio::kLinhaNoRelatorio + 2 << true;
    QTest::newRow("20.000 bytes") << 20000 << true;
}

void TstRelatorio::mensagemLongaDoRetorno() {
    QFETCH(int, tamanho);
    QFETCH(bool, cortada);
    QFile original(fRetorno);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QList<QByteArray> linhas = original.readAll().split('\n');
    linhas.removeAll(QByteArray());
    QVERIFY(!linhas.isEmpty());
    // The first line's message replaced by one of words W00001, W00002 ... that makes the line tamanho bytes.
    const QByteArray nota = TArquivoRetorno::ParteLote(linhas[0].chopped(1));
    QByteArray mensagem = "ERRO! ";
    for (int i = 1; nota.size() + mensagem.size() < tamanho; ++i)
        mensagem += "W" + QByteArray::number(i).rightJustified(5, '0') + ' ';
    mensagem = mensagem.left(tamanho - nota.size());
    mensagem.back() = 'Z';
    linhas[0] = nota + mensagem + '\r';
    const QString arquivo = fPasta.filePath(QFileInfo(fRetorno).fileName() + u".longo"_s);
    QFile f(arquivo);
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    f.write(linhas.join('\n') + '\n');
    f.close();

    TClientDataSet retorno;
    CriaCDSNotas(retorno);
    TNFSeValidate carga(arquivo);
    carga.Validate(retorno, true);
    const TRelatorioEnvio r = TRelatorioEnvio::DoRetorno(retorno, carga.GetMunicipio(), arquivo);
    const QByteArray visto = mensagem.left(TRelatorioEnvio::kLinhaNoRelatorio - nota.size());
    const QString esperada =
        QString::fromLatin1(visto).trimmed() + (cortada ? TRelatorioEnvio::kMarcaCorte : QString());
    QCOMPARE(r.Notas()[0].mensagem, esperada);

    const QString csv = fPasta.filePath(u"longa.csv"_s);
    r.GravarPlanilha(retorno, csv);
    const QList<QStringList> planilha = lerPlanilha(csv);
    QCOMPARE(planilha[1][planilha[0].indexOf(u"Status do Retorno"_s)], esperada);
    const QString pdf = fPasta.filePath(u"longa.pdf"_s);
    TRelatorioPdf::Gravar(r, pdf);
    const QString texto = textoDoPdf(pdf);
    const QString ultima = QString::fromLatin1(visto.trimmed().split(' ').last());
    QVERIFY2(texto.contains(ultima), qPrintable(ultima));
    QCOMPARE(texto.contains(u"[texto cortado]"_s), cortada);
}

// The report and the spreadsheet name customers and their CPF/CNPJ: readable by the user alone, as the return
// files are, also where they replace a file that others could read.
void TstRelatorio::soDoDono() {
    const TRelatorioEnvio r = TRelatorioEnvio::DoEnvio(fNotas, fCabecalho, fDesfechos);
    const mode_t mascara = ::umask(022);
    for (const bool existente : {false, true}) {
        for (const QString& nome : {u"dono.pdf"_s, u"dono.csv"_s}) {
            const QString caminho = fPasta.filePath(nome);
            QFile::remove(caminho);
            if (existente) {
                QFile f(caminho);
                QVERIFY(f.open(QIODevice::WriteOnly));
                f.close();
                QCOMPARE(::chmod(QFile::encodeName(caminho).constData(), 0644), 0);
            }
            if (nome.endsWith(u".pdf"_s))
                TRelatorioPdf::Gravar(r, caminho);
            else
                r.GravarPlanilha(fNotas, caminho);
            struct stat st {};
            QCOMPARE(::stat(QFile::encodeName(caminho).constData(), &st), 0);
            QVERIFY2((st.st_mode & 07777) == 0600, qPrintable(u"%1: %2"_s.arg(nome).arg(st.st_mode & 07777, 0, 8)));
        }
    }
    ::umask(mascara);
}

QTEST_MAIN(TstRelatorio)
#include "tst_relatorio.moc"
