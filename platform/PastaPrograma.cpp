#include "platform/PastaPrograma.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

namespace PastaPrograma {

QString deExecutavel(const QString& pastaExecutavel) {
    QDir versoes(pastaExecutavel);
    if (!versoes.cdUp() || versoes.dirName() != QLatin1String("versoes")) return pastaExecutavel;
    QDir pasta(versoes);
    if (!pasta.cdUp() || !QFileInfo(pasta.filePath(QStringLiteral("atual"))).isSymLink()) return pastaExecutavel;
    return pasta.absolutePath();
}

QString caminho() {
    return deExecutavel(QCoreApplication::applicationDirPath());
}

} // namespace PastaPrograma
