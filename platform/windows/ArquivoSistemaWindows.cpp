/*
 * Answers questions about files, handles and accounts through Win32 calls and carries the results
 * in the ArquivoSistema types. A path is opened without locking others out, described by
 * Windows::estado and closed again, or its handle is kept in a TAberto, which closes it on
 * destruction unless soltar or entregar gave it away. Owners are compared by the text form of
 * their security identifiers. Failures travel as a TErro built from GetLastError, which must be
 * read before another system call replaces it.
 */
#include "platform/ArquivoSistema.h"

#include "platform/windows/Windows.h"

#include <QDir>
#include <QFile>

#include <aclapi.h>
#include <io.h>
#include <sddl.h>

#include <fcntl.h>

namespace Windows {

// Sorts the system's error numbers into a few causes and keeps the system's text beside them; a
// number outside the list stays Outra. ERROR_SHARING_VIOLATION, for instance, becomes
// SemPermissao, although what stands in the way is another open handle.
ArquivoSistema::TErro erro(DWORD numero) {
    using ArquivoSistema::TCausa;
    TCausa causa = TCausa::Outra;
    switch (numero) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
        causa = TCausa::NaoExiste;
        break;
    case ERROR_DIRECTORY:
        causa = TCausa::ForaDePasta;
        break;
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_PRIVILEGE_NOT_HELD:
        causa = TCausa::SemPermissao;
        break;
    case ERROR_WRITE_PROTECT:
        causa = TCausa::SoLeitura;
        break;
    default:
        break;
    }
    wchar_t* texto = nullptr;
    // The system allocates the text, so LocalFree has to release it. IGNORE_INSERTS is needed
    // because some messages hold placeholders such as %1 and no arguments are passed; trimmed
    // drops the line break at the end.
    const DWORD n = ::FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                         FORMAT_MESSAGE_IGNORE_INSERTS,
                                     nullptr, numero, 0, reinterpret_cast<wchar_t*>(&texto), 0, nullptr);
    QString motivo = n > 0 ? QString::fromWCharArray(texto, static_cast<qsizetype>(n)).trimmed()
                           : QStringLiteral("erro %1 do sistema").arg(numero);
    if (texto) ::LocalFree(texto);
    return {causa, motivo};
}

std::wstring largo(const QString& caminho) {
    return QDir::toNativeSeparators(caminho).toStdWString();
}

QString textoSid(PSID sid) {
    wchar_t* texto = nullptr;
    if (!sid || !::ConvertSidToStringSidW(sid, &texto)) return {};
    const QString r = QString::fromWCharArray(texto);
    ::LocalFree(texto);
    return r;
}

namespace {

// Security identifiers that may change any file anyway: the system itself and the administrators.
bool poderoso(const QString& sid) {
    return sid == QLatin1String("S-1-5-18") || sid == QLatin1String("S-1-5-32-544");
}

// WRITE_DAC and WRITE_OWNER count as writing, since whoever holds them can grant himself the rest.
constexpr DWORD kEscrita = FILE_WRITE_DATA | FILE_APPEND_DATA | WRITE_DAC | WRITE_OWNER | DELETE | GENERIC_WRITE |
                           GENERIC_ALL;

// The owner and who else the access list lets change the file: the system's own answer to "others may write",
// read from the allowing entries of the list (an absent list lets everyone).
void donoEPermissoes(HANDLE arquivo, ArquivoSistema::TEstado& e) {
    PSID dono = nullptr;
    PACL lista = nullptr;
    PSECURITY_DESCRIPTOR descritor = nullptr;
    if (::GetSecurityInfo(arquivo, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &dono,
                          nullptr, &lista, nullptr, &descritor) != ERROR_SUCCESS) {
        // An unreadable list is reported as open to others, the cautious answer.
        e.outrosAlteram = true;
        return;
    }
    const QString sidDono = textoSid(dono);
    e.dono = ArquivoSistema::TDono(sidDono);
    SECURITY_DESCRIPTOR_CONTROL controle = 0;
    DWORD revisao = 0;
    ::GetSecurityDescriptorControl(descritor, &controle, &revisao);
    bool outros = lista == nullptr;
    // soDono needs a protected list, to which the folder adds nothing, and no allowing entry for
    // anyone but the owner and the powerful accounts. A protected list that lets another user only
    // read gives outros false and soDono false as well.
    bool soDono = lista != nullptr && (controle & SE_DACL_PROTECTED) != 0;
    if (lista) {
        for (DWORD i = 0; i < lista->AceCount; ++i) {
            void* entrada = nullptr;
            if (!::GetAce(lista, i, &entrada)) continue;
            const auto* cabecalho = static_cast<ACE_HEADER*>(entrada);
            if (cabecalho->AceType != ACCESS_ALLOWED_ACE_TYPE) continue;
            const auto* permite = static_cast<ACCESS_ALLOWED_ACE*>(entrada);
            const QString sid = textoSid(const_cast<DWORD*>(&permite->SidStart));
            if (sid == sidDono || poderoso(sid)) continue;
            soDono = false;
            if (permite->Mask & kEscrita) outros = true;
        }
    }
    e.outrosAlteram = outros;
    e.soDoDono = soDono;
    ::LocalFree(descritor);
}

qint64 segundos(const FILETIME& t, qint64& nanos) {
    // 100-nanosecond ticks since 1601.
    const qint64 ticks = (static_cast<qint64>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
    // Ten million ticks make a second: 10000001 ticks give 1 second and 100 nanoseconds. The count
    // keeps 1601 as its start, not 1970.
    nanos = (ticks % 10000000) * 100;
    return ticks / 10000000;
}

} // namespace

// link tells whether the handle may stand for a link itself; with false the link attribute is
// ignored and the kind is folder or common file. Pipes and character devices return early with
// only their kind filled in.
ArquivoSistema::TEstado estado(HANDLE arquivo, bool link) {
    using ArquivoSistema::TTipo;
    ArquivoSistema::TEstado e;
    BY_HANDLE_FILE_INFORMATION info{};
    const DWORD tipo = ::GetFileType(arquivo);
    if (tipo == FILE_TYPE_PIPE) {
        e.tipo = TTipo::Canal;
        return e;
    }
    if (tipo == FILE_TYPE_CHAR) {
        e.tipo = TTipo::Dispositivo;
        return e;
    }
    if (!::GetFileInformationByHandle(arquivo, &info)) {
        e.erro = erro();
        return e;
    }
    // The link test comes first because a link to a folder carries the folder attribute too.
    e.tipo = link && (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? TTipo::Link
             : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)            ? TTipo::Pasta
                                                                             : TTipo::Comum;
    donoEPermissoes(arquivo, e);
    e.identidade.dispositivo = info.dwVolumeSerialNumber;
    e.identidade.numero = (static_cast<quint64>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    e.identidade.tamanho = (static_cast<qint64>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    e.identidade.modificadoSegundos = segundos(info.ftLastWriteTime, e.identidade.modificadoNanos);
    // Windows keeps no separate time of the last change of the file's record: the write time stands for it.
    e.identidade.alteradoSegundos = e.identidade.modificadoSegundos;
    e.identidade.alteradoNanos = e.identidade.modificadoNanos;
    return e;
}

ArquivoSistema::TAberto aberto(HANDLE arquivo) {
    return arquivo != INVALID_HANDLE_VALUE
               ? ArquivoSistema::TAberto(reinterpret_cast<qintptr>(arquivo), {})
               : ArquivoSistema::TAberto(-1, erro());
}

} // namespace Windows

namespace ArquivoSistema {

namespace {

HANDLE handle(qintptr descritor) {
    return reinterpret_cast<HANDLE>(descritor);
}

// Opened to be looked at or read, never locking others out of it; a link itself with NaoSeguir.
HANDLE abrirParaLer(const QString& caminho, DWORD acesso, TLinks links) {
    // CreateFileW opens a folder only with FILE_FLAG_BACKUP_SEMANTICS, which olhar needs to
    // describe one.
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == TLinks::NaoSeguir ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return ::CreateFileW(Windows::largo(caminho).c_str(), acesso, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, flags, nullptr);
}

} // namespace

TDono TDono::atual() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    // The first call only reports the size needed and the second fills the buffer. The identifier
    // lies inside that buffer, so it is turned into text before memoria goes away.
    DWORD tamanho = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &tamanho);
    std::string memoria(tamanho, '\0');
    QString sid;
    if (tamanho > 0 && ::GetTokenInformation(token, TokenUser, memoria.data(), tamanho, &tamanho))
        sid = Windows::textoSid(reinterpret_cast<TOKEN_USER*>(memoria.data())->User.Sid);
    ::CloseHandle(token);
    return TDono(sid);
}

bool TDono::administrador() const {
    return fId == QLatin1String("S-1-5-18") || fId == QLatin1String("S-1-5-32-544");
}

// Looks up the account name for the identifier's text and leaves the domain out; empty when the
// text is no identifier or no account is found for it.
QString TDono::login() const {
    PSID sid = nullptr;
    if (!::ConvertStringSidToSidW(reinterpret_cast<const wchar_t*>(fId.utf16()), &sid)) return {};
    wchar_t nome[256];
    wchar_t dominio[256];
    DWORD tamanhoNome = 256, tamanhoDominio = 256;
    SID_NAME_USE uso{};
    const bool ok = ::LookupAccountSidW(nullptr, sid, nome, &tamanhoNome, dominio, &tamanhoDominio, &uso);
    ::LocalFree(sid);
    return ok ? QString::fromWCharArray(nome, static_cast<qsizetype>(tamanhoNome)) : QString();
}

TEstado olhar(const QString& caminho, TLinks links) {
    // These rights are enough for owner, access list and attributes, so a file whose content may
    // not be read can still be described.
    const HANDLE h = abrirParaLer(caminho, READ_CONTROL | FILE_READ_ATTRIBUTES, links);
    if (h == INVALID_HANDLE_VALUE) {
        TEstado e;
        e.erro = Windows::erro();
        return e;
    }
    TEstado e = Windows::estado(h, links == TLinks::NaoSeguir);
    ::CloseHandle(h);
    return e;
}

// Taking the descriptor through soltar leaves -1 in outro, so only one object closes the handle.
TAberto::TAberto(TAberto&& outro) noexcept : fDescritor(outro.soltar()), fErro(std::move(outro.fErro)) {}

TAberto& TAberto::operator=(TAberto&& outro) noexcept {
    if (this != &outro) {
        if (fDescritor >= 0) ::CloseHandle(handle(fDescritor));
        fDescritor = outro.soltar();
        fErro = std::move(outro.fErro);
    }
    return *this;
}

TAberto::~TAberto() {
    if (fDescritor >= 0) ::CloseHandle(handle(fDescritor));
}

TEstado TAberto::estado() const {
    return Windows::estado(handle(fDescritor), false);
}

// Ownership passes in steps: while _open_osfhandle fails the handle is still this object's, and
// afterwards it belongs to the C descriptor. fDescritor is therefore set to -1 on both later
// paths, or the destructor would close the handle a second time.
bool TAberto::entregar(QFile& arquivo) {
    // The C library's descriptor over the handle: QFile takes it, and closing it closes the handle.
    const int fd = ::_open_osfhandle(fDescritor, _O_RDONLY | _O_BINARY);
    if (fd < 0) return false;
    if (!arquivo.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::_close(fd);
        fDescritor = -1;
        return false;
    }
    fDescritor = -1;
    return true;
}

qintptr TAberto::soltar() {
    const qintptr d = fDescritor;
    fDescritor = -1;
    return d;
}

TAberto abrirSemEsperar(const QString& caminho, TLinks links) {
    // Windows never waits when a file is opened; a folder is not opened for reading.
    return Windows::aberto(abrirParaLer(caminho, GENERIC_READ, links));
}

// Flushes only what the system has received: bytes still in the QFileDevice's own buffer must be
// flushed by the caller first.
bool gravarNoDisco(QFileDevice& arquivo) {
    const intptr_t h = ::_get_osfhandle(arquivo.handle());
    return h != -1 && ::FlushFileBuffers(reinterpret_cast<HANDLE>(h));
}

// The replacement is a rename, not a copy: without MOVEFILE_COPY_ALLOWED it fails between two
// volumes. MOVEFILE_WRITE_THROUGH makes the call return only after the move has reached the disk.
TErro substituir(const QString& de, const QString& para) {
    if (::MoveFileExW(Windows::largo(de).c_str(), Windows::largo(para).c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return {};
    return Windows::erro();
}

} // namespace ArquivoSistema
