/*
 * Waits on one socket with poll, and looks at its incoming bytes without taking them.
 */
#include "platform/Soquete.h"

#include <poll.h>
#include <sys/socket.h>

#include <cerrno>

namespace Soquete {

TEspera esperar(qintptr soquete, bool leitura, bool escrita, int esperaMs) {
    pollfd p{};
    p.fd = static_cast<int>(soquete);
    p.events = static_cast<short>((leitura ? POLLIN : 0) | (escrita ? POLLOUT : 0));
    const int n = ::poll(&p, 1, esperaMs);
    TEspera r;
    if (n < 0) {
        r.desfecho = errno == EINTR ? TDesfecho::Interrompido : TDesfecho::Falhou;
    } else if (n > 0) {
        r.desfecho = TDesfecho::Pronto;
        // An error or hang-up counts as readable even when only writing was asked for: poll
        // reports both unasked.
        r.leitura = (p.revents & (POLLIN | POLLERR | POLLHUP)) != 0;
        r.escrita = (p.revents & POLLOUT) != 0;
    }
    return r;
}

qint64 espiar(qintptr soquete, char* destino, qint64 tamanho) {
    // With nothing queued this returns -1 at once instead of waiting.
    return ::recv(static_cast<int>(soquete), destino, static_cast<size_t>(tamanho), MSG_PEEK | MSG_DONTWAIT);
}

} // namespace Soquete
