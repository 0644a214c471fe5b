#include "platform/Configuracao.h"

#include "platform/Falha.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>

#include <utility>

namespace {

const std::pair<QString, QString>* tabela(std::size_t& n) {
    using namespace Configuracao::Chave;
    static const std::pair<QString, QString> t[] = {
        {DbUserName, QStringLiteral("nfse")},
        {DbPassword, QString()},
        {DbConnectTimeout, QStringLiteral("10")},
        {MunicipalHostDomain, QString()},
        {HomologationHost, QString()},
        {ApiHost, QString()},
        {ApiToken, QString()},
        {ApiCaFile, QString()},
        {InstallerPublisher, QString()},
        {InstallerCaFile, QString()},
        {NoteSignatureConstant, QString()},
        {SendWindow, QStringLiteral("128")},
        {DbSslMode, QStringLiteral("prefer")},
        {DbSslRootCert, QString()},
        {DbCallTimeout, QStringLiteral("60")},
    };
    n = std::size(t);
    return t;
}

constexpr QFileDevice::Permissions kSoDono = QFileDevice::ReadOwner | QFileDevice::WriteOwner;

// The file holds secrets: keep it readable by its owner only, also when someone created it by hand.
void restringirPermissoes(const QString& caminho) {
    QFile arquivo(caminho);
    if (arquivo.exists() &&
        arquivo.permissions() != (kSoDono | QFileDevice::ReadUser | QFileDevice::WriteUser))
        arquivo.setPermissions(kSoDono);
}

} // namespace

namespace Configuracao {

QStringList chaves() {
    std::size_t n = 0;
    const auto* t = tabela(n);
    QStringList lista;
    for (std::size_t i = 0; i < n; ++i)
        lista << t[i].first;
    return lista;
}

QString padrao(const QString& chave) {
    std::size_t n = 0;
    const auto* t = tabela(n);
    for (std::size_t i = 0; i < n; ++i)
        if (t[i].first == chave) return t[i].second;
    return {};
}

QString caminhoArquivo() {
    QString base = qEnvironmentVariable("XDG_CONFIG_HOME");
    if (base.isEmpty()) base = QDir::homePath() + QStringLiteral("/.config");
    return base + QStringLiteral("/tessera/tessera.ini");
}

QString valor(const QString& chave) {
    const QString caminho = caminhoArquivo();
    if (!QFileInfo::exists(caminho)) return padrao(chave);
    restringirPermissoes(caminho);
    QSettings s(caminho, QSettings::IniFormat);
    const QVariant v = s.value(chave);
    return v.isValid() ? v.toString() : padrao(chave);
}

int inteiro(const QString& chave) {
    bool ok = false;
    const int n = valor(chave).trimmed().toInt(&ok);
    return ok ? n : padrao(chave).toInt();
}

QString exigir(const QString& chave) {
    const QString v = valor(chave);
    if (v.trimmed().isEmpty())
        throw EFalha::erro(
            QStringLiteral("A configuração \"%1\" não está preenchida.\rInforme-a no arquivo de "
                           "configurações: %2")
                .arg(chave, caminhoArquivo()));
    return v;
}

void definir(const QString& chave, const QString& novo) {
    const QString caminho = caminhoArquivo();
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    if (!QFileInfo::exists(caminho)) {
        QFile arquivo(caminho);
        if (arquivo.open(QIODevice::WriteOnly)) arquivo.close();
    }
    restringirPermissoes(caminho);
    {
        QSettings s(caminho, QSettings::IniFormat);
        s.setValue(chave, novo);
        s.sync();
    }
    restringirPermissoes(caminho);
}

} // namespace Configuracao
