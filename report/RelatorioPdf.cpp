/*
 * Draws a sending report as a landscape A4 PDF and writes it so that a failed attempt leaves an
 * earlier file in place. Gravar sets up the writer first, because TDesenho reads the page size
 * from it when constructed. TDesenho then works in two passes: paginar measures the header and
 * splits the notes into pieces per page, and Desenhar paints those pieces. Both passes must use
 * the same heights, widths and wrapping, or rows would run into the footer. PedeRelatorioPdf and
 * AplicacaoDaLinhaDeComando pick the kind of application that drawing text needs.
 */
#include "report/RelatorioPdf.h"

#include "platform/Falha.h"
#include "platform/VersaoPrograma.h"
#include "server/SessaoEnvio.h"

#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>

#include <algorithm>
#include <vector>

QColor CoresNota::Cor(TCorRetorno pCor) {
    switch (pCor) {
    case TCorRetorno::Processada:
        return Processada;
    case TCorRetorno::Falhou:
        return Falhou;
    case TCorRetorno::Nenhuma:
        break;
    }
    return Nenhuma;
}

namespace {

constexpr int kResolucao = 300; // dots per inch of the page's coordinates
const QColor kAzul(0x28, 0x4B, 0x86); // the window's titles
const QColor kLinhaGrade(0xA0, 0xA8, 0xB4);
const QColor kFundoTitulos(0xE8, 0xEE, 0xF7);

// Turns millimetres into dots of the page: 25.4 mm give 300, 10 mm about 118.
double mm(double pMilimetros) {
    return pMilimetros * kResolucao / 25.4;
}

QFont fonte(double pPontos, bool pNegrito = false) {
    // Arial's metrics, where Arial is missing; the PDF carries the glyphs it uses.
    QFont f(QStringLiteral("Liberation Sans"));
    f.setStyleHint(QFont::SansSerif);
    f.setPointSizeF(pPontos);
    f.setBold(pNegrito);
    return f;
}

// Breaks a text into lines no wider than pLargura: at blanks where it can, inside a word too long for a line,
// and at every line break of the text (a carriage return, as the server's messages hold them, or a line
// feed). Never empty.
QStringList quebrar(const QString& pTexto, const QFontMetricsF& pMetricas, double pLargura) {
    QStringList linhas;
    QString texto = pTexto;
    // The pair is replaced first: handling the lone carriage return before it would turn one line
    // break into two.
    texto.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
    for (const QString& paragrafo : texto.split(QLatin1Char('\n'))) {
        QString atual;
        for (const QString& palavra : paragrafo.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
            const QString junto = atual.isEmpty() ? palavra : atual + QLatin1Char(' ') + palavra;
            if (pMetricas.horizontalAdvance(junto) <= pLargura) {
                atual = junto;
                continue;
            }
            if (!atual.isEmpty()) linhas << atual;
            atual = palavra;
            // A word wider than the line is cut where the line ends.
            while (pMetricas.horizontalAdvance(atual) > pLargura && atual.size() > 1) {
                // cabe starts at 1 so that each round takes at least one character and the loop
                // ends even in a column narrower than a letter. With room for four letters of
                // equal width, "ab cdefghij" gives ab, cdef and ghij.
                qsizetype cabe = 1;
                while (cabe < atual.size() && pMetricas.horizontalAdvance(atual.left(cabe + 1)) <= pLargura)
                    ++cabe;
                linhas << atual.left(cabe);
                atual = atual.mid(cabe);
            }
        }
        // A blank paragraph adds an empty line here. Empty lines at the end are removed below, but
        // one line stays, so a cell without text still counts as one line high.
        linhas << atual;
    }
    while (linhas.size() > 1 && linhas.last().isEmpty())
        linhas.removeLast();
    return linhas;
}

// The notes' table: its columns, in millimetres; the last one takes what the page leaves.
struct TColuna {
    const char* titulo;
    double largura;
    Qt::Alignment alinhamento;
    bool quebra; // the text wraps; otherwise one line
};

// The order must match celulas, which fills the cells by position, and kColunaSituacao, which is
// an index into this table. The fixed widths add up to 214 mm; of the 277 mm that landscape A4
// leaves between margins of 10 mm, the message gets 63 mm.
const TColuna kColunas[] = {
    {"Linha", 11, Qt::AlignRight, false},
    {"RPS", 22, Qt::AlignRight, false},
    {"Série", 10, Qt::AlignRight, false},
    {"Tipo", 8, Qt::AlignRight, false},
    {"Emissão", 17, Qt::AlignLeft, false},
    {"CPF/CNPJ do tomador", 29, Qt::AlignLeft, true},
    {"Tomador", 40, Qt::AlignLeft, true},
    {"Serviços (R$)", 22, Qt::AlignRight, false},
    {"ISS (R$)", 18, Qt::AlignRight, false},
    {"Situação", 19, Qt::AlignLeft, false},
    {"NFS-e", 18, Qt::AlignRight, false},
    {"Mensagem do servidor", 0, Qt::AlignLeft, true},
};
constexpr int kQuantidadeColunas = static_cast<int>(std::size(kColunas));
constexpr int kColunaSituacao = 9; // in bold

// Gives one text per column of kColunas, in its order; linhasDaNota and trecho index the list up
// to kQuantidadeColunas. An invalid issue date and an NFS-e number of zero or less give empty
// cells.
QStringList celulas(const TRelatorioEnvio::TNota& n) {
    return {QString::number(n.linha),
            QString::number(n.nrRps),
            QString::number(n.serieRps),
            QString::number(n.tipoRps),
            n.emissaoRps.isValid() ? n.emissaoRps.toString(QStringLiteral("dd/MM/yyyy")) : QString(),
            n.documentoTomador,
            n.nomeTomador,
            TRelatorioEnvio::TextoValor(n.servicos),
            TRelatorioEnvio::TextoValor(n.iss),
            TRelatorioEnvio::TextoSituacao(n.situacao),
            n.nrNfse > 0 ? QString::number(n.nrNfse) : QString(),
            n.mensagem};
}

QString dataHora(const QDateTime& pValor) {
    return pValor.isValid() ? pValor.toString(QStringLiteral("dd/MM/yyyy HH:mm:ss")) : QStringLiteral("não informado");
}

// The pieces of the notes that go on one page: a note's lines from primeira, quantas of them.
struct TTrecho {
    int nota;
    int primeira;
    int quantas;
};

// Lays out and paints one report on one writer. It keeps references to both, so they must outlive
// it. The constructor fixes the measures that layout and painting share.
class TDesenho {
public:
    // fMetricas is built for the writer as paint device, so widths come out in the dots of its
    // page; metrics of another device would wrap differently from what is painted. It needs
    // fTexto, which is therefore declared before it.
    TDesenho(QPdfWriter& pEscritor, const TRelatorioEnvio& pRelatorio)
        : fEscritor(pEscritor), fRelatorio(pRelatorio), fTexto(fonte(7)), fTextoNegrito(fonte(7, true)),
          fMetricas(fTexto, &pEscritor), fLarguraPagina(pEscritor.width()), fAlturaPagina(pEscritor.height()) {
        fAlturaLinha = fMetricas.lineSpacing();
        fFolga = mm(0.8);
        double usada = 0;
        for (const TColuna& c : kColunas)
            usada += mm(c.largura);
        // This needs the finished sum: a column of width 0 gets what the others leave, so the
        // table can hold only one such column.
        for (const TColuna& c : kColunas)
            fLarguras.push_back(c.largura > 0 ? mm(c.largura) : fLarguraPagina - usada);
        // Rows end above this line; the 6 mm below it are for the footer that rodape draws.
        fRodape = fAlturaPagina - mm(6);
        fAlturaTitulos = fAlturaLinha * 2 + 2 * fFolga;
    }

    void Desenhar() {
        // The pages are split before painting starts, since each footer names the total number of
        // pages.
        paginar();
        QPainter p;
        if (!p.begin(&fEscritor)) throw EFalha::erro(QStringLiteral("Não foi possível começar o relatório."));
        fPintor = &p;
        const int paginas = static_cast<int>(fPaginas.size());
        for (int pagina = 0; pagina < paginas; ++pagina) {
            if (pagina > 0 && !fEscritor.newPage())
                throw EFalha::erro(QStringLiteral("Não foi possível acrescentar uma página ao relatório."));
            double y = pagina == 0 ? cabecalho(true) : cabecalho(false);
            y = titulos(y);
            for (const TTrecho& t : fPaginas[static_cast<size_t>(pagina)])
                y = trecho(t, y);
            rodape(pagina + 1, paginas);
        }
        p.end();
    }

private:
    // --- Layout ---

    int linhasDaNota(const TRelatorioEnvio::TNota& n) const {
        // Finds the line count of the tallest wrapped cell, at least 1. The width must be the one
        // trecho wraps with, or the row would be too short for its text.
        const QStringList textos = celulas(n);
        qsizetype linhas = 1;
        for (int c = 0; c < kQuantidadeColunas; ++c)
            if (kColunas[c].quebra)
                linhas = std::max(linhas, quebrar(textos[c], fMetricas, fLarguras[c] - 2 * fFolga).size());
        return static_cast<int>(linhas);
    }

    // Fills fPaginas by following the same y that Desenhar will reach: header, titles, then for
    // each piece its lines plus fFolga above and below. trecho must advance by that same height.
    void paginar() {
        // The first page's header is measured by drawing it nowhere.
        const double inicioPrimeira = medirCabecalho();
        // Must equal what cabecalho(false) returns, three lines.
        const double inicioOutras = fAlturaLinha * 3;
        const auto& notas = fRelatorio.Notas();
        // One page exists from the start, so a report without notes still shows its header and
        // totals.
        fPaginas.assign(1, {});
        double y = inicioPrimeira + fAlturaTitulos;
        // The lines that fit on a fresh later page; this decides below whether a note can stay
        // whole.
        const int porPagina = static_cast<int>((fRodape - inicioOutras - fAlturaTitulos - 2 * fFolga) / fAlturaLinha);
        for (int i = 0; i < static_cast<int>(notas.size()); ++i) {
            int restantes = linhasDaNota(notas[static_cast<size_t>(i)]);
            int primeira = 0;
            while (restantes > 0) {
                // With porPagina at 40, a note of 5 lines where 3 fit moves whole to a new page.
                // One of 50 lines where 10 fit puts 10 here, and its remaining 40 fill the next
                // page.
                const int cabem = static_cast<int>((fRodape - y - 2 * fFolga) / fAlturaLinha);
                // A note that does not fit goes whole to the next page when it fits there; one taller than a
                // page is split, its lines going on over the pages after.
                if (cabem < 1 || (cabem < restantes && restantes <= porPagina)) {
                    fPaginas.emplace_back();
                    y = inicioOutras + fAlturaTitulos;
                    continue;
                }
                const int quantas = std::min(cabem, restantes);
                fPaginas.back().push_back({i, primeira, quantas});
                y += quantas * fAlturaLinha + 2 * fFolga;
                primeira += quantas;
                restantes -= quantas;
            }
        }
    }

    // Runs cabecalho with fMedindo set, so the height comes from the same code that paints it. No
    // painter exists yet at this point: whatever cabecalho calls must leave fPintor alone while
    // fMedindo is true.
    double medirCabecalho() {
        fMedindo = true;
        const double y = cabecalho(true);
        fMedindo = false;
        return y;
    }

    // --- Drawing ---

    void texto(const QRectF& pLugar, const QString& pTexto, const QFont& pFonte, Qt::Alignment pAlinhamento,
               const QColor& pCor = Qt::black) {
        if (fMedindo) return;
        fPintor->setFont(pFonte);
        fPintor->setPen(pCor);
        fPintor->drawText(pLugar, static_cast<int>(pAlinhamento | Qt::AlignTop | Qt::TextSingleLine), pTexto);
    }

    // "Rótulo: valor" pairs on one line from x; returns where the line ends.
    double pares(double y, const QList<std::pair<QString, QString>>& pPares, const QFont& pFonte,
                 const QFont& pNegrito) {
        // Labels are bold and values are not, so each needs its own metrics for the next text to
        // start in the right place.
        const QFontMetricsF m(pFonte, &fEscritor);
        const QFontMetricsF mn(pNegrito, &fEscritor);
        double x = 0;
        for (const auto& [rotulo, valor] : pPares) {
            const QString r = rotulo + QStringLiteral(": ");
            texto(QRectF(x, y, fLarguraPagina - x, m.lineSpacing()), r, pNegrito, Qt::AlignLeft);
            x += mn.horizontalAdvance(r);
            texto(QRectF(x, y, fLarguraPagina - x, m.lineSpacing()), valor, pFonte, Qt::AlignLeft);
            x += m.horizontalAdvance(valor) + mm(8);
        }
        return y + m.lineSpacing() * 1.25;
    }

    // Draws the full header on the first page and a short one on the others, and returns where the
    // column titles start. Most missing values are written out as not informed instead of being
    // left blank.
    double cabecalho(bool pPrimeira) {
        const TRelatorioEnvio::TCabecalho& c = fRelatorio.Cabecalho();
        const QString empresa = c.empresa.isEmpty() ? QStringLiteral("não informada") : c.empresa;
        const QString naoInformado = QStringLiteral("não informado");
        if (!pPrimeira) {
            // The other pages: whose report this is, in one line.
            const QString linha = QStringLiteral("Relatório de envio de NFS-e — %1 — %2")
                                      .arg(empresa, c.arquivoRetorno.isEmpty() ? naoInformado : c.arquivoRetorno);
            texto(QRectF(0, 0, fLarguraPagina, fAlturaLinha * 1.5), linha, fonte(8, true), Qt::AlignLeft, kAzul);
            if (!fMedindo) {
                fPintor->setPen(QPen(kAzul, mm(0.3)));
                fPintor->drawLine(QPointF(0, fAlturaLinha * 2), QPointF(fLarguraPagina, fAlturaLinha * 2));
            }
            return fAlturaLinha * 3;
        }
        const QFont titulo = fonte(14, true);
        texto(QRectF(0, 0, fLarguraPagina, mm(8)), QStringLiteral("Relatório de envio de NFS-e"), titulo,
              Qt::AlignLeft, kAzul);
        double y = QFontMetricsF(titulo, &fEscritor).lineSpacing() * 1.3;
        const QFont normal = fonte(8);
        const QFont negrito = fonte(8, true);
        // cmc counts as missing at 0, whereas for usuario further down zero is a value and only a
        // negative code is missing.
        y = pares(y,
                  {{QStringLiteral("Empresa"), empresa},
                   {QStringLiteral("CNPJ"), c.cnpj.isEmpty() ? naoInformado : c.cnpj},
                   {QStringLiteral("Inscrição municipal (CMC)"), c.cmc > 0 ? QString::number(c.cmc) : naoInformado}},
                  normal, negrito);
        y = pares(y,
                  {{QStringLiteral("Município"),
                    c.nomeMunicipio.isEmpty() ? QString::number(c.municipio)
                                              : QStringLiteral("%1 - %2").arg(c.municipio).arg(c.nomeMunicipio)}},
                  normal, negrito);
        if (c.doRetorno)
            y = pares(y,
                      {{QStringLiteral("Arquivo de lote"),
                        QStringLiteral("não informado (relatório feito do arquivo de retorno)")}},
                      normal, negrito);
        else
            y = pares(y,
                      {{QStringLiteral("Arquivo de lote"), c.arquivoLote.isEmpty() ? naoInformado : c.arquivoLote},
                       {QStringLiteral("SHA-256"), c.sha256Lote.isEmpty() ? naoInformado : c.sha256Lote}},
                      normal, negrito);
        y = pares(y,
                  {{QStringLiteral("Arquivo de retorno"), c.arquivoRetorno.isEmpty() ? naoInformado : c.arquivoRetorno},
                   {QStringLiteral("SHA-256"), c.sha256Retorno.isEmpty() ? naoInformado : c.sha256Retorno}},
                  normal, negrito);
        y = pares(y,
                  {{c.doRetorno ? QStringLiteral("Início (acesso, hora do servidor)") : QStringLiteral("Início"),
                    dataHora(c.inicio)},
                   {c.doRetorno ? QStringLiteral("Fim (última gravação do retorno)") : QStringLiteral("Fim"),
                    dataHora(c.fim)},
                   {QStringLiteral("Código do usuário"), c.usuario >= 0 ? QString::number(c.usuario) : naoInformado}},
                  normal, negrito);
        y += fAlturaLinha * 0.5;
        y = totais(y);
        y = legenda(y);
        return y + fAlturaLinha;
    }

    // Draws a row for each situation in kSituacoes, even one without notes, then the general
    // total, which comes from the report and is not added up here.
    double totais(double y) {
        const double larguras[] = {mm(32), mm(20), mm(40), mm(32)};
        const QStringList titulos{QStringLiteral("Situação"), QStringLiteral("Notas"),
                                  QStringLiteral("Valor dos serviços (R$)"), QStringLiteral("ISS (R$)")};
        const double altura = fAlturaLinha + 2 * fFolga;
        // linha holds y by reference and moves it down one row at each call, so the order of the
        // calls is the order of the rows. It needs four texts, one for each width.
        auto linha = [&](const QStringList& pTextos, const QFont& pFonte, const QColor& pFundo) {
            double x = 0;
            for (int i = 0; i < 4; ++i) {
                const QRectF celula(x, y, larguras[i], altura);
                if (!fMedindo) {
                    fPintor->fillRect(celula, pFundo);
                    fPintor->setPen(QPen(kLinhaGrade, mm(0.15)));
                    fPintor->drawRect(celula);
                }
                texto(celula.adjusted(fFolga, fFolga, -fFolga, -fFolga), pTextos[i], pFonte,
                      i == 0 ? Qt::AlignLeft : Qt::AlignRight);
                x += larguras[i];
            }
            y += altura;
        };
        texto(QRectF(0, y, fLarguraPagina, fAlturaLinha * 1.5), QStringLiteral("Totais por situação"), fonte(9, true),
              Qt::AlignLeft, kAzul);
        y += fAlturaLinha * 1.8;
        linha(titulos, fTextoNegrito, kFundoTitulos);
        for (const TEnvioNotas::TSituacao s : TRelatorioEnvio::kSituacoes) {
            const TRelatorioEnvio::TTotal t = fRelatorio.Total(s);
            linha({TRelatorioEnvio::TextoSituacao(s), QString::number(t.notas),
                   TRelatorioEnvio::TextoValor(t.servicos), TRelatorioEnvio::TextoValor(t.iss)},
                  fTexto, Qt::white);
        }
        const TRelatorioEnvio::TTotal g = fRelatorio.TotalGeral();
        linha({QStringLiteral("Total"), QString::number(g.notas), TRelatorioEnvio::TextoValor(g.servicos),
               TRelatorioEnvio::TextoValor(g.iss)},
              fTextoNegrito, kFundoTitulos);
        return y + fAlturaLinha * 0.6;
    }

    double legenda(double y) {
        const double lado = fAlturaLinha * 0.9;
        double x = 0;
        const std::pair<QColor, QString> itens[] = {
            {CoresNota::Processada, QStringLiteral("resposta que começa com \"OK!\": NFS-e processada com sucesso")},
            {CoresNota::Falhou, QStringLiteral("resposta que começa com \"ERR\": erro ao processar a NFS-e")},
            {CoresNota::Nenhuma, QStringLiteral("outra resposta, ou nenhuma")},
        };
        texto(QRectF(x, y, fLarguraPagina, fAlturaLinha), QStringLiteral("Cores das linhas (as da grade):"),
              fTextoNegrito, Qt::AlignLeft);
        // fMetricas measures the regular font while this label is bold, hence the tenth added to
        // its width.
        x += fMetricas.horizontalAdvance(QStringLiteral("Cores das linhas (as da grade):")) * 1.1 + mm(2);
        for (const auto& [cor, rotulo] : itens) {
            if (!fMedindo) {
                fPintor->fillRect(QRectF(x, y, lado, lado), cor);
                fPintor->setPen(QPen(kLinhaGrade, mm(0.15)));
                fPintor->drawRect(QRectF(x, y, lado, lado));
            }
            x += lado + mm(1.5);
            texto(QRectF(x, y, fLarguraPagina - x, fAlturaLinha), rotulo, fTexto, Qt::AlignLeft);
            x += fMetricas.horizontalAdvance(rotulo) + mm(6);
        }
        return y + fAlturaLinha * 1.5;
    }

    // Paints without asking fMedindo, unlike the parts of the header, so it may run only once
    // fPintor is set.
    double titulos(double y) {
        double x = 0;
        for (int c = 0; c < kQuantidadeColunas; ++c) {
            const QRectF celula(x, y, fLarguras[c], fAlturaTitulos);
            fPintor->fillRect(celula, kFundoTitulos);
            fPintor->setPen(QPen(kLinhaGrade, mm(0.15)));
            fPintor->drawRect(celula);
            // Titles may take two lines.
            fPintor->setFont(fTextoNegrito);
            fPintor->setPen(Qt::black);
            fPintor->drawText(celula.adjusted(fFolga, fFolga, -fFolga, -fFolga),
                              static_cast<int>(kColunas[c].alinhamento | Qt::AlignVCenter | Qt::TextWordWrap),
                              QString::fromUtf8(kColunas[c].titulo));
            x += fLarguras[c];
        }
        return y + fAlturaTitulos;
    }

    // Paints one piece of a note as a table row and returns its lower edge. The text is wrapped
    // again with the same metrics and width as in linhasDaNota, so primeira points to the line
    // that paginar counted.
    double trecho(const TTrecho& t, double y) {
        const TRelatorioEnvio::TNota& n = fRelatorio.Notas()[static_cast<size_t>(t.nota)];
        const QStringList textos = celulas(n);
        const double altura = t.quantas * fAlturaLinha + 2 * fFolga;
        const QColor fundo = CoresNota::Cor(n.cor);
        double x = 0;
        for (int c = 0; c < kQuantidadeColunas; ++c) {
            const QRectF celula(x, y, fLarguras[c], altura);
            fPintor->fillRect(celula, fundo);
            fPintor->setPen(QPen(kLinhaGrade, mm(0.15)));
            fPintor->drawRect(celula);
            const QStringList linhas = kColunas[c].quebra
                                           ? quebrar(textos[c], fMetricas, fLarguras[c] - 2 * fFolga)
                                           : QStringList{textos[c]};
            const QFont& f = c == kColunaSituacao ? fTextoNegrito : fTexto;
            for (int l = 0; l < t.quantas; ++l) {
                const int indice = t.primeira + l;
                // Columns run out at different lines. When a note with a message of 50 lines is
                // split into 10 and 40, the second piece starts at index 10, where a cell of one
                // line has nothing left and stays blank.
                if (indice >= linhas.size()) break;
                texto(QRectF(x + fFolga, y + fFolga + l * fAlturaLinha, fLarguras[c] - 2 * fFolga, fAlturaLinha),
                      linhas[indice], f, kColunas[c].alinhamento);
            }
            x += fLarguras[c];
        }
        return y + altura;
    }

    void rodape(int pPagina, int pPaginas) {
        // Both texts share this strip, one at each side. It starts 1.5 mm under fRodape, out of
        // reach of the rows, which paginar ends above that line.
        const QRectF faixa(0, fRodape + mm(1.5), fLarguraPagina, fAlturaLinha * 1.5);
        fPintor->setPen(QPen(kLinhaGrade, mm(0.2)));
        fPintor->drawLine(QPointF(0, fRodape + mm(0.8)), QPointF(fLarguraPagina, fRodape + mm(0.8)));
        texto(faixa,
              QStringLiteral("Tessera %1 — relatório gerado em %2")
                  .arg(VersaoPrograma::versao(), dataHora(QDateTime::currentDateTime())),
              fTexto, Qt::AlignLeft, QColor(0x55, 0x55, 0x55));
        texto(faixa, QStringLiteral("Página %1 de %2").arg(pPagina).arg(pPaginas), fTextoNegrito, Qt::AlignRight);
    }

    QPdfWriter& fEscritor;
    const TRelatorioEnvio& fRelatorio;
    QFont fTexto;
    QFont fTextoNegrito;
    QFontMetricsF fMetricas;
    double fLarguraPagina;
    double fAlturaPagina;
    double fAlturaLinha = 0;
    double fFolga = 0;
    double fRodape = 0;
    double fAlturaTitulos = 0;
    std::vector<double> fLarguras;
    std::vector<std::vector<TTrecho>> fPaginas;
    // Points to the painter that is local to Desenhar; null while the header is being measured.
    QPainter* fPintor = nullptr;
    bool fMedindo = false;
};

} // namespace

// QSaveFile writes to a temporary file and puts it in place only at commit, so a throw before that
// leaves an earlier report as it was. Failures come out as EFalha, naming the path and the reason.
void TRelatorioPdf::Gravar(const TRelatorioEnvio& pRelatorio, const QString& pCaminho) {
    QSaveFile arquivo(pCaminho);
    const auto falha = [&](const QString& motivo) {
        return EFalha::erro(QStringLiteral("Não foi possível gravar o relatório \"%1\".").arg(pCaminho), motivo);
    };
    if (!arquivo.open(QIODevice::WriteOnly)) throw falha(arquivo.errorString());
    // It names customers and their CPF/CNPJ, as the return files do: readable by the user alone.
    if (!arquivo.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) throw falha(arquivo.errorString());
    {
        // The writer has a block of its own so that it is gone before the file is flushed and
        // measured.
        QPdfWriter escritor(&arquivo);
        escritor.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Landscape,
                                           QMarginsF(10, 10, 10, 10), QPageLayout::Millimeter));
        escritor.setResolution(kResolucao);
        escritor.setTitle(QStringLiteral("Relatório de envio de NFS-e"));
        escritor.setCreator(QStringLiteral("Tessera ") + VersaoPrograma::versao());
        try {
            TDesenho(escritor, pRelatorio).Desenhar();
        } catch (const EFalha& f) {
            arquivo.cancelWriting();
            throw falha(f.texto());
        }
    }
    // A disk that fills up may take part of a write without reporting it: the file must hold all that went.
    if (!arquivo.flush()) throw falha(arquivo.errorString());
    // After the flush, pos() tells how much was written and size() how much the file holds.
    // Throwing on a difference here keeps a shortened report from replacing an earlier one.
    if (arquivo.size() != arquivo.pos())
        throw falha(QStringLiteral("o disco aceitou só %1 de %2 bytes").arg(arquivo.size()).arg(arquivo.pos()));
    if (!arquivo.commit()) throw falha(arquivo.errorString());
}

void GravarRelatoriosDoEnvio(const TSessaoEnvio& pSessao, const TClientDataSet& pNotas, qint32 pMunicipio,
                             const QString& pArquivoLote, const QString& pShaLote, const QString& pPdf,
                             const QString& pPlanilha) {
    // Both outputs are made from this one report. An empty path skips its output, and a PDF that
    // fails throws before the spreadsheet is tried.
    const TRelatorioEnvio relatorio = TRelatorioEnvio::DoEnvio(
        pNotas, TRelatorioEnvio::CabecalhoDoEnvio(pSessao, pMunicipio, pArquivoLote, pShaLote), pSessao.Desfechos());
    if (!pPdf.isEmpty()) TRelatorioPdf::Gravar(relatorio, pPdf);
    if (!pPlanilha.isEmpty()) relatorio.GravarPlanilha(pNotas, pPlanilha);
}

// Reads the raw arguments because the application object, whose kind depends on the answer, does
// not exist yet. --relatorio and --relatorio=x.pdf count, --relatorios does not, and nothing after
// a lone -- is looked at.
bool PedeRelatorioPdf(int argc, char* argv[]) {
    for (int i = 1; i < argc; ++i) {
        const QByteArray a(argv[i]);
        if (a == "--") break;
        if (a == "--relatorio" || a.startsWith("--relatorio=")) return true;
    }
    return false;
}

// Fonts and text drawing need a QGuiApplication; without a PDF a QCoreApplication is enough. Qt
// keeps the reference to argc, so the caller's variable must outlive the returned object.
std::unique_ptr<QCoreApplication> AplicacaoDaLinhaDeComando(int& argc, char* argv[]) {
    if (!PedeRelatorioPdf(argc, argv)) return std::make_unique<QCoreApplication>(argc, argv);
    // Has to be set before the constructor below, which loads the platform plugin. offscreen lets
    // the program draw without a display, and a value already in the environment is kept.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    return std::make_unique<QGuiApplication>(argc, argv);
}
