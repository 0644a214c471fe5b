#include "platform/Soquete.h"

#include <winsock2.h>

namespace Soquete {

TEspera esperar(qintptr soquete, bool leitura, bool escrita, int esperaMs) {
    WSAPOLLFD p{};
    p.fd = static_cast<SOCKET>(soquete);
    p.events = static_cast<SHORT>((leitura ? POLLRDNORM : 0) | (escrita ? POLLWRNORM : 0));
    TEspera r;
    const int n = ::WSAPoll(&p, 1, esperaMs < 0 ? -1 : esperaMs);
    if (n < 0) {
        r.desfecho = ::WSAGetLastError() == WSAEINTR ? TDesfecho::Interrompido : TDesfecho::Falhou;
        return r;
    }
    if (n == 0) return r;
    r.desfecho = TDesfecho::Pronto;
    // A broken or closed link shows as readable: the read then says which.
    r.leitura = (p.revents & (POLLRDNORM | POLLHUP | POLLERR)) != 0;
    r.escrita = (p.revents & POLLWRNORM) != 0;
    if ((p.revents & POLLNVAL) != 0) r.desfecho = TDesfecho::Falhou;
    return r;
}

qint64 espiar(qintptr soquete, char* destino, qint64 tamanho) {
    // The database library keeps its socket from blocking, so the peek answers at once.
    const int n = ::recv(static_cast<SOCKET>(soquete), destino, static_cast<int>(tamanho), MSG_PEEK);
    return n == SOCKET_ERROR ? -1 : n;
}

} // namespace Soquete
