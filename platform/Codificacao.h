#pragma once

#include <QByteArray>
#include <QString>
#include <array>

// Single-byte (ANSI) text of the batch and return files: Windows-1252. Every byte is one character, so
// positions and lengths count bytes. The five bytes that Windows-1252 leaves undefined map to the C1 control
// of the same value, so every byte string survives a round trip.
namespace Codificacao {

// 0x80..0x9F of Windows-1252; undefined bytes keep their C1 value.
inline constexpr std::array<char16_t, 32> kAlto = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

// The character of one byte.
constexpr char16_t caractere(unsigned char byte) {
    return byte >= 0x80 && byte <= 0x9F ? kAlto[byte - 0x80] : byte;
}

// The whole byte string as text.
QString decodificar(const QByteArray& bytes);

// The text as bytes; a character without a byte becomes '?'.
QByteArray codificar(const QString& texto);

// The byte of one character, or -1 when Windows-1252 has none.
int byteDe(char16_t c);

// Control characters: U+0000-U+001F, U+007F-U+009F (so also the five bytes Windows-1252 leaves undefined).
constexpr bool controle(char16_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F);
}

// What a reader of fixed-width text asks of each byte, answered by one look into a table: bits of a byte's
// class.
enum Classe : quint8 {
    Digito = 1,   // '0' to '9'
    Branco = 2,   // a blank or a control character up to the blank (trimmed from the ends of a value)
    Controle = 4, // the byte's character is a control character
    Alto = 8,     // above 127: not ASCII, possibly part of a UTF-8 sequence
};

inline constexpr std::array<quint8, 256> kClasses = [] {
    std::array<quint8, 256> t{};
    for (int b = 0; b < 256; ++b) {
        quint8 c = 0;
        if (b >= '0' && b <= '9') c |= Digito;
        if (b <= 0x20) c |= Branco;
        if (controle(caractere(static_cast<unsigned char>(b)))) c |= Controle;
        if (b >= 0x80) c |= Alto;
        t[static_cast<std::size_t>(b)] = c;
    }
    return t;
}();

inline quint8 classe(char byte) {
    return kClasses[static_cast<unsigned char>(byte)];
}

// The text with every control character but the line feed written as a visible escape ("\x1B"), for text
// that goes to a terminal or a plain text file, where the character itself could act or vanish.
QString comEscapes(const QString& texto);

} // namespace Codificacao
