/*
 * Lists the process's own threads with their numbers and names from a system snapshot, where a
 * thread that ends before its name is read stays listed with an empty name.
 */
#include "platform/LinhasProcesso.h"

#include <windows.h>

#include <tlhelp32.h>

namespace LinhasProcesso {

namespace {

// The thread's own name (Windows 10 1607 and later), looked up at run time.
QByteArray nome(DWORD id) {
    using TGetThreadDescription = HRESULT(WINAPI*)(HANDLE, PWSTR*);
    // Looked up once; where the system lacks the function ler stays null and names come back
    // empty.
    static const auto ler = reinterpret_cast<TGetThreadDescription>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernel32.dll"), "GetThreadDescription")));
    if (!ler) return {};
    const HANDLE linha = ::OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!linha) return {};
    PWSTR texto = nullptr;
    QByteArray r;
    if (SUCCEEDED(ler(linha, &texto)) && texto) {
        r = QString::fromWCharArray(texto).toUtf8();
        ::LocalFree(texto);
    }
    ::CloseHandle(linha);
    return r;
}

} // namespace

std::vector<TLinha> listar() {
    std::vector<TLinha> linhas;
    const HANDLE foto = ::CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (foto == INVALID_HANDLE_VALUE) return linhas;
    THREADENTRY32 t{};
    // Thread32First fails unless dwSize is set.
    t.dwSize = sizeof t;
    const DWORD processo = ::GetCurrentProcessId();
    // The snapshot holds the threads of the whole system, so the owning process is compared here.
    for (BOOL ok = ::Thread32First(foto, &t); ok; ok = ::Thread32Next(foto, &t))
        if (t.th32OwnerProcessID == processo) linhas.push_back({QString::number(t.th32ThreadID), nome(t.th32ThreadID)});
    ::CloseHandle(foto);
    return linhas;
}

} // namespace LinhasProcesso
