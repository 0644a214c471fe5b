/*
 * Keeps a file to its owner, from its creation or by narrowing its mode later.
 */
#include "platform/ArquivoPrivado.h"

#include <QFile>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace ArquivoPrivado {

void criar(const QString& caminho) {
    // O_EXCL leaves an existing file untouched, its mode included.
    const int fd = ::open(QFile::encodeName(caminho).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd >= 0) ::close(fd);
}

bool restringir(const QString& caminho) {
    return ::chmod(QFile::encodeName(caminho).constData(), S_IRUSR | S_IWUSR) == 0;
}

} // namespace ArquivoPrivado
