#include "server/AtualizacaoClass.h"

#include "platform/ArquivoSistema.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "platform/assinatura/AssinaturaInstalador.h"
#include "server/Module.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QJsonObject>
#include <QLocale>
#include <QProcess>
#include <QProcessEnvironment>
#include <QTemporaryFile>

#include <cmath>
#include <optional>

namespace {

const QString kValidando = QStringLiteral("Validando a versão do sistema. Aguarde...");
const QString kPainelVersao = QStringLiteral("Atenção! Não foi possível validar a versão do sistema...");
const QString kAlertaVersao =
    QStringLiteral("Não foi possível validar a versão do sistema. Tente novamente!");
const QString kBaixando =
    QStringLiteral("Efetuando download da atualização. ") + QLatin1Char('\r') + TAtualizacao::AvisoInstalacao;
const QString kInstalando = QStringLiteral("Instalando atualização...");
const QString kPainelDownload =
    QStringLiteral("Atenção! Não foi possível efetuar o download do instalador...");
const QString kAlertaDownload =
    QStringLiteral("Não foi possível efetuar o download do instalador. Tente novamente!");

// The largest replies taken from the central service: a version answer is a few bytes; an installer answer
// carries a whole installer in Base64 (256 MiB of it, about 192 MiB of installer) and its JSON frame.
constexpr qint64 kLimiteRespostaVersao = 64 * 1024;
constexpr qint64 kLimiteRespostaInstalador = qint64(256) * 1024 * 1024 + 64 * 1024;

// A member of an answer: none when the answer is no value or lacks it; an error when the answer is a value of
// another kind than an object.
std::optional<QJsonValue> membro(const QJsonValue& resposta, const QString& nome) {
    if (resposta.isUndefined()) return std::nullopt;
    if (!resposta.isObject()) throw TAtualizacao::ETipoResposta();
    const QJsonObject objeto = resposta.toObject();
    if (!objeto.contains(nome)) return std::nullopt;
    return objeto.value(nome);
}

// Skips JSON white space.
qsizetype pularEspacos(const QByteArray& t, qsizetype i) {
    while (i < t.size() && (t[i] == ' ' || t[i] == '\t' || t[i] == '\n' || t[i] == '\r'))
        ++i;
    return i;
}

// The position after the closing quote of the JSON string that opens at i; -1 when it does not close.
qsizetype fimDoTexto(const QByteArray& t, qsizetype i) {
    for (++i; i < t.size(); ++i) {
        if (t[i] == '\\')
            ++i;
        else if (t[i] == '"')
            return i + 1;
    }
    return -1;
}

// The position after the JSON value that begins at i (its shape only: strings and brackets); -1 when it
// does not end.
qsizetype fimDoValor(const QByteArray& t, qsizetype i) {
    if (i >= t.size()) return -1;
    if (t[i] == '"') return fimDoTexto(t, i);
    if (t[i] == '{' || t[i] == '[') {
        int nivel = 0;
        while (i < t.size()) {
            const char c = t[i];
            if (c == '"') {
                i = fimDoTexto(t, i);
                if (i < 0) return -1;
                continue;
            }
            if (c == '{' || c == '[') ++nivel;
            if ((c == '}' || c == ']') && --nivel == 0) return i + 1;
            ++i;
        }
        return -1;
    }
    while (i < t.size() && t[i] != ',' && t[i] != '}' && t[i] != ']' && t[i] != ' ' && t[i] != '\t' &&
           t[i] != '\n' && t[i] != '\r')
        ++i;
    return i;
}

// Where the text of the member nome of a JSON object lies in t: between [inicio, fim), inside its quotes.
// False when t is not an object whose names need no unescaping, or the member is absent or not a string.
bool localizarMembro(const QByteArray& t, const QByteArray& nome, qsizetype& inicio, qsizetype& fim) {
    qsizetype i = pularEspacos(t, 0);
    if (i >= t.size() || t[i] != '{') return false;
    i = pularEspacos(t, i + 1);
    bool achou = false;
    if (i < t.size() && t[i] == '}') return false;
    while (i < t.size()) {
        if (t[i] != '"') return false;
        const qsizetype fimNome = fimDoTexto(t, i);
        if (fimNome < 0) return false;
        const QByteArray chave = t.mid(i + 1, fimNome - i - 2);
        if (chave.contains('\\')) return false;
        i = pularEspacos(t, fimNome);
        if (i >= t.size() || t[i] != ':') return false;
        i = pularEspacos(t, i + 1);
        const qsizetype fimValor = fimDoValor(t, i);
        if (fimValor < 0) return false;
        if (chave == nome) {
            if (t[i] != '"') return false;
            inicio = i + 1;
            fim = fimValor - 1;
            achou = true;
        }
        i = pularEspacos(t, fimValor);
        if (i < t.size() && t[i] == ',') {
            i = pularEspacos(t, i + 1);
            continue;
        }
        return achou && i < t.size() && t[i] == '}';
    }
    return false;
}

// Undoes the JSON escapes of a text in place. A text only of ASCII is expected (Base64): an escape of any
// other character, a control character or a broken escape makes it false.
bool desfazerEscapes(QByteArray& t) {
    char* p = t.data();
    const qsizetype n = t.size();
    qsizetype j = 0;
    for (qsizetype i = 0; i < n; ++i) {
        char c = p[i];
        if (static_cast<unsigned char>(c) < 0x20) return false;
        if (c == '\\') {
            if (++i >= n) return false;
            switch (p[i]) {
            case '"': c = '"'; break;
            case '\\': c = '\\'; break;
            case '/': c = '/'; break;
            case 'b': c = '\b'; break;
            case 'f': c = '\f'; break;
            case 'n': c = '\n'; break;
            case 'r': c = '\r'; break;
            case 't': c = '\t'; break;
            case 'u': {
                if (i + 4 >= n) return false;
                bool ok = false;
                const uint u = QByteArray::fromRawData(p + i + 1, 4).toUInt(&ok, 16);
                if (!ok || u >= 0x80) return false;
                c = static_cast<char>(u);
                i += 4;
                break;
            }
            default:
                return false;
            }
        }
        p[j++] = c;
    }
    t.truncate(j);
    return true;
}

// The step f, with a fault thrown inside it answered as its fault: an answer that is no object as
// desfechoResposta, any other as Impedida (a setting, the installer's file, anything unforeseen).
TAtualizacao::TPasso passo(TAtualizacao::TDesfecho desfechoResposta,
                           const std::function<TAtualizacao::TPasso()>& f) {
    TAtualizacao::TPasso p;
    try {
        return f();
    } catch (const TAtualizacao::ETipoResposta& e) {
        p.desfecho = desfechoResposta;
        p.falha = e.falha();
    } catch (const EFalha& e) {
        p.desfecho = TAtualizacao::TDesfecho::Impedida;
        p.falha = e.falha();
    } catch (const std::exception& e) {
        p.desfecho = TAtualizacao::TDesfecho::Impedida;
        p.falha = TFalha::erroPadrao(QString::fromUtf8(e.what()));
    }
    return p;
}

// A step stopped by its caller: nothing to show.
TAtualizacao::TPasso cancelada() {
    TAtualizacao::TPasso p;
    p.desfecho = TAtualizacao::TDesfecho::Cancelada;
    return p;
}

// A time in seconds as the messages write it: "30", "1,5".
QString segundos(int ms) {
    if (ms % 1000 == 0) return QString::number(ms / 1000);
    return QLocale(QLocale::Portuguese, QLocale::Brazil).toString(ms / 1000.0, 'f', 1);
}

// A download that brought no installer to start: the alert over the processing note, and why.
TAtualizacao::TPasso falhaDownload(TAtualizacao::TDesfecho desfecho, const QString& motivo) {
    TAtualizacao::TPasso p;
    p.desfecho = desfecho;
    p.falha = TFalha::alerta(kAlertaDownload, motivo);
    p.painel = kPainelDownload;
    return p;
}

} // namespace

TAtualizacao::ETipoResposta::ETipoResposta()
    : EFalha(TFalha::erroPadrao(
          QStringLiteral("Resposta inválida do serviço central: era esperado um objeto JSON."),
          QStringLiteral("a resposta do serviço central não é um objeto JSON"))) {}

TAtualizacao::EArquivoInstalador::EArquivoInstalador(const QString& caminho, const QString& motivo)
    : EFalha(TFalha::erroPadrao(
          QStringLiteral("Não foi possível gravar o instalador em %1: %2").arg(caminho, motivo),
          QStringLiteral("A pasta do programa precisa ser gravável pelo usuário."))) {}

bool TAtualizacao::TextoDoMembro(QByteArray& resposta, const QString& nome) {
    qsizetype inicio = 0, fim = 0;
    if (!localizarMembro(resposta, nome.toUtf8(), inicio, fim)) return false;
    // The rest of the answer, without the long text, must be the JSON object it seemed, the member a text.
    const QByteArray resto = resposta.left(inicio) + resposta.mid(fim);
    const QJsonValue valor = LerValorJson(resto);
    if (!valor.isObject() || valor.toObject().value(nome) != QJsonValue(QString())) return false;
    resposta.truncate(fim);
    resposta.remove(0, inicio);
    if (!desfazerEscapes(resposta)) {
        resposta.clear();
        return false;
    }
    return true;
}

TAtualizacao::TAtualizacao(TDM& dm, QString& VersaoNfse, int& IdVersoes, QString pastaPrograma,
                           TGanchos ganchos)
    : fDM(dm), fVersaoNfse(VersaoNfse), fIdVersoes(IdVersoes), fPasta(std::move(pastaPrograma)),
      fGanchos(std::move(ganchos)) {
    if (!fGanchos.Processando) fGanchos.Processando = [](const QString&) {};
    if (!fGanchos.Iniciar) fGanchos.Iniciar = &TAtualizacao::IniciarDestacado;
}

QString TAtualizacao::VersaoComoDigitos(const QString& versaoSistema) {
    return QString(versaoSistema).remove(QLatin1Char('.'));
}

bool TAtualizacao::VersaoNfseValida(const QString& versao) {
    if (versao.isEmpty()) return false;
    for (const QChar c : versao)
        if (c < QLatin1Char('0') || c > QLatin1Char('9')) return false;
    return true;
}

bool TAtualizacao::LerTexto(const QJsonValue& resposta, const QString& nome, QString& valor) {
    const std::optional<QJsonValue> v = membro(resposta, nome);
    if (!v) return false;
    if (v->isString()) {
        valor = v->toString();
        return true;
    }
    if (v->isDouble()) {
        // A number converts to its JSON text.
        const double d = v->toDouble();
        valor = (std::floor(d) == d && std::abs(d) < 1e15) ? QString::number(static_cast<qint64>(d))
                                                           : QString::number(d, 'g', 17);
        return true;
    }
    return false;
}

bool TAtualizacao::LerInteiro(const QJsonValue& resposta, const QString& nome, int& valor) {
    const std::optional<QJsonValue> v = membro(resposta, nome);
    if (!v) return false;
    if (v->isDouble()) {
        const double d = v->toDouble();
        if (std::floor(d) != d || d < INT32_MIN || d > INT32_MAX) return false;
        valor = static_cast<int>(d);
        return true;
    }
    if (v->isString()) {
        bool ok = false;
        const int n = v->toString().toInt(&ok, 10);
        if (!ok) return false;
        valor = n;
        return true;
    }
    return false;
}

bool TAtualizacao::IniciarDestacado(const QString& caminho) {
    return QProcess::startDetached(caminho, {});
}

bool TAtualizacao::IniciarDaJanela(const QString& caminho) {
    QProcess processo;
    processo.setProgram(caminho);
    QProcessEnvironment ambiente = QProcessEnvironment::systemEnvironment();
    ambiente.insert(QStringLiteral("TESSERA_REABRIR_JANELA"), QStringLiteral("1"));
    processo.setProcessEnvironment(ambiente);
    return processo.startDetached();
}

QString TAtualizacao::VersaoDoInstalador(const QByteArray& conteudo) {
    // The header of a self-extracting installer is a few kilobytes of text; the marker lies there.
    static const QByteArray marca = QByteArrayLiteral("\nTESSERA-VERSAO=");
    const QByteArray inicio = conteudo.left(64 * 1024);
    const qsizetype pos = inicio.indexOf(marca);
    if (pos < 0) return {};
    const qsizetype comeco = pos + marca.size();
    const qsizetype fim = inicio.indexOf('\n', comeco);
    if (fim < 0) return {};
    // Four one-digit numbers with dots, the form the releases keep: only then does the text without dots (what
    // the central service announces) name one version.
    const QByteArray versao = inicio.mid(comeco, fim - comeco);
    if (versao.size() != 7) return {};
    for (qsizetype i = 0; i < versao.size(); ++i) {
        const char c = versao.at(i);
        if (i % 2 == 0 ? (c < '0' || c > '9') : c != '.') return {};
    }
    return QString::fromLatin1(versao);
}

void TAtualizacao::GravarInstalador(const QString& caminho, const QByteArray& conteudo) {
    const auto falha = [&caminho](const QString& motivo) { return EArquivoInstalador(caminho, motivo); };
    const QFileInfo info(caminho);
    QTemporaryFile arquivo(info.absolutePath() + QStringLiteral("/.") + info.fileName() +
                           QStringLiteral(".XXXXXX"));
    if (!arquivo.open()) throw falha(arquivo.errorString());
    if (arquivo.write(conteudo) != conteudo.size() || !arquivo.flush() || !ArquivoSistema::gravarNoDisco(arquivo))
        throw falha(arquivo.errorString());
    if (!arquivo.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        throw falha(arquivo.errorString());
    arquivo.close();
    // The new name replaces whatever has it, a link included, without following it.
    if (const ArquivoSistema::TErro erro = ArquivoSistema::substituir(arquivo.fileName(), caminho))
        throw falha(erro.motivo);
    arquivo.setAutoRemove(false);
}

bool TAtualizacao::TProgressoDownload::Receber(qint64 pRecebidos, qint64 pTotal, qint64 pMs) {
    fRecebidos = pRecebidos;
    fTotal = pTotal;
    fAmostras.append({pMs, pRecebidos});
    // The rate is read over the last five seconds: it follows a line that changes, without jumping at each
    // burst of packets.
    while (fAmostras.size() > 2 && pMs - fAmostras.at(1).first >= 5000)
        fAmostras.removeFirst();
    const bool devido = fMostradoMs < 0 || pMs - fMostradoMs >= 250 || (pTotal > 0 && pRecebidos >= pTotal);
    if (devido) fMostradoMs = pMs;
    return devido;
}

QString TAtualizacao::TProgressoDownload::Texto() const {
    double porSegundo = 0;
    if (fAmostras.size() >= 2) {
        const qint64 ms = fAmostras.last().first - fAmostras.first().first;
        // Less than a second of arrivals says little of the line.
        if (ms >= 1000)
            porSegundo = static_cast<double>(fAmostras.last().second - fAmostras.first().second) * 1000.0 /
                         static_cast<double>(ms);
    }
    return Texto(fRecebidos, fTotal, porSegundo);
}

QString TAtualizacao::TProgressoDownload::Texto(qint64 pRecebidos, qint64 pTotal, double pBytesPorSegundo) {
    const QLocale brasil(QLocale::Portuguese, QLocale::Brazil);
    const auto mb = [&brasil](double bytes) { return brasil.toString(bytes / 1e6, 'f', 1); };
    QString t = QStringLiteral("Efetuando download da atualização: ") + mb(static_cast<double>(pRecebidos));
    if (pTotal > 0) t += QStringLiteral(" de ") + mb(static_cast<double>(pTotal));
    t += QStringLiteral(" MB");
    if (pBytesPorSegundo <= 0) return t;
    t += QStringLiteral(", ") + (pBytesPorSegundo >= 1e6
                                     ? mb(pBytesPorSegundo) + QStringLiteral(" MB/s")
                                     : brasil.toString(qRound(pBytesPorSegundo / 1e3)) + QStringLiteral(" kB/s"));
    if (pTotal > 0 && pRecebidos < pTotal) {
        const qint64 s =
            static_cast<qint64>(std::ceil(static_cast<double>(pTotal - pRecebidos) / pBytesPorSegundo));
        const QString mmss = QStringLiteral("%1:%2").arg((s / 60) % 60).arg(s % 60, 2, 10, QLatin1Char('0'));
        t += QStringLiteral(", falta ") +
             (s >= 3600 ? QStringLiteral("%1:%2").arg(s / 3600).arg(mmss.rightJustified(5, QLatin1Char('0')))
                        : mmss);
    }
    return t;
}

QString TAtualizacao::CaminhoInstalador() const {
    return QDir(fPasta).filePath(QStringLiteral("Tessera_") + fVersaoNfse + QStringLiteral("_Install.exe"));
}

namespace {

// Why the last call got no usable answer: no answer at all, or an answer of the service without what was
// asked.
QString semResposta(const TDM& dm, const QString& faltou) {
    const int status = dm.RestResponse()->StatusCode;
    if (status == 0)
        return QStringLiteral("o serviço central não respondeu (fora do ar, sem resposta no tempo limite ou "
                              "com um certificado não confiável)");
    return QStringLiteral("a resposta do serviço central (HTTP %1) não traz %2").arg(status).arg(faltou);
}

} // namespace

TAtualizacao::TPasso TAtualizacao::ValidarVersao(int codigoMunicipio, const QString& versaoSistema) {
    fGanchos.Processando(kValidando);
    return passo(TDesfecho::SemServico, [&] {
        const QString propria = VersaoComoDigitos(versaoSistema);
        const QString host = fDM.GetConfiguracao().exigir(Configuracao::Chave::ApiHost);
        fDM.GetConfiguracao().exigir(Configuracao::Chave::ApiToken);

        const TLimiteResposta limite(*fDM.RestRequest(), kLimiteRespostaVersao);
        const QJsonValue& resposta =
            fDM.ConsumirServico(host, QStringLiteral("versaonfse/") + QString::number(codigoMunicipio), rmGET,
                                QString(), QString());
        if (fDM.RestResponse()->Parada == TRESTResponse::TParada::Cancelada) return cancelada();
        TPasso p;
        QString versao;
        if (LerTexto(resposta, QStringLiteral("VersaoNfse"), versao) && VersaoNfseValida(versao)) {
            int id = 0;
            if (!LerInteiro(resposta, QStringLiteral("ID"), id)) id = 0;
            fIdVersoes = id;
            fVersaoNfse = versao;
            p.desfecho = fVersaoNfse == propria ? TDesfecho::Atual : TDesfecho::Disponivel;
        } else {
            p.falha = TFalha::alerta(kAlertaVersao, semResposta(fDM, QStringLiteral("uma versão válida")));
            p.painel = kPainelVersao;
        }
        return p;
    });
}

TAtualizacao::TPasso TAtualizacao::BaixarInstalador() {
    fGanchos.Processando(kBaixando);
    return passo(TDesfecho::Recusada, [&] {
        const QString host = fDM.GetConfiguracao().exigir(Configuracao::Chave::ApiHost);
        // Without a publisher no installer can verify: say so before a long download.
        fDM.GetConfiguracao().exigir(Configuracao::Chave::InstallerPublisher);

        const TLimiteResposta limite(*fDM.RestRequest(), kLimiteRespostaInstalador);
        // The answer carries a whole installer: it is read here, not parsed into a JSON value (which would
        // hold it twice more, once as UTF-16 text).
        const TSemJson semJson(*fDM.RestRequest());
        // However long it takes on a slow line, the download goes on while bytes keep coming.
        TProgressoDownload progresso;
        QElapsedTimer relogio;
        relogio.start();
        const TRecepcaoLonga longa(*fDM.RestRequest(), [&](qint64 recebidos, qint64 total) {
            if (progresso.Receber(recebidos, total, relogio.elapsed()) && fGanchos.Progresso)
                fGanchos.Progresso(progresso.Texto());
        });
        fDM.ConsumirServico(host, QStringLiteral("instaladornfse/") + QString::number(fIdVersoes), rmGET,
                            QString(), QString());
        switch (fDM.RestResponse()->Parada) {
        case TRESTResponse::TParada::Cancelada:
            return cancelada();
        case TRESTResponse::TParada::Silencio: {
            TPasso p = falhaDownload(
                TDesfecho::SemServico, QStringLiteral("o download do instalador parou: nenhum dado chegou em %1 s")
                                           .arg(segundos(fDM.RestRequest()->Timeout)));
            p.detalheNaJanela = true;
            return p;
        }
        default:
            break;
        }
        // Taken out of the reply: from here on the answer is held once, and becomes the installer in place.
        QByteArray texto = std::move(fDM.RestResponse()->RawBytes);
        fDM.RestResponse()->RawBytes.clear();
        bool achou = false;
        if (TextoDoMembro(texto, QStringLiteral("InstaladorNfse"))) {
            achou = true;
        } else if (!texto.isEmpty()) {
            // Not the usual shape (a number, escaped names...): the answer is read as JSON after all.
            QString instalador;
            const QJsonValue resposta = LerValorJson(texto);
            texto.clear();
            if (LerTexto(resposta, QStringLiteral("InstaladorNfse"), instalador)) {
                texto = instalador.toLatin1();
                achou = true;
            }
        }
        if (!achou)
            return falhaDownload(fDM.RestResponse()->StatusCode == 0 ? TDesfecho::SemServico
                                                                     : TDesfecho::Recusada,
                                 semResposta(fDM, QStringLiteral("o instalador")));
        fGanchos.Processando(kInstalando);
        return instalarBase64(std::move(texto));
    });
}

TAtualizacao::TPasso TAtualizacao::ExecutarInstalador(const QString& instalador) {
    return passo(TDesfecho::Recusada, [&] { return instalarBase64(instalador.toLatin1()); });
}

TAtualizacao::TPasso TAtualizacao::instalarBase64(QByteArray texto) {
    const QString editor = fDM.GetConfiguracao().exigir(Configuracao::Chave::InstallerPublisher);
    // The version becomes part of the file name: only digits may reach it.
    if (!VersaoNfseValida(fVersaoNfse))
        return falhaDownload(TDesfecho::Recusada,
                             QStringLiteral("a versão anunciada não é feita só de dígitos"));
    const QString caminho = CaminhoInstalador();

    // Standard Base64; line breaks, which some encoders insert every 76 characters, are not part of the data.
    // Decoded in place: the text's one byte copy becomes the installer.
    texto.removeIf([](char c) { return c == '\r' || c == '\n'; });
    auto decodificado =
        QByteArray::fromBase64Encoding(std::move(texto), QByteArray::AbortOnBase64DecodingErrors);

    // The bytes are checked in memory and exactly the checked payload is written and started, so nothing can
    // change between the check and the start. A file that fails leaves no installer of that name behind.
    AssinaturaInstalador::TResultado verificado;
    if (decodificado)
        verificado = AssinaturaInstalador::Verificar(std::move(decodificado.decoded), editor,
                                                     fDM.GetConfiguracao().valor(Configuracao::Chave::InstallerCaFile));
    if (!verificado.valido) {
        QFile::remove(caminho);
        return falhaDownload(TDesfecho::Recusada,
                             decodificado ? verificado.motivo
                                          : QStringLiteral("o instalador não veio em Base64 válido"));
    }

    // The publisher signed the version inside the installer: it must be the one announced. An older
    // installer that the publisher once signed is no installer of this version.
    const QString versaoInstalador = VersaoDoInstalador(verificado.conteudo);
    if (VersaoComoDigitos(versaoInstalador) != fVersaoNfse || versaoInstalador.isEmpty()) {
        QFile::remove(caminho);
        return falhaDownload(TDesfecho::Recusada,
                             versaoInstalador.isEmpty()
                                 ? QStringLiteral("o instalador não diz de que versão é")
                                 : QStringLiteral("o instalador é da versão %1, não da versão anunciada %2")
                                       .arg(versaoInstalador, fVersaoNfse));
    }

    GravarInstalador(caminho, verificado.conteudo);

    TPasso p;
    if (fGanchos.Iniciar(caminho)) {
        p.desfecho = TDesfecho::Iniciada;
        p.instalador = caminho;
    } else {
        p.desfecho = TDesfecho::Impedida;
        p.falha = TFalha::erro(
            QStringLiteral(
                "O instalador da versão %1 foi conferido e gravado em %2, mas não pôde ser iniciado.")
                .arg(fVersaoNfse, caminho));
    }
    return p;
}

TAtualizacao::TSemJanela TAtualizacao::AtualizarSemJanela(TDM& dm, const QString& pastaPrograma,
                                                          int codigoMunicipio, const QString& versaoSistema,
                                                          bool soVerificar,
                                                          const std::function<void(const QString&)>& progresso) {
    TSemJanela r;
    r.versaoAtual = VersaoComoDigitos(versaoSistema);
    QString versaoNfse;
    int idVersoes = 0;
    TGanchos ganchos;
    ganchos.Progresso = progresso;
    TAtualizacao a(dm, versaoNfse, idVersoes, pastaPrograma, std::move(ganchos));
    const QString municipio = QString::number(codigoMunicipio);
    // A message is one line, whatever the texts it is made of.
    const auto linha = [](QString texto) {
        return texto.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    // A step that failed, in the operator's words; semServico: what could not be done, with the reason.
    const auto falhou = [&](const TPasso& p, const QString& semServico) {
        const TFalha& f = *p.falha;
        r.desfecho = p.desfecho;
        switch (p.desfecho) {
        case TDesfecho::Recusada:
            // No installer of that name may stay behind a refused one, not even an older download.
            QFile::remove(a.CaminhoInstalador());
            r.mensagem = QStringLiteral("O instalador da versão %1 foi recusado e nada foi iniciado: %2.")
                             .arg(versaoNfse, linha(f.detalhe));
            break;
        case TDesfecho::SemServico:
            r.mensagem = semServico.arg(f.detalhe);
            break;
        default:
            // A setting the step cannot do without names the key, never a value.
            r.mensagem = linha(f.texto);
            if (!f.detalhe.isEmpty()) r.mensagem += QLatin1Char(' ') + f.detalhe;
            break;
        }
        return r;
    };

    const auto interrompida = [&r] {
        r.desfecho = TDesfecho::Cancelada;
        r.mensagem = QStringLiteral("Atualização interrompida: nenhum instalador foi gravado nem iniciado.");
        return r;
    };
    const TPasso versao = a.ValidarVersao(codigoMunicipio, versaoSistema);
    r.versaoServico = versaoNfse;
    if (versao.desfecho == TDesfecho::Cancelada) return interrompida();
    if (versao.falha)
        return falhou(versao, QStringLiteral("Não foi possível validar a versão do sistema: %1."));
    if (versao.desfecho == TDesfecho::Atual) {
        r.desfecho = TDesfecho::Atual;
        r.mensagem = QStringLiteral("O Tessera está na versão atual (%1) para o município %2.")
                         .arg(r.versaoAtual, municipio);
        return r;
    }
    if (soVerificar) {
        r.desfecho = TDesfecho::Disponivel;
        r.mensagem = QStringLiteral("Há atualização para o município %1: a versão atual é %2 e esta é %3.")
                         .arg(municipio, versaoNfse, r.versaoAtual);
        return r;
    }
    const TPasso download = a.BaixarInstalador();
    if (download.desfecho == TDesfecho::Cancelada) return interrompida();
    if (download.falha)
        return falhou(download, QStringLiteral("Não foi possível efetuar o download do instalador: %1."));
    r.desfecho = TDesfecho::Iniciada;
    r.instalador = download.instalador;
    r.mensagem =
        QStringLiteral("Atualização para a versão %1 iniciada: %2").arg(versaoNfse, download.instalador);
    return r;
}
