/*
 * Lists this process's threads from /proc, each with its id and name.
 */
#include "platform/LinhasProcesso.h"

#include <QDir>
#include <QFile>

namespace LinhasProcesso {

std::vector<TLinha> listar() {
    std::vector<TLinha> linhas;
    const QDir tarefas(QStringLiteral("/proc/self/task"));
    for (const QString& t : tarefas.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        QFile nome(tarefas.filePath(t) + QStringLiteral("/comm"));
        // A thread that ended since the listing stays in, with an empty name.
        linhas.push_back({t, nome.open(QIODevice::ReadOnly) ? nome.readAll() : QByteArray()});
    }
    return linhas;
}

} // namespace LinhasProcesso
