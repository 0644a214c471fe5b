#pragma once

#include <QByteArray>
#include <QString>
#include <vector>

// The threads of the running process, as the system lists them. Implemented for each system in a file of its own
// (platform/posix/LinhasProcessoPosix.cpp).
namespace LinhasProcesso {

struct TLinha {
    QString id;      // the system's number of the thread, as text
    QByteArray nome; // the name the thread gave itself, as the system keeps it (it may be cut, and end in a line end)
};

// The threads alive now. A thread that ends while they are listed may be left out or listed without a name.
std::vector<TLinha> listar();

} // namespace LinhasProcesso
