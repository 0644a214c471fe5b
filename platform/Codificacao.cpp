#include "platform/Codificacao.h"

#include <array>

namespace {

// 0x80..0x9F of Windows-1252; undefined bytes keep their C1 value.
constexpr std::array<char16_t, 32> kAlto = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

} // namespace

namespace Codificacao {

char16_t caractere(unsigned char byte) {
    if (byte >= 0x80 && byte <= 0x9F) return kAlto[byte - 0x80];
    return byte;
}

QString decodificar(const QByteArray& bytes) {
    QString texto(bytes.size(), Qt::Uninitialized);
    QChar* destino = texto.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        destino[i] = QChar(caractere(static_cast<unsigned char>(bytes[i])));
    return texto;
}

int byteDe(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) return c;
    for (int i = 0; i < 32; ++i)
        if (kAlto[i] == c) return 0x80 + i;
    return -1;
}

QByteArray codificar(const QString& texto) {
    QByteArray bytes(texto.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < texto.size(); ++i) {
        const int b = byteDe(texto[i].unicode());
        bytes[i] = static_cast<char>(b < 0 ? '?' : b);
    }
    return bytes;
}

bool controle(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

QString comEscapes(const QString& texto) {
    static const char kHex[] = "0123456789ABCDEF";
    QString r;
    r.reserve(texto.size());
    for (const QChar c : texto) {
        const char16_t v = c.unicode();
        if (controle(v) && v != u'\n') {
            r += QLatin1String("\\x");
            r += QLatin1Char(kHex[v >> 4]);
            r += QLatin1Char(kHex[v & 0xF]);
        } else {
            r += c;
        }
    }
    return r;
}

} // namespace Codificacao
