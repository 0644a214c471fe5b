#pragma once

#include <QByteArray>
#include <QString>

// Single-byte (ANSI) text of the batch and return files: Windows-1252. Every byte is one character, so
// positions and lengths count bytes. The five bytes that Windows-1252 leaves undefined map to the C1 control
// of the same value, so every byte string survives a round trip.
namespace Codificacao {

// The character of one byte.
char16_t caractere(unsigned char byte);

// The whole byte string as text.
QString decodificar(const QByteArray& bytes);

// The text as bytes; a character without a byte becomes '?'.
QByteArray codificar(const QString& texto);

// The byte of one character, or -1 when Windows-1252 has none.
int byteDe(char16_t c);

// Control characters: U+0000-U+001F, U+007F-U+009F (so also the five bytes Windows-1252 leaves undefined).
bool controle(char16_t c);

// The text with every control character but the line feed written as a visible escape ("\x1B"), for text
// that goes to a terminal or a plain text file, where the character itself could act or vanish.
QString comEscapes(const QString& texto);

} // namespace Codificacao
