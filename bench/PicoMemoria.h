#pragma once

#include <QByteArray>
#include <QFile>

// The peak resident memory of this process so far (VmHWM), in kB; -1 where the system does not tell it.
inline qint64 vmHwmKb() {
    QFile f(QStringLiteral("/proc/self/status"));
    if (!f.open(QIODevice::ReadOnly)) return -1;
    for (const QByteArray& l : f.readAll().split('\n'))
        if (l.startsWith("VmHWM:")) return l.mid(6).trimmed().split(' ').value(0).toLongLong();
    return -1;
}
