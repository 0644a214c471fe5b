#include "platform/PastaPrograma.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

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

void segurarTrava() {
    if (qEnvironmentVariable(kVariavelSemTrava) == QLatin1String("1")) return;
    const QByteArray arquivo = QFile::encodeName(QDir(caminho()).filePath(QLatin1String(kArquivoTrava)));
    // Close-on-exec: an installer that a program starts must not inherit the program's hold on the lock.
    int fd = ::open(arquivo.constData(), O_RDONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
    if (fd < 0) fd = ::open(arquivo.constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return;
    while (::flock(fd, LOCK_SH) != 0 && errno == EINTR) {
    }
    // The descriptor stays open on purpose: the lock lasts until the process ends.
}

} // namespace PastaPrograma
