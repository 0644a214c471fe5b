/*
 * Keeps one user code in an INI file beside the settings file. Reading and writing apply the same
 * digit check, so a damaged stored value reads as none.
 */
#include "platform/EstadoLocal.h"

#include "platform/ArquivoPrivado.h"
#include "platform/Configuracao.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSettings>

namespace EstadoLocal {
namespace {

const QString kUltimoUsuario = QStringLiteral("UltimoUsuario");

bool codigoValido(const QString& codigo) {
    static const QRegularExpression digitos(QStringLiteral("^[0-9]{1,9}$"));
    return digitos.match(codigo).hasMatch();
}

} // namespace

QString caminhoArquivo() {
    return QFileInfo(Configuracao::caminhoArquivo()).absolutePath() + QStringLiteral("/estado.ini");
}

QString ultimoUsuario() {
    if (!QFileInfo(caminhoArquivo()).isFile()) return {};
    const QString codigo = QSettings(caminhoArquivo(), QSettings::IniFormat).value(kUltimoUsuario).toString();
    return codigoValido(codigo) ? codigo : QString();
}

void lembrarUsuario(const QString& codigo) {
    // A code equal to the stored one leaves the file untouched.
    if (!codigoValido(codigo) || codigo == ultimoUsuario()) return;
    const QString caminho = caminhoArquivo();
    QDir().mkpath(QFileInfo(caminho).absolutePath());
    // Owner-only from its first byte.
    ArquivoPrivado::criar(caminho);
    // QSettings would otherwise create the missing file itself, without the owner-only mode.
    if (!QFileInfo(caminho).isFile()) return;
    QSettings s(caminho, QSettings::IniFormat);
    s.setValue(kUltimoUsuario, codigo);
    s.sync();
    // Set again because sync may put a new file in place of the private one.
    QFile::setPermissions(caminho, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace EstadoLocal
