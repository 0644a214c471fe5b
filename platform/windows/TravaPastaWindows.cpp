#include "platform/TravaPasta.h"

#include "platform/windows/Windows.h"

#include <QDir>

namespace TravaPasta {

namespace {

HANDLE handle(const ArquivoSistema::TAberto& arquivo) {
    return reinterpret_cast<HANDLE>(arquivo.descritor());
}

} // namespace

// Windows opens no file relative to an open folder: the folder is held open (so that it cannot be renamed or
// removed meanwhile) and the files are reached by its path.
TPasta::TPasta(const QString& caminho) : fCaminho(QDir::cleanPath(caminho)) {
    const HANDLE h = ::CreateFileW(Windows::largo(fCaminho).c_str(), READ_CONTROL | FILE_READ_ATTRIBUTES,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        fErro = Windows::erro();
        return;
    }
    fDescritor = reinterpret_cast<qintptr>(h);
    fDono = Windows::estado(h, false).dono;
}

TPasta::~TPasta() {
    if (fDescritor >= 0) ::CloseHandle(reinterpret_cast<HANDLE>(fDescritor));
}

// Never a link followed; the handle does not pass to programs that this one starts (not inheritable). Others may
// open the file too (the scripts, the other programs), and may not delete it while it is open.
static ArquivoSistema::TAberto abrirNaPasta(const QString& pasta, const char* nome, DWORD disposicao) {
    const QString caminho = pasta + QLatin1Char('/') + QString::fromUtf8(nome);
    return Windows::aberto(::CreateFileW(Windows::largo(caminho).c_str(), GENERIC_READ,
                                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, disposicao,
                                         FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
}

ArquivoSistema::TAberto TPasta::criar(const char* nome) const {
    return abrirNaPasta(fCaminho, nome, CREATE_NEW);
}

ArquivoSistema::TAberto TPasta::abrir(const char* nome) const {
    return abrirNaPasta(fCaminho, nome, OPEN_EXISTING);
}

ArquivoSistema::TEstado TPasta::olhar(const char* nome) const {
    return ArquivoSistema::olhar(fCaminho + QLatin1Char('/') + QString::fromUtf8(nome),
                                 ArquivoSistema::TLinks::NaoSeguir);
}

QString TPasta::destinoLink(const char*) const {
    return {};
}

bool TPasta::entregarAoDono(const ArquivoSistema::TAberto&) const {
    // Only the administrator may give a file away on Windows; the lock stays its maker's.
    return false;
}

ArquivoSistema::TErro segurarCompartilhada(const ArquivoSistema::TAberto& arquivo) {
    OVERLAPPED inicio{};
    if (::LockFileEx(handle(arquivo), 0, 0, MAXDWORD, MAXDWORD, &inicio)) return {};
    return Windows::erro();
}

void manterAteOFim(ArquivoSistema::TAberto&& arquivo) {
    // The handle stays open on purpose: the lock lasts until the process ends.
    arquivo.soltar();
}

} // namespace TravaPasta
