#include "server/RelatorioEnvio.h"

#include "batch/CamposNota.h"
#include "platform/Codificacao.h"
#include "platform/Falha.h"
#include "server/RetornoClass.h"
#include "server/SessaoEnvio.h"
#include "server/TesseraClass.h"

#include <QCryptographicHash>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QRegularExpression>
#include <QSaveFile>

#include <cmath>

namespace {

qint64 centavos(double pValor) {
    return std::llround(pValor * 100.0);
}

QString digitos(const QString& pTexto) {
    QString d;
    for (const QChar c : pTexto)
        if (c.isDigit()) d += c;
    return d;
}

// The customer's document as people write it: a CPF for a person (kind 1, the last 11 of the 14 places), a
// CNPJ for a company; anything else as the file has it.
QString documento(const QString& pCampo, qint32 pTipoPessoa) {
    const QString texto = pCampo.trimmed();
    const QString d = digitos(texto);
    if (d.size() != texto.size()) return texto;
    if (pTipoPessoa == 1 && d.size() >= 11 && d.left(d.size() - 11).count(QLatin1Char('0')) == d.size() - 11) {
        const QString cpf = d.right(11);
        return QStringLiteral("%1.%2.%3-%4").arg(cpf.mid(0, 3), cpf.mid(3, 3), cpf.mid(6, 3), cpf.mid(9, 2));
    }
    if (d.size() == 14)
        return QStringLiteral("%1.%2.%3/%4-%5")
            .arg(d.mid(0, 2), d.mid(2, 3), d.mid(5, 3), d.mid(8, 4), d.mid(12, 2));
    return texto;
}

// "NAME - UF" of the directory, which no setting changes.
QString nomeMunicipio(qint32 pMunicipio) {
    return TTessera(pMunicipio, TConfiguracao()).GetStrNomeMunicipio();
}

int coluna(TCampoNota pCampo) {
    return static_cast<int>(pCampo);
}

QString texto(const TClientDataSet& pNotas, int pLinha, TCampoNota pCampo) {
    return Codificacao::decodificar(pNotas.BytesEm(pLinha, coluna(pCampo)));
}

// A row of a return file keeps the server's message after the batch part of its line, as far as the report
// shows a line (cortada: the line went on).
struct TRespostaDaLinha {
    bool deRetorno = false;
    QString mensagem;
    bool cortada = false;
};

// pDoRetorno: the table is a return file loaded back, whose every line is one (an answer without text
// included); otherwise a line with nothing after the note is a row of the batch.
TRespostaDaLinha respostaDaLinha(const TClientDataSet& pNotas, int pLinha, bool pDoRetorno) {
    QByteArray linha = pNotas.BytesEm(pLinha, coluna(TCampoNota::plinha));
    const QByteArray lote = TArquivoRetorno::ParteLote(linha);
    if (lote.size() == linha.size())
        return {pDoRetorno, pDoRetorno ? QString() : texto(pNotas, pLinha, TCampoNota::pst_retorno)};
    const bool cortada = linha.size() > TRelatorioEnvio::kLinhaNoRelatorio;
    if (cortada) linha.truncate(TRelatorioEnvio::kLinhaNoRelatorio);
    return {true, Codificacao::decodificar(linha.mid(lote.size())).trimmed(), cortada};
}

// The outcome that a row's answer tells, for a row without an outcome reported by a send: a line of a return
// file by the rule of every reader of return files; a row of the batch by its text.
TEnvioNotas::TSituacao situacaoDoTexto(const QByteArray& pLinha, const QString& pMensagem, bool pDeRetorno) {
    using S = TEnvioNotas::TSituacao;
    if (pDeRetorno) return TEnvioNotas::SituacaoNoRetorno(pLinha);
    if (pMensagem.startsWith(QLatin1String("OK!"))) return S::Aceita;
    const QString m = pMensagem.trimmed();
    if (m == TArquivoRetorno::MensagemSituacaoDesconhecida) return S::Desconhecida;
    if (m == TArquivoRetorno::MensagemErroEnvio || m == TArquivoRetorno::MensagemEnvioInterrompido)
        return S::NaoEnviada;
    // A row of the batch without any text never got an answer.
    if (m.isEmpty()) return S::NaoEnviada;
    return S::Recusada;
}

} // namespace

TCorRetorno CorDaNota(bool pAceita, const QString& pRetorno) {
    if (pAceita) return TCorRetorno::Processada;
    const TCorRetorno cor = CorDoRetorno(pRetorno);
    return cor == TCorRetorno::Processada ? TCorRetorno::Falhou : cor;
}

TCorRetorno CorDoRetorno(const QString& pRetorno) {
    const QStringView prefixo = QStringView(pRetorno).left(3);
    if (prefixo == QLatin1String("OK!")) return TCorRetorno::Processada;
    if (prefixo == QLatin1String("ERR")) return TCorRetorno::Falhou;
    return TCorRetorno::Nenhuma;
}

QString TRelatorioEnvio::TextoSituacao(TSituacao pSituacao) {
    switch (pSituacao) {
    case TSituacao::Aceita:
        return QStringLiteral("Aceita");
    case TSituacao::Recusada:
        return QStringLiteral("Recusada");
    case TSituacao::NaoEnviada:
        return QStringLiteral("Não enviada");
    case TSituacao::Desconhecida:
        break;
    }
    return QStringLiteral("Desconhecida");
}

QString TRelatorioEnvio::TextoValor(qint64 pCentavos) {
    static const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
    const qint64 absoluto = pCentavos < 0 ? -pCentavos : pCentavos;
    return (pCentavos < 0 ? QStringLiteral("-") : QString()) + brasil.toString(absoluto / 100) +
           QLatin1Char(',') + QStringLiteral("%1").arg(absoluto % 100, 2, 10, QLatin1Char('0'));
}

QString TRelatorioEnvio::Sha256(const QString& pCaminho) {
    QFile arquivo(pCaminho);
    if (!arquivo.open(QIODevice::ReadOnly)) return {};
    QCryptographicHash resumo(QCryptographicHash::Sha256);
    if (!resumo.addData(&arquivo)) return {};
    return QString::fromLatin1(resumo.result().toHex());
}

void TRelatorioEnvio::somar(const TNota& n) {
    TTotal& t = fTotais[static_cast<size_t>(n.situacao)];
    ++t.notas;
    t.servicos += n.servicos;
    t.iss += n.iss;
}

TRelatorioEnvio::TTotal TRelatorioEnvio::TotalGeral() const {
    TTotal geral;
    for (const TTotal& t : fTotais) {
        geral.notas += t.notas;
        geral.servicos += t.servicos;
        geral.iss += t.iss;
    }
    return geral;
}

TRelatorioEnvio TRelatorioEnvio::DoEnvio(const TClientDataSet& pNotas, TCabecalho pCabecalho,
                                         const std::vector<TEnvioNotas::TDesfecho>& pDesfechos,
                                         const std::function<bool(int)>& pAceitaAntes) {
    TRelatorioEnvio r;
    r.fCabecalho = std::move(pCabecalho);
    const int total = pNotas.Active() ? pNotas.RecordCount() : 0;
    std::vector<const TEnvioNotas::TDesfecho*> desfechos(static_cast<size_t>(total), nullptr);
    for (const TEnvioNotas::TDesfecho& d : pDesfechos)
        if (d.linha >= 0 && d.linha < total) desfechos[static_cast<size_t>(d.linha)] = &d;
    r.fNotas.reserve(static_cast<size_t>(total));
    for (int i = 0; i < total; ++i) {
        TNota n;
        n.linha = i + 1;
        n.nrRps = pNotas.InteiroEm(i, coluna(TCampoNota::pnr_rps));
        n.serieRps = pNotas.InteiroEm(i, coluna(TCampoNota::pnr_serierps));
        n.tipoRps = pNotas.InteiroEm(i, coluna(TCampoNota::ptp_rps));
        if (!pNotas.NuloEm(i, coluna(TCampoNota::pdt_emissaorps)))
            n.emissaoRps = pNotas.DataEm(i, coluna(TCampoNota::pdt_emissaorps));
        n.documentoTomador = documento(texto(pNotas, i, TCampoNota::pnr_cpfcnpjtomador),
                                       pNotas.InteiroEm(i, coluna(TCampoNota::ptp_pessoa)));
        n.nomeTomador = texto(pNotas, i, TCampoNota::pnm_razaosocialtomador).trimmed();
        n.servicos = centavos(pNotas.RealEm(i, coluna(TCampoNota::pvl_servicos)));
        n.iss = centavos(pNotas.RealEm(i, coluna(TCampoNota::pvl_iss)));
        if (const TEnvioNotas::TDesfecho* d = desfechos[static_cast<size_t>(i)]) {
            n.situacao = d->situacao;
            n.mensagem = d->dsLog;
        } else {
            const TRespostaDaLinha resposta = respostaDaLinha(pNotas, i, r.fCabecalho.doRetorno);
            n.mensagem = resposta.mensagem;
            n.situacao = pAceitaAntes && pAceitaAntes(i)
                             ? TSituacao::Aceita
                             : situacaoDoTexto(pNotas.BytesEm(i, coluna(TCampoNota::plinha)), n.mensagem,
                                               resposta.deRetorno);
            if (resposta.cortada) n.mensagem += kMarcaCorte;
        }
        // The grid paints by the text the row holds and the note's outcome; so does the report.
        n.cor = CorDaNota(n.situacao == TSituacao::Aceita, texto(pNotas, i, TCampoNota::pst_retorno));
        if (n.situacao == TSituacao::Aceita) n.nrNfse = pNotas.InteiroEm(i, coluna(TCampoNota::pnr_nfse));
        r.somar(n);
        r.fNotas.push_back(std::move(n));
    }
    return r;
}

TRelatorioEnvio::TCabecalho TRelatorioEnvio::CabecalhoDoEnvio(const TSessaoEnvio& pSessao, qint32 pMunicipio,
                                                              const QString& pArquivoLote,
                                                              const QString& pShaLote) {
    TCabecalho c;
    const TDadosLogin& login = pSessao.Login();
    c.empresa = login.nmEmpresa;
    c.cnpj = documento(login.cnpj, 2);
    c.cmc = login.cmc;
    c.municipio = pMunicipio;
    c.nomeMunicipio = nomeMunicipio(pMunicipio);
    c.arquivoLote = QFileInfo(pArquivoLote).fileName();
    c.sha256Lote = pShaLote;
    if (!pSessao.CaminhoRetorno().isEmpty()) {
        c.arquivoRetorno = QFileInfo(pSessao.CaminhoRetorno()).fileName();
        c.sha256Retorno = Sha256(pSessao.CaminhoRetorno());
    }
    c.inicio = pSessao.InicioNotas();
    c.fim = pSessao.Termino();
    c.usuario = pSessao.CdUsuario();
    return c;
}

TRelatorioEnvio TRelatorioEnvio::DoRetorno(const TClientDataSet& pNotas, qint32 pMunicipio,
                                           const QString& pCaminhoRetorno) {
    TCabecalho c;
    c.doRetorno = true;
    c.municipio = pMunicipio;
    c.nomeMunicipio = nomeMunicipio(pMunicipio);
    const QFileInfo arquivo(pCaminhoRetorno);
    c.arquivoRetorno = arquivo.fileName();
    c.sha256Retorno = Sha256(pCaminhoRetorno);
    // "NFSE" + company code + "-" + the server's date and time of the login (+ "-2"... when the name was taken).
    static const QRegularExpression nome(QStringLiteral("^NFSE(\\d+)-(\\d{14})(-\\d+)?\\.RET$"),
                                         QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = nome.match(c.arquivoRetorno);
    if (m.hasMatch()) {
        c.cmc = m.captured(1).toLongLong();
        QDateTime inicio = QDateTime::fromString(m.captured(2), QStringLiteral("yyyyMMddHHmmss"));
        if (inicio.isValid()) c.inicio = inicio;
    }
    if (arquivo.exists()) c.fim = arquivo.lastModified();
    if (pNotas.Active() && pNotas.RecordCount() > 0) {
        c.empresa = texto(pNotas, 0, TCampoNota::pnm_razaosocialprestador).trimmed();
        c.cnpj = documento(texto(pNotas, 0, TCampoNota::pnr_cnpjprestador), 2);
    }
    return DoEnvio(pNotas, std::move(c), {});
}

QStringList TRelatorioEnvio::TitulosPlanilha() {
    QStringList titulos{kTituloSituacao};
    for (const TDescricaoCampo& c : kCamposNota)
        if (c.largura != kOculta) titulos << QString::fromUtf8(c.titulo);
    return titulos;
}

namespace {

// One cell: quoted when it holds the separator, a quote or a line break; a text that a spreadsheet would
// run as a formula keeps its characters behind an apostrophe.
void celula(QString& pLinha, const QString& pTexto, bool pEhTexto) {
    QString t = pTexto;
    if (pEhTexto && !t.isEmpty()) {
        const QChar c = t.front();
        if (c == QLatin1Char('=') || c == QLatin1Char('+') || c == QLatin1Char('-') || c == QLatin1Char('@') ||
            c == QLatin1Char('\t') || c == QLatin1Char('\r'))
            t.prepend(QLatin1Char('\''));
    }
    if (t.contains(QLatin1Char(';')) || t.contains(QLatin1Char('"')) || t.contains(QLatin1Char('\n')) ||
        t.contains(QLatin1Char('\r'))) {
        t.replace(QLatin1Char('"'), QStringLiteral("\"\""));
        t = QLatin1Char('"') + t + QLatin1Char('"');
    }
    pLinha += t;
}

} // namespace

void TRelatorioEnvio::GravarPlanilha(const TClientDataSet& pNotas, const QString& pCaminho) const {
    QSaveFile arquivo(pCaminho);
    const auto falha = [&](const QString& motivo) {
        return EFalha::erro(QStringLiteral("Não foi possível gravar a planilha \"%1\".").arg(pCaminho), motivo);
    };
    if (!arquivo.open(QIODevice::WriteOnly)) throw falha(arquivo.errorString());
    // It names customers and their CPF/CNPJ, as the return files do: readable by the user alone.
    if (!arquivo.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner)) throw falha(arquivo.errorString());
    const QByteArray fimLinha("\r\n");
    QByteArray bloco("\xEF\xBB\xBF");
    QString linha;
    const QStringList titulos = TitulosPlanilha();
    for (qsizetype i = 0; i < titulos.size(); ++i) {
        if (i > 0) linha += QLatin1Char(';');
        celula(linha, titulos[i], true);
    }
    bloco += linha.toUtf8() + fimLinha;
    const int retorno = coluna(TCampoNota::pst_retorno);
    // Every block is checked, and the file's size at the end: a disk that fills up may take part of a write
    // without reporting it.
    qint64 escritos = 0;
    const auto gravar = [&] {
        if (arquivo.write(bloco) != bloco.size()) throw falha(arquivo.errorString());
        escritos += bloco.size();
        bloco.clear();
    };
    for (const TNota& n : fNotas) {
        const int i = n.linha - 1;
        linha.clear();
        celula(linha, TextoSituacao(n.situacao), true);
        for (size_t c = 0; c < kQuantidadeCampos; ++c) {
            if (kCamposNota[c].largura == kOculta) continue;
            linha += QLatin1Char(';');
            const int col = static_cast<int>(c);
            const bool ehTexto = pNotas.Fields(col).DataType() == TFieldType::ftString;
            celula(linha, col == retorno ? n.mensagem : TextoCelula(pNotas, i, col), ehTexto);
        }
        bloco += linha.toUtf8() + fimLinha;
        if (bloco.size() >= (1 << 20)) gravar();
    }
    gravar();
    if (!arquivo.flush()) throw falha(arquivo.errorString());
    if (arquivo.size() != escritos)
        throw falha(QStringLiteral("o disco aceitou só %1 de %2 bytes").arg(arquivo.size()).arg(escritos));
    if (!arquivo.commit()) throw falha(arquivo.errorString());
}
