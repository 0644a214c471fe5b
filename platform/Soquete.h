#pragma once

#include <QtGlobal>

// Waiting on a network connection's socket that another library owns (the database's): the socket is only
// watched and peeked at, never read or closed here. Implemented for each system in a file of its own
// (platform/posix/SoquetePosix.cpp).
namespace Soquete {

enum class TDesfecho {
    Pronto,       // the socket is ready for what was asked (see the fields of TEspera)
    Esgotado,     // the time ran out first
    Interrompido, // the wait was cut short by the system (a signal); waiting again is safe
    Falhou,       // the socket cannot be waited on
};

struct TEspera {
    TDesfecho desfecho = TDesfecho::Esgotado;
    bool leitura = false; // something can be read, or the link was broken or closed (a read then says which)
    bool escrita = false; // something can be written
};

// Waits until the socket can be read (leitura) or written (escrita), at most esperaMs milliseconds (a negative
// number: with no limit).
TEspera esperar(qintptr soquete, bool leitura, bool escrita, int esperaMs);

// Copies up to tamanho of the bytes that have arrived on the socket, without taking them off it and without
// waiting: how many were copied; 0 when the other side closed; negative when none has arrived or it failed.
qint64 espiar(qintptr soquete, char* destino, qint64 tamanho);

} // namespace Soquete
