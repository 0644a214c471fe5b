/*
 * Converts between Windows-1252 bytes and QString one character at a time, both directions resting
 * on kAlto, and makes control characters visible.
 */
#include "platform/Codificacao.h"

namespace Codificacao {

QString decodificar(const QByteArray& bytes) {
    QString texto(bytes.size(), Qt::Uninitialized);
    QChar* destino = texto.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        destino[i] = QChar(caractere(static_cast<unsigned char>(bytes[i])));
    return texto;
}

int byteDe(char16_t c) {
    // ASCII and 0xA0 to 0xFF equal their byte; other characters are searched in kAlto, so U+20AC,
    // at index 0, gives 0x80.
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

QString comEscapes(const QString& texto) {
    static const char kHex[] = "0123456789ABCDEF";
    QString r;
    r.reserve(texto.size());
    for (const QChar c : texto) {
        const char16_t v = c.unicode();
        if (controle(v) && v != u'\n') {
            r += QLatin1String("\\x");
            // controle accepts nothing above 0x9F, so two hex digits are enough: 0x1B gives 1,
            // then B.
            r += QLatin1Char(kHex[v >> 4]);
            r += QLatin1Char(kHex[v & 0xF]);
        } else {
            r += c;
        }
    }
    return r;
}

} // namespace Codificacao
