#include "platform/PastaPrograma.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/Codificacao.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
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

namespace {

// A user as the messages name it: the login name, or the number when the system knows none.
QString nomeUsuario(uid_t uid) {
    passwd registro{};
    passwd* achado = nullptr;
    char memoria[4096];
    if (::getpwuid_r(uid, &registro, memoria, sizeof memoria, &achado) == 0 && achado)
        return QString::fromLocal8Bit(achado->pw_name);
    return QStringLiteral("uid %1").arg(uid);
}

QString motivo(int erro) {
    return QString::fromLocal8Bit(std::strerror(erro));
}

TFalha recusa(const QString& arquivo, const QString& achado, const QString& acao, const QString& detalhe = {}) {
    return TFalha::erro(QStringLiteral("O Tessera não pode segurar a trava da pasta do programa, %1: %2. Sem ela, "
                                       "uma instalação, remoção ou restauração poderia mexer na pasta enquanto ele "
                                       "roda, e por isso ele não continua. %3")
                            .arg(arquivo, achado, acao),
                        detalhe);
}

QString apagar(const QString& arquivo) {
    return QStringLiteral("Apague-o (rm \"%1\") e tente de novo: o Tessera cria a trava outra vez.").arg(arquivo);
}

// What lies at the lock's place instead of a regular file.
TFalha recusaDoTipo(int pasta, const QString& arquivo, const struct stat& st) {
    if (S_ISLNK(st.st_mode)) {
        char alvo[4096];
        const ssize_t n = ::readlinkat(pasta, kArquivoTrava, alvo, sizeof alvo);
        const QString para = n > 0 ? QStringLiteral(" (para %1)").arg(QFile::decodeName(QByteArray(alvo, int(n))))
                                   : QString();
        return recusa(arquivo, QStringLiteral("ali há um link simbólico%1, e não um arquivo comum").arg(para),
                      apagar(arquivo));
    }
    if (S_ISDIR(st.st_mode))
        return recusa(arquivo, QStringLiteral("ali há uma pasta, e não um arquivo comum"),
                      QStringLiteral("Tire essa pasta dali (confira antes o que há nela) e tente de novo: o Tessera "
                                     "cria a trava outra vez."));
    const QString tipo = S_ISFIFO(st.st_mode)  ? QStringLiteral("um canal (FIFO)")
                         : S_ISSOCK(st.st_mode) ? QStringLiteral("um soquete")
                                                : QStringLiteral("um dispositivo");
    return recusa(arquivo, QStringLiteral("ali há %1, e não um arquivo comum").arg(tipo), apagar(arquivo));
}

} // namespace

std::optional<TFalha> segurarTrava() {
    if (qEnvironmentVariable(kVariavelSemTrava) == QLatin1String("1")) return std::nullopt;
    const QString caminhoPasta = caminho();
    const QString arquivo = QDir(caminhoPasta).filePath(QLatin1String(kArquivoTrava));
    // The folder is opened once and the lock reached from it, so that the owner compared is the owner of the
    // folder where the lock really lies. O_PATH: a folder the user may only pass through serves too.
    const int pasta = ::open(QFile::encodeName(caminhoPasta).constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    struct stat daPasta {};
    if (pasta < 0 || ::fstat(pasta, &daPasta) != 0) {
        const int erro = errno;
        if (pasta >= 0) ::close(pasta);
        return recusa(arquivo, QStringLiteral("a pasta do programa não pode ser aberta"),
                      QStringLiteral("Confira as permissões da pasta e tente de novo."), motivo(erro));
    }
    // Never followed (a link), never waited on (a FIFO with no writer would hold the program forever); the type
    // is checked on what was opened. Close-on-exec: an installer that a program starts must not inherit the
    // program's hold on the lock.
    constexpr int kAbrir = O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;
    bool criada = true;
    int fd = ::openat(pasta, kArquivoTrava, kAbrir | O_CREAT | O_EXCL, 0644);
    if (fd < 0) {
        const int erroCriar = errno;
        criada = false;
        fd = ::openat(pasta, kArquivoTrava, kAbrir);
        if (fd < 0) {
            const int erro = errno;
            struct stat achado {};
            const bool existe = ::fstatat(pasta, kArquivoTrava, &achado, AT_SYMLINK_NOFOLLOW) == 0;
            std::optional<TFalha> falha;
            if (existe && !S_ISREG(achado.st_mode))
                falha = recusaDoTipo(pasta, arquivo, achado);
            else if (existe || erro != ENOENT ||
                     (erroCriar != EACCES && erroCriar != EROFS && erroCriar != EPERM))
                falha = recusa(arquivo, QStringLiteral("a trava não pode ser aberta"),
                               QStringLiteral("Quem usa o Tessera precisa poder ler esse arquivo: confira as "
                                              "permissões dele, ou apague-o (rm \"%1\") e tente de novo: o "
                                              "Tessera cria a trava outra vez.")
                                   .arg(arquivo),
                               motivo(existe ? erro : erroCriar));
            // Otherwise a read-only place without a lock: the program goes on without one (see the header).
            ::close(pasta);
            return falha;
        }
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        const int erro = errno;
        ::close(fd);
        ::close(pasta);
        return recusa(arquivo, QStringLiteral("a trava não pode ser aberta"), apagar(arquivo), motivo(erro));
    }
    if (!S_ISREG(st.st_mode)) {
        TFalha falha = recusaDoTipo(pasta, arquivo, st);
        ::close(fd);
        ::close(pasta);
        return falha;
    }
    // The administrator's program in a user's folder makes the lock that user's, so that the user's own programs
    // keep taking it.
    if (criada && st.st_uid != daPasta.st_uid && ::fchown(fd, daPasta.st_uid, daPasta.st_gid) == 0)
        st.st_uid = daPasta.st_uid;
    ::close(pasta);
    if (st.st_uid != daPasta.st_uid && st.st_uid != ::geteuid()) {
        ::close(fd);
        return recusa(arquivo,
                      QStringLiteral("o arquivo pertence a outro usuário (%1), e não ao dono da pasta (%2)")
                          .arg(nomeUsuario(st.st_uid), nomeUsuario(daPasta.st_uid)),
                      apagar(arquivo));
    }
    while (::flock(fd, LOCK_SH) != 0) {
        if (errno == EINTR) continue;
        const int erro = errno;
        ::close(fd);
        return recusa(arquivo, QStringLiteral("a trava não pôde ser segura"),
                      QStringLiteral("Confira se o sistema de arquivos da pasta aceita travas e tente de novo."),
                      motivo(erro));
    }
    // The descriptor stays open on purpose: the lock lasts until the process ends.
    return std::nullopt;
}

int segurarTravaNaLinhaDeComando(const char* programa) {
    const std::optional<TFalha> falha = segurarTrava();
    if (!falha) return 0;
    QString texto = QStringLiteral("%1: %2\n").arg(QLatin1String(programa), falha->texto);
    if (!falha->detalhe.isEmpty()) texto += QStringLiteral("Motivo: %1\n").arg(falha->detalhe);
    const QByteArray b = Codificacao::comEscapes(texto).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    std::fflush(stderr);
    return kSaidaSemTrava;
}

} // namespace PastaPrograma
