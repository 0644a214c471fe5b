#include "server/AtualizacaoClass.h"

#include "platform/AssinaturaInstalador.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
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

void TAtualizacao::IniciarDestacado(const QString& caminho) {
    QProcess::startDetached(caminho, {});
}

QString TAtualizacao::CaminhoInstalador() const {
    return QDir(fPasta).filePath(QStringLiteral("Tessera_") + fVersaoNfse + QStringLiteral("_Install.exe"));
}

void TAtualizacao::alertar(const QString& textoPainel, const QString& textoAlerta) {
    fGanchos.Processando(true, textoPainel);
    fGanchos.Alerta(textoAlerta);
    throw EAbortSilencioso();
}

void TAtualizacao::falhaDownload() {
    alertar(kPainelDownload, kAlertaDownload);
}

bool TAtualizacao::ValidarVersao(int codigoMunicipio, const QString& versaoSistema) {
    fGanchos.Processando(true, kValidando);
    TEsconderPainel esconder(fGanchos);
    bool resultado = false;
    const QString propria = VersaoComoDigitos(versaoSistema);
    const QString host = Configuracao::exigir(Configuracao::Chave::ApiHost);
    Configuracao::exigir(Configuracao::Chave::ApiToken);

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

    const QJsonValue& resposta = fDM.ConsumirServico(
        host, QStringLiteral("instaladornfse/") + QString::number(fIdVersoes), rmGET, QString(), QString());
    QString instalador;
    if (LerTexto(resposta, QStringLiteral("InstaladorNfse"), instalador)) {
        fGanchos.Processando(true, kInstalando);
        ExecutarInstalador(instalador);
    } else {
        falhaDownload();
    }
}

void TAtualizacao::ExecutarInstalador(const QString& instalador) {
    const QString editor = Configuracao::exigir(Configuracao::Chave::InstallerPublisher);
    // The version becomes part of the file name: only digits may reach it.
    if (!VersaoNfseValida(fVersaoNfse)) falhaDownload();
    const QString caminho = CaminhoInstalador();

    // Standard Base64; line breaks, which some encoders insert every 76 characters, are not part of the data.
    QByteArray texto = instalador.toLatin1();
    texto.replace('\r', QByteArray()).replace('\n', QByteArray());
    const auto decodificado = QByteArray::fromBase64Encoding(texto, QByteArray::AbortOnBase64DecodingErrors);

    // The bytes are checked in memory and exactly the checked payload is written and started, so nothing can
    // change between the check and the start. A file that fails leaves no installer of that name behind.
    AssinaturaInstalador::TResultado verificado;
    if (decodificado)
        verificado = AssinaturaInstalador::Verificar(
            decodificado.decoded, editor, Configuracao::valor(Configuracao::Chave::InstallerCaFile));
    if (!verificado.valido) {
        QFile::remove(caminho);
        falhaDownload();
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
