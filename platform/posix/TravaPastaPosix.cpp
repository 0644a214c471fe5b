#include "platform/TravaPasta.h"

#include "platform/posix/Posix.h"

#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace TravaPasta {
namespace {

// Never followed (a link), never waited on (a FIFO with no writer would hold the program forever). Close-on-exec:
// an installer that a program starts must not inherit the program's hold on the lock.
constexpr int kAbrir = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

int descritor(const ArquivoSistema::TAberto& arquivo) {
    return static_cast<int>(arquivo.descritor());
}

} // namespace

TPasta::TPasta(const QString& caminho) {
    // O_PATH: a folder the user may only pass through serves too.
    const int fd = ::open(QFile::encodeName(caminho).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat st {};
    if (fd < 0 || ::fstat(fd, &st) != 0) {
        fErro = Posix::erro(errno);
        if (fd >= 0) ::close(fd);
        return;
    }
    fDescritor = fd;
    fDono = Posix::dono(st.st_uid);
}

TPasta::~TPasta() {
    if (fDescritor >= 0) ::close(static_cast<int>(fDescritor));
}

ArquivoSistema::TAberto TPasta::criar(const char* nome) const {
    return Posix::aberto(::openat(static_cast<int>(fDescritor), nome, kAbrir | O_CREAT | O_EXCL, 0644));
}

ArquivoSistema::TAberto TPasta::abrir(const char* nome) const {
    return Posix::aberto(::openat(static_cast<int>(fDescritor), nome, kAbrir));
}

ArquivoSistema::TEstado TPasta::olhar(const char* nome) const {
    struct stat st {};
    return Posix::estado(::fstatat(static_cast<int>(fDescritor), nome, &st, AT_SYMLINK_NOFOLLOW), st);
}

QString TPasta::destinoLink(const char* nome) const {
    char alvo[4096];
    const ssize_t n = ::readlinkat(static_cast<int>(fDescritor), nome, alvo, sizeof alvo);
    return n > 0 ? QFile::decodeName(QByteArray(alvo, static_cast<qsizetype>(n))) : QString();
}

bool TPasta::entregarAoDono(const ArquivoSistema::TAberto& arquivo) const {
    struct stat st {};
    return ::fstat(static_cast<int>(fDescritor), &st) == 0 && ::fchown(descritor(arquivo), st.st_uid, st.st_gid) == 0;
}

ArquivoSistema::TErro segurarCompartilhada(const ArquivoSistema::TAberto& arquivo) {
    while (::flock(descritor(arquivo), LOCK_SH) != 0)
        if (errno != EINTR) return Posix::erro(errno);
    return {};
}

void manterAteOFim(ArquivoSistema::TAberto&& arquivo) {
    // The descriptor stays open on purpose: the lock lasts until the process ends.
    arquivo.soltar();
}

} // namespace TravaPasta
