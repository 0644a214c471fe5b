#include "server/AtualizacaoClass.h"

#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "platform/assinatura/AssinaturaInstalador.h"
#include "server/Module.h"

#include <QDir>
#include <QFile>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>

#include <cmath>
#include <optional>

namespace {

const QString kValidando = QStringLiteral("Validando a versão do sistema. Aguarde...");
const QString kPainelVersao = QStringLiteral("Atenção! Não foi possível validar a versão do sistema...");
const QString kAlertaVersao =
    QStringLiteral("Não foi possível validar a versão do sistema. Tente novamente!");
const QString kBaixando = QStringLiteral("Efetuando download da atualização. ") + QLatin1Char('\r') +
                          QStringLiteral("A instalação iniciará automaticamente...");
const QString kInstalando = QStringLiteral("Instalando atualização...");
const QString kPainelDownload =
    QStringLiteral("Atenção! Não foi possível efetuar o download do instalador...");
const QString kAlertaDownload =
    QStringLiteral("Não foi possível efetuar o download do instalador. Tente novamente!");

// The largest replies taken from the central service: a version answer is a few bytes; an installer answer
// carries a whole installer in Base64 (256 MiB of it, about 192 MiB of installer) and its JSON frame.
constexpr qint64 kLimiteRespostaVersao = 64 * 1024;
constexpr qint64 kLimiteRespostaInstalador = qint64(256) * 1024 * 1024 + 64 * 1024;

// Hides the processing note when the operation ends, also by an abort or an error.
class TEsconderPainel {
public:
    explicit TEsconderPainel(const TAtualizacao::TGanchos& g) : fGanchos(g) {}
    ~TEsconderPainel() {
        try {
            if (fGanchos.Processando) fGanchos.Processando(false, QString());
        } catch (...) {
        }
    }

private:
    const TAtualizacao::TGanchos& fGanchos;
};

// A member of an answer: none when the answer is no value or lacks it; an error when the answer is a value of
// another kind than an object.
std::optional<QJsonValue> membro(const QJsonValue& resposta, const QString& nome) {
    if (resposta.isUndefined()) return std::nullopt;
    if (!resposta.isObject())
        throw TAtualizacao::ETipoResposta(
            "Resposta inválida do serviço central: era esperado um objeto JSON.");
    const QJsonObject objeto = resposta.toObject();
    if (!objeto.contains(nome)) return std::nullopt;
    return objeto.value(nome);
}

} // namespace

TAtualizacao::TAtualizacao(TDM& dm, QString& VersaoNfse, int& IdVersoes, QString pastaPrograma,
                           TGanchos ganchos)
    : fDM(dm), fVersaoNfse(VersaoNfse), fIdVersoes(IdVersoes), fPasta(std::move(pastaPrograma)),
      fGanchos(std::move(ganchos)) {
    if (!fGanchos.Processando) fGanchos.Processando = [](bool, const QString&) {};
    if (!fGanchos.Alerta) fGanchos.Alerta = [](const QString& texto) { throw EFalha::alerta(texto); };
    if (!fGanchos.Iniciar) fGanchos.Iniciar = &TAtualizacao::IniciarDestacado;
    if (!fGanchos.Fechar) fGanchos.Fechar = [] {};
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

QString TAtualizacao::CaminhoInstalador() const {
    return QDir(fPasta).filePath(QStringLiteral("Tessera_") + fVersaoNfse + QStringLiteral("_Install.exe"));
}

void TAtualizacao::alertar(const QString& textoPainel, const QString& textoAlerta) {
    fGanchos.Processando(true, textoPainel);
    fGanchos.Alerta(textoAlerta);
    throw EAbortSilencioso();
}

void TAtualizacao::falhaDownload(TFalha falha, const QString& motivo) {
    fFalha = falha;
    fMotivo = motivo;
    alertar(kPainelDownload, kAlertaDownload);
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

bool TAtualizacao::ValidarVersao(int codigoMunicipio, const QString& versaoSistema) {
    fGanchos.Processando(true, kValidando);
    TEsconderPainel esconder(fGanchos);
    bool resultado = false;
    const QString propria = VersaoComoDigitos(versaoSistema);
    const QString host = Configuracao::exigir(Configuracao::Chave::ApiHost);
    Configuracao::exigir(Configuracao::Chave::ApiToken);

    const TLimiteResposta limite(*fDM.RestRequest(), kLimiteRespostaVersao);
    const QJsonValue& resposta = fDM.ConsumirServico(
        host, QStringLiteral("versaonfse/") + QString::number(codigoMunicipio), rmGET, QString(), QString());
    QString versao;
    if (LerTexto(resposta, QStringLiteral("VersaoNfse"), versao) && VersaoNfseValida(versao)) {
        int id = 0;
        if (!LerInteiro(resposta, QStringLiteral("ID"), id)) id = 0;
        fIdVersoes = id;
        fVersaoNfse = versao;
        resultado = fVersaoNfse == propria;
    } else {
        fFalha = TFalha::Versao;
        fMotivo = semResposta(fDM, QStringLiteral("uma versão válida"));
        alertar(kPainelVersao, kAlertaVersao);
    }
    return resultado;
}

void TAtualizacao::BaixarInstalador() {
    fGanchos.Processando(true, kBaixando);
    TEsconderPainel esconder(fGanchos);
    const QString host = Configuracao::exigir(Configuracao::Chave::ApiHost);
    // Without a publisher no installer can verify: say so before a long download.
    Configuracao::exigir(Configuracao::Chave::InstallerPublisher);

    const TLimiteResposta limite(*fDM.RestRequest(), kLimiteRespostaInstalador);
    const QJsonValue& resposta = fDM.ConsumirServico(
        host, QStringLiteral("instaladornfse/") + QString::number(fIdVersoes), rmGET, QString(), QString());
    QString instalador;
    if (LerTexto(resposta, QStringLiteral("InstaladorNfse"), instalador)) {
        fDM.LiberarResposta(); // from here on only the installer's text is held
        fGanchos.Processando(true, kInstalando);
        ExecutarInstalador(instalador);
    } else {
        const QString motivo = semResposta(fDM, QStringLiteral("o instalador"));
        falhaDownload(fDM.RestResponse()->StatusCode == 0 ? TFalha::SemServicoInstalador : TFalha::Instalador,
                      motivo);
    }
}

void TAtualizacao::ExecutarInstalador(const QString& instalador) {
    const QString editor = Configuracao::exigir(Configuracao::Chave::InstallerPublisher);
    // The version becomes part of the file name: only digits may reach it.
    if (!VersaoNfseValida(fVersaoNfse))
        falhaDownload(TFalha::Instalador, QStringLiteral("a versão anunciada não é feita só de dígitos"));
    const QString caminho = CaminhoInstalador();

    // Standard Base64; line breaks, which some encoders insert every 76 characters, are not part of the data.
    // Decoded in place: the text's one byte copy becomes the installer.
    QByteArray texto = instalador.toLatin1();
    texto.removeIf([](char c) { return c == '\r' || c == '\n'; });
    const auto decodificado =
        QByteArray::fromBase64Encoding(std::move(texto), QByteArray::AbortOnBase64DecodingErrors);

    // The bytes are checked in memory and exactly the checked payload is written and started, so nothing can
    // change between the check and the start. A file that fails leaves no installer of that name behind.
    AssinaturaInstalador::TResultado verificado;
    if (decodificado)
        verificado = AssinaturaInstalador::Verificar(
            decodificado.decoded, editor, Configuracao::valor(Configuracao::Chave::InstallerCaFile));
    if (!verificado.valido) {
        QFile::remove(caminho);
        falhaDownload(TFalha::Instalador, decodificado
                                              ? verificado.motivo
                                              : QStringLiteral("o instalador não veio em Base64 válido"));
    }

    QSaveFile arquivo(caminho);
    if (!arquivo.open(QIODevice::WriteOnly) ||
        arquivo.write(verificado.conteudo) != verificado.conteudo.size() || !arquivo.commit())
        throw EArquivoInstalador(QStringLiteral("Não foi possível gravar o instalador em %1: %2")
                                     .arg(caminho, arquivo.errorString())
                                     .toStdString());
    QFile::setPermissions(caminho, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    fGanchos.Iniciar(caminho);
    fGanchos.Fechar();
}

TAtualizacao::TSemJanela TAtualizacao::AtualizarSemJanela(TDM& dm, const QString& pastaPrograma,
                                                          int codigoMunicipio, const QString& versaoSistema,
                                                          bool soVerificar) {
    TSemJanela r;
    r.versaoAtual = VersaoComoDigitos(versaoSistema);
    QString versaoNfse;
    int idVersoes = 0;
    bool iniciou = false;
    TGanchos ganchos;
    // Nobody to show an alert to: the check that failed is kept in fFalha and fMotivo.
    ganchos.Alerta = [](const QString&) { throw EAbortSilencioso(); };
    ganchos.Iniciar = [&iniciou](const QString& caminho) { iniciou = IniciarDestacado(caminho); };
    TAtualizacao a(dm, versaoNfse, idVersoes, pastaPrograma, std::move(ganchos));
    const QString municipio = QString::number(codigoMunicipio);
    bool baixando = false;
    // A message is one line, whatever the texts it is made of.
    const auto linha = [](QString texto) {
        return texto.replace(QLatin1Char('\r'), QLatin1Char(' '))
            .replace(QLatin1Char('\n'), QLatin1Char(' '));
    };
    const auto recusada = [&](const QString& motivo) {
        // No installer of that name may stay behind a refused one, not even an older download.
        QFile::remove(a.CaminhoInstalador());
        r.desfecho = TDesfecho::Recusada;
        r.mensagem = QStringLiteral("O instalador da versão %1 foi recusado e nada foi iniciado: %2.")
                         .arg(versaoNfse, linha(motivo));
    };
    try {
        if (a.ValidarVersao(codigoMunicipio, versaoSistema)) {
            r.versaoServico = versaoNfse;
            r.desfecho = TDesfecho::Atual;
            r.mensagem = QStringLiteral("O Tessera está na versão atual (%1) para o município %2.")
                             .arg(r.versaoAtual, municipio);
            return r;
        }
        r.versaoServico = versaoNfse;
        if (soVerificar) {
            r.desfecho = TDesfecho::Disponivel;
            r.mensagem =
                QStringLiteral("Há atualização para o município %1: a versão atual é %2 e esta é %3.")
                    .arg(municipio, versaoNfse, r.versaoAtual);
            return r;
        }
        baixando = true;
        a.BaixarInstalador();
        const QString caminho = a.CaminhoInstalador();
        if (!iniciou) {
            r.desfecho = TDesfecho::Impedida;
            r.mensagem =
                QStringLiteral(
                    "O instalador da versão %1 foi conferido e gravado em %2, mas não pôde ser iniciado.")
                    .arg(versaoNfse, caminho);
            return r;
        }
        r.desfecho = TDesfecho::Iniciada;
        r.instalador = caminho;
        r.mensagem = QStringLiteral("Atualização para a versão %1 iniciada: %2").arg(versaoNfse, caminho);
    } catch (const EAbortSilencioso&) {
        switch (a.fFalha) {
        case TFalha::Instalador:
            recusada(a.fMotivo);
            break;
        case TFalha::SemServicoInstalador:
            r.mensagem =
                QStringLiteral("Não foi possível efetuar o download do instalador: %1.").arg(a.fMotivo);
            break;
        default:
            r.mensagem = QStringLiteral("Não foi possível validar a versão do sistema: %1.").arg(a.fMotivo);
            break;
        }
    } catch (const ETipoResposta&) {
        if (baixando)
            recusada(QStringLiteral("a resposta do serviço central não é um objeto JSON"));
        else
            r.mensagem = QStringLiteral("Não foi possível validar a versão do sistema: a resposta do serviço "
                                        "central não é um objeto JSON.");
    } catch (const EArquivoInstalador& e) {
        r.desfecho = TDesfecho::Impedida;
        r.mensagem = linha(QString::fromUtf8(e.what())) +
                     QStringLiteral(" A pasta do programa precisa ser gravável pelo usuário.");
    } catch (const EFalha& f) {
        // A setting the step cannot do without: the message names the key, never a value.
        r.desfecho = TDesfecho::Impedida;
        r.mensagem = linha(f.texto());
    } catch (const std::exception& e) {
        r.desfecho = TDesfecho::Impedida;
        r.mensagem = linha(QString::fromUtf8(e.what()));
    }
    return r;
}
