/*
 * Looks at files, opens them and replaces them through POSIX calls, giving the results as
 * ArquivoSistema types. The Posix functions do the turning: estado and aberto take a call's result
 * and, when it failed, pass errno to erro, so errno must still be the failing call's at that
 * point. A TAberto closes the descriptor it holds when destroyed, unless soltar or entregar has
 * passed it on; -1 marks one that holds nothing.
 */
#include "platform/ArquivoSistema.h"

#include "platform/posix/Posix.h"

#include <QFile>

#include <cerrno>
#include <cstring>
#include <vector>

#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace Posix {

ArquivoSistema::TErro erro(int numero) {
    using ArquivoSistema::TCausa;
    TCausa causa = TCausa::Outra;
    switch (numero) {
    case ENOENT:
        causa = TCausa::NaoExiste;
        break;
    case ENOTDIR:
        causa = TCausa::ForaDePasta;
        break;
    case EACCES:
    case EPERM:
        causa = TCausa::SemPermissao;
        break;
    case EROFS:
        causa = TCausa::SoLeitura;
        break;
    default:
        break;
    }
    return {causa, QString::fromLocal8Bit(std::strerror(numero))};
}

ArquivoSistema::TDono dono(uid_t uid) {
    return ArquivoSistema::TDono(QString::number(uid));
}

ArquivoSistema::TEstado estado(const struct stat& st) {
    using ArquivoSistema::TTipo;
    ArquivoSistema::TEstado e;
    e.tipo = S_ISREG(st.st_mode)    ? TTipo::Comum
             : S_ISDIR(st.st_mode)  ? TTipo::Pasta
             : S_ISLNK(st.st_mode)  ? TTipo::Link
             : S_ISFIFO(st.st_mode) ? TTipo::Canal
             : S_ISSOCK(st.st_mode) ? TTipo::Soquete
             : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? TTipo::Dispositivo
                                                           : TTipo::Especial;
    e.dono = dono(st.st_uid);
    e.outrosAlteram = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
    // 07777 takes in setuid, setgid and sticky too, so only exactly 0600 passes: 0400 and 04600
    // both fail.
    e.soDoDono = (st.st_mode & 07777) == (S_IRUSR | S_IWUSR);
    e.identidade.dispositivo = st.st_dev;
    e.identidade.numero = st.st_ino;
    e.identidade.tamanho = st.st_size;
    e.identidade.modificadoSegundos = st.st_mtim.tv_sec;
    e.identidade.modificadoNanos = st.st_mtim.tv_nsec;
    // The change time also moves when the mode or owner changes, and the calls that set the
    // modification time cannot set it back.
    e.identidade.alteradoSegundos = st.st_ctim.tv_sec;
    e.identidade.alteradoNanos = st.st_ctim.tv_nsec;
    return e;
}

ArquivoSistema::TEstado estado(int resultado, const struct stat& st) {
    if (resultado == 0) return estado(st);
    ArquivoSistema::TEstado e;
    e.erro = erro(errno);
    return e;
}

ArquivoSistema::TAberto aberto(int fd) {
    return fd >= 0 ? ArquivoSistema::TAberto(fd, {}) : ArquivoSistema::TAberto(-1, erro(errno));
}

} // namespace Posix

namespace ArquivoSistema {

TDono TDono::atual() {
    return Posix::dono(::geteuid());
}

bool TDono::administrador() const {
    return fId == QLatin1String("0");
}

QString TDono::login() const {
    bool numerico = false;
    const uid_t uid = fId.toUInt(&numerico);
    if (!numerico) return {};
    passwd registro{};
    passwd* achado = nullptr;
    std::vector<char> memoria(4096);
    int r = 0;
    // ERANGE means the record did not fit: the buffer doubles from 4096 bytes up to 1 MiB (eight
    // times at most), and a record too large even then gives an empty name. So does a uid with no
    // record, where r is 0 but achado stays null.
    while ((r = ::getpwuid_r(uid, &registro, memoria.data(), memoria.size(), &achado)) == ERANGE &&
           memoria.size() < (1u << 20))
        memoria.resize(memoria.size() * 2);
    return r == 0 && achado ? QString::fromLocal8Bit(achado->pw_name) : QString();
}

TEstado olhar(const QString& caminho, TLinks links) {
    struct stat st {};
    const QByteArray local = QFile::encodeName(caminho);
    // st goes by reference, so estado reads it filled whatever the order in which the arguments
    // are evaluated.
    return Posix::estado(links == TLinks::Seguir ? ::stat(local.constData(), &st) : ::lstat(local.constData(), &st),
                         st);
}

TAberto::TAberto(TAberto&& outro) noexcept : fDescritor(outro.soltar()), fErro(std::move(outro.fErro)) {}

TAberto& TAberto::operator=(TAberto&& outro) noexcept {
    // Moving onto itself would close the very descriptor to be kept.
    if (this != &outro) {
        if (fDescritor >= 0) ::close(static_cast<int>(fDescritor));
        fDescritor = outro.soltar();
        fErro = std::move(outro.fErro);
    }
    return *this;
}

TAberto::~TAberto() {
    if (fDescritor >= 0) ::close(static_cast<int>(fDescritor));
}

TEstado TAberto::estado() const {
    struct stat st {};
    return Posix::estado(::fstat(static_cast<int>(fDescritor), &st), st);
}

bool TAberto::entregar(QFile& arquivo) {
    // Reads through QFile are to wait for data, so O_NONBLOCK comes off first. QFile closes the
    // descriptor once open succeeds, hence the -1; after a failure it stays with this object.
    const int fd = static_cast<int>(fDescritor);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    if (!arquivo.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) return false;
    fDescritor = -1;
    return true;
}

qintptr TAberto::soltar() {
    const qintptr d = fDescritor;
    fDescritor = -1;
    return d;
}

TAberto abrirSemEsperar(const QString& caminho, TLinks links) {
    // O_NONBLOCK lets a FIFO with no writer open at once; O_NOFOLLOW refuses a link only as the
    // last part of the path, not among the folders before it.
    const int flags = O_RDONLY | O_NONBLOCK | O_CLOEXEC | (links == TLinks::NaoSeguir ? O_NOFOLLOW : 0);
    return Posix::aberto(::open(QFile::encodeName(caminho).constData(), flags));
}

bool gravarNoDisco(QFileDevice& arquivo) {
    // Bytes still in the QFileDevice's own buffer are not covered: they must be flushed first.
    return ::fsync(arquivo.handle()) == 0;
}

TErro substituir(const QString& de, const QString& para) {
    // An existing target is replaced in one step; both paths must be on the same file system.
    if (::rename(QFile::encodeName(de).constData(), QFile::encodeName(para).constData()) == 0) return {};
    return Posix::erro(errno);
}

} // namespace ArquivoSistema
