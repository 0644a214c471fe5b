/*
 * Creates files whose access list admits only the current user, and narrows existing files to the
 * same list. Both functions build a security descriptor from the user's identifier and release it
 * on return. Without an identifier neither of them touches the file.
 */
#include "platform/ArquivoPrivado.h"

#include "platform/ArquivoSistema.h"
#include "platform/windows/Windows.h"

#include <aclapi.h>
#include <sddl.h>

namespace ArquivoPrivado {

namespace {

// A protected access list (nothing inherited from the folder) that lets the current user alone read and write.
struct TSoDoDono {
    PSECURITY_DESCRIPTOR descritor = nullptr;
    TSoDoDono() {
        const QString sid = ArquivoSistema::TDono::atual().numero();
        if (sid.isEmpty()) return;
        const std::wstring sddl = (QStringLiteral("D:P(A;;FA;;;%1)").arg(sid)).toStdWString();
        ::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &descritor, nullptr);
    }
    ~TSoDoDono() {
        if (descritor) ::LocalFree(descritor);
    }
    TSoDoDono(const TSoDoDono&) = delete;
    TSoDoDono& operator=(const TSoDoDono&) = delete;
};

} // namespace

void criar(const QString& caminho) {
    TSoDoDono protecao;
    // With no descriptor nothing is created: a null one would give the file the access inherited
    // from its folder.
    if (!protecao.descritor) return;
    SECURITY_ATTRIBUTES atributos{sizeof(SECURITY_ATTRIBUTES), protecao.descritor, FALSE};
    // CREATE_NEW fails on a name already taken, so an existing file is left as it was; the caller
    // gets no result either way.
    const HANDLE h = ::CreateFileW(Windows::largo(caminho).c_str(), GENERIC_WRITE, 0, &atributos, CREATE_NEW,
                                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

bool restringir(const QString& caminho) {
    TSoDoDono protecao;
    if (!protecao.descritor) return false;
    BOOL presente = FALSE, padrao = FALSE;
    PACL lista = nullptr;
    if (!::GetSecurityDescriptorDacl(protecao.descritor, &presente, &lista, &padrao)) return false;
    std::wstring nome = Windows::largo(caminho);
    // lista points into the descriptor, and the protected flag is given again because the list
    // alone does not carry it.
    return ::SetNamedSecurityInfoW(nome.data(), SE_FILE_OBJECT,
                                   DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION, nullptr, nullptr,
                                   lista, nullptr) == ERROR_SUCCESS;
}

} // namespace ArquivoPrivado
