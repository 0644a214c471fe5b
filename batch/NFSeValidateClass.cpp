#include "batch/NFSeValidateClass.h"

#include "platform/ArquivoSistema.h"
#include "platform/Codificacao.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <bit>
#include <algorithm>
#include <cstring>
#include <limits>

namespace {

// What a path names when it is not a regular file, in the words of the message; empty for a regular file.
QString tipoNaoComum(ArquivoSistema::TTipo tipo) {
    using ArquivoSistema::TTipo;
    switch (tipo) {
    case TTipo::Comum:
        return {};
    case TTipo::Pasta:
        return QStringLiteral("uma pasta");
    case TTipo::Canal:
        return QStringLiteral("um canal (FIFO)");
    case TTipo::Dispositivo:
        return QStringLiteral("um dispositivo");
    case TTipo::Soquete:
        return QStringLiteral("um soquete");
    case TTipo::Link:
    case TTipo::Especial:
        break;
    }
    return QStringLiteral("um arquivo especial");
}

// The position of the customer's person kind, which the rule of the customer's document reads.
constexpr int kPosPessoa = Campo(TCampoNota::ptp_pessoa).lote.pIni;

// The fields of a batch line follow each other, in the order of the table, from position 1 to the end of a
// long line, without gaps; the last one alone lies beyond the short length.
consteval bool layoutContiguo() {
    int proxima = 1;
    int alemDoCurto = 0;
    for (const TDescricaoCampo& c : kCamposNota) {
        if (c.lote.pIni == 0) continue;
        if (c.lote.pIni != proxima || c.lote.pTamanho <= 0) return false;
        proxima += c.lote.pTamanho;
        if (c.lote.pIni > TNFSeValidate::TamanhoCurto) ++alemDoCurto;
    }
    return proxima - 1 == TNFSeValidate::TamanhoLongo && alemDoCurto == 1;
}
static_assert(layoutContiguo(), "the batch fields must cover the line in order, without gaps");

inline bool digito(char c) {
    return Codificacao::classe(c) & Codificacao::Digito;
}

// Blanks and control characters.
inline bool branco(char c) {
    return Codificacao::classe(c) & Codificacao::Branco;
}

bool todoBranco(const char* s, int l) {
    for (int i = 0; i < l; ++i)
        if (!branco(s[i])) return false;
    return true;
}

// The text without leading and trailing blanks and control characters.
void aparar(const char*& s, int& l) {
    while (l > 0 && branco(*s)) {
        ++s;
        --l;
    }
    while (l > 0 && branco(s[l - 1]))
        --l;
}

// ---- Eight bytes at a time: the long fields of a line are looked at a word at a time, each byte of a word
// answering in one bit (its high bit) of a mask.

constexpr quint64 k01 = 0x0101010101010101ULL;
constexpr quint64 k7F = 0x7F7F7F7F7F7F7F7FULL;
constexpr quint64 k80 = 0x8080808080808080ULL;

// Eight bytes, the first one in the lowest bits.
inline quint64 palavra(const char* p) {
    quint64 w;
    std::memcpy(&w, p, sizeof w);
    if constexpr (std::endian::native == std::endian::big) w = __builtin_bswap64(w);
    return w;
}

// The index, in the word, of the byte of a mask's lowest and highest bit.
inline int primeiroByte(quint64 mascara) {
    return std::countr_zero(mascara) / 8;
}
inline int ultimoByte(quint64 mascara) {
    return (63 - std::countl_zero(mascara)) / 8;
}

// Decimal digits in every one of the eight bytes.
inline bool palavraDeDigitos(quint64 w) {
    constexpr quint64 kF0 = 0xF0F0F0F0F0F0F0F0ULL, k30 = 0x3030303030303030ULL;
    return (w & kF0) == k30 && ((w + 0x06 * k01) & kF0) == k30;
}

constexpr quint64 kZeros = 0x3030303030303030ULL;

// Whether every word of the text passes a test: the words at 0, 8, ... and, for the rest, the last eight
// bytes (again in part); texts shorter than a word byte by byte.
template <typename P, typename B> bool todasAsPalavras(const char* s, int l, P palavraBoa, B byteBom) {
    if (l < 8) {
        for (int i = 0; i < l; ++i)
            if (!byteBom(s[i])) return false;
        return true;
    }
    int i = 0;
    for (; i + 8 <= l; i += 8)
        if (!palavraBoa(palavra(s + i))) return false;
    return i == l || palavraBoa(palavra(s + l - 8));
}

bool soDigitos(const char* s, int l) {
    return todasAsPalavras(s, l, [](quint64 w) { return palavraDeDigitos(w); }, [](char c) { return digito(c); });
}

bool soZeros(const char* s, int l) {
    return todasAsPalavras(s, l, [](quint64 w) { return w == kZeros; }, [](char c) { return c == '0'; });
}

// The value of eight decimal digits, the first one the most significant.
inline quint32 oitoDigitos(quint64 w) {
    w -= kZeros;
    w = w * 10 + (w >> 8);
    w = (((w & 0x000000FF000000FFULL) * (100 + (1000000ULL << 32))) +
         (((w >> 16) & 0x000000FF000000FFULL) * (1 + (10000ULL << 32)))) >>
        32;
    return static_cast<quint32>(w);
}

// The value of l decimal digits (at most 18).
qint64 valorDigitos(const char* s, int l) {
    qint64 v = 0;
    if (l < 8) {
        for (int i = 0; i < l; ++i)
            v = v * 10 + (s[i] - '0');
        return v;
    }
    int i = l % 8;
    if (i > 0) // the first digits, moved to the end of a word led by zeros
        v = oitoDigitos(palavra(s) << (8 * (8 - i)) | kZeros >> (8 * i));
    for (; i < l; i += 8)
        v = v * 100000000 + oitoDigitos(palavra(s + i));
    return v;
}

// What one pass over a text field finds: where its value lies (blanks and control characters trimmed at both
// ends), the first control character within the value, and the first byte above 127.
struct TVarredura {
    int inicio = -1; // the value is [inicio, fim); inicio -1: the field is blank
    int fim = 0;
    int controle = -1; // a control character at or after the value's start (within the value when < fim)
    int alto = -1;
};

// One byte of the pass, through the byte's class.
inline void varrerByte(TVarredura& v, const char* s, int i) {
    const quint8 c = Codificacao::classe(s[i]);
    if (!(c & Codificacao::Branco)) {
        if (v.inicio < 0) v.inicio = i;
        v.fim = i + 1;
    }
    if ((c & Codificacao::Controle) && v.inicio >= 0 && v.controle < 0) v.controle = i;
    if ((c & Codificacao::Alto) && v.alto < 0) v.alto = i;
}

TVarredura varrer(const char* s, int l) {
    constexpr quint64 kBrancos = 0x2020202020202020ULL;
    TVarredura v;
    // Trailing blanks, 32 and then 8 at a time from the end: they hold nothing the pass looks for.
    while (l >= 32 && ((palavra(s + l - 8) ^ kBrancos) | (palavra(s + l - 16) ^ kBrancos) |
                       (palavra(s + l - 24) ^ kBrancos) | (palavra(s + l - 32) ^ kBrancos)) == 0)
        l -= 32;
    while (l >= 8 && palavra(s + l - 8) == kBrancos)
        l -= 8;
    int i = 0;
    for (; i + 8 <= l; i += 8) {
        const quint64 w = palavra(s + i);
        if (w == kBrancos) continue;
        const quint64 altos = w & k80;
        // 0x80-0x9F: five of them are control characters; their bytes are looked at one by one.
        if (altos & ~(w << 1) & ~(w << 2)) {
            for (int j = i; j < i + 8; ++j)
                varrerByte(v, s, j);
            continue;
        }
        const quint64 baixos = w & k7F;
        const quint64 preenchidos = ((baixos + 0x5F * k01) | w) & k80; // above the blank
        const quint64 controles = (~(baixos + 0x60 * k01) | (baixos + k01)) & ~w & k80; // < 0x20, 0x7F
        if (preenchidos) {
            if (v.inicio < 0) v.inicio = i + primeiroByte(preenchidos);
            v.fim = i + ultimoByte(preenchidos) + 1;
        }
        if (altos && v.alto < 0) v.alto = i + primeiroByte(altos);
        if (controles && v.inicio >= 0 && v.controle < 0) {
            const quint64 noValor = controles & ~((quint64(1) << (8 * std::max(0, v.inicio - i))) - 1);
            if (noValor) v.controle = i + primeiroByte(noValor);
        }
    }
    for (; i < l; ++i)
        varrerByte(v, s, i);
    return v;
}

QString texto(const char* s, int l) {
    return Codificacao::decodificar(QByteArray(s, l));
}

QString num(qint64 v) {
    return QString::number(v);
}

// "Posição A até a posição B<R>\r\rEncontrado: "S" na Linha n"
EFalha mensagemPosicao(int a, int b, const QString& r, const QString& encontrado, int n) {
    return EFalha::alerta(QStringLiteral("Posição ") + num(a) + QStringLiteral(" até a posição ") + num(b) +
                          r + QStringLiteral("\r\rEncontrado: \"") + encontrado +
                          QStringLiteral("\" na Linha ") + num(n));
}
EFalha mensagemPosicao(int a, int b, const QString& r, const char* s, int l, int n) {
    return mensagemPosicao(a, b, r, texto(s, l), n);
}

// "Posição P<R>\r\rEncontrado: "C" na Linha n"
EFalha mensagemSeparador(int p, const QString& r, const char* s, int l, int indice, int n) {
    const QString c = indice >= 0 && indice < l ? texto(s + indice, 1) : QString();
    return EFalha::alerta(QStringLiteral("Posição ") + num(p) + r + QStringLiteral("\r\rEncontrado: \"") + c +
                          QStringLiteral("\" na Linha ") + num(n));
}

// "Data Inválida na posição start\rEncontrado "S" na linha n" (an error, not an alert)
EFalha mensagemData(int inicio, const char* s, int l, int n) {
    return EFalha::erro(QStringLiteral("Data Inválida na posição ") + num(inicio) +
                        QStringLiteral("\rEncontrado \"") + texto(s, l) + QStringLiteral("\" na linha ") +
                        num(n));
}

const QString kApenasNumeros = QStringLiteral(" deve conter apenas números!");
const QString kObrigatorio = QStringLiteral(" é obrigatório!");
const QString kSepData = QStringLiteral(" não contem separador de data (/) ");
const QString kSepDataHora = QStringLiteral(" não contem separador de data e hora ( ) ");
const QString kSepHora = QStringLiteral(" não contem separador de hora (:) ");
const QString kSepCentavos = QStringLiteral(" não contem separador de centavos (,) ");
const QString kFormatoData = QStringLiteral(" deve conter dados no formato DD/MM/AAAA!");
const QString kFormatoDataHora = QStringLiteral(" deve conter dados no formato DD/MM/AAAA HH:MM:SS!");
const QString kMaiorQueZero = QStringLiteral(" deve ser maior do que 0!");
const QString kEntre1e12 = QStringLiteral(" deve estar entre 1 e 12!");
const QString kLimiteInteiro = QStringLiteral(" deve conter um valor de no máximo 2147483647!");

int numero(const char* s, int l) {
    return static_cast<int>(valorDigitos(s, l));
}

// Day/month/year of a 10-character "DD/MM/AAAA" (digits already checked); invalid when not a calendar date.
QDate lerData(const char* s, int l) {
    if (l != 10 || s[2] != '/' || s[5] != '/') return {};
    for (int i : {0, 1, 3, 4, 6, 7, 8, 9})
        if (!digito(s[i])) return {};
    const int ano = numero(s + 6, 4);
    if (ano < 1) return {};
    return QDate(ano, numero(s + 3, 2), numero(s, 2));
}

QDateTime lerDataHora(const char* s, int l) {
    if (l != 19 || s[10] != ' ' || s[13] != ':' || s[16] != ':') return {};
    const QDate d = lerData(s, 10);
    if (!d.isValid()) return {};
    for (int i : {11, 12, 14, 15, 17, 18})
        if (!digito(s[i])) return {};
    const int h = numero(s + 11, 2), m = numero(s + 14, 2), seg = numero(s + 17, 2);
    if (!QTime::isValid(h, m, seg)) return {};
    return QDateTime(d, QTime(h, m, seg), Qt::UTC);
}

// ---- The checks of single fields. s, l: the field's raw text in the line; n: the line number.

void ValidaInteger(const TNFSeField& c, const char* s, int l, int n) {
    const int ini = c.pIni, fim = c.pIni + c.pTamanho - 1;
    if (!soDigitos(s, l)) throw mensagemPosicao(ini, fim, kApenasNumeros, s, l, n);
    if (c.pObrigatorio && soZeros(s, l)) throw mensagemPosicao(ini, fim, kObrigatorio, s, l, n);
}

void ValidaAnoMes(const TNFSeField& c, const char* s, int l, int n) {
    ValidaInteger(c, s, l, n);
    const int ini = c.pIni, fim = c.pIni + c.pTamanho - 1;
    if (numero(s, std::min(l, 4)) == 0)
        throw mensagemPosicao(ini, ini + c.pTamanho - 3, kMaiorQueZero, s, l, n);
    const int mes = l > 4 ? numero(s + 4, std::min(l - 4, 2)) : 0;
    if (mes < 1 || mes > 12) throw mensagemPosicao(ini + 4, fim, kEntre1e12, s, l, n);
}

void ValidaVarchar(const TNFSeField& c, const char* s, int l, int n, const TVarredura& v) {
    if (c.pObrigatorio && v.inicio < 0)
        throw mensagemPosicao(c.pIni, c.pIni + c.pTamanho - 1, kObrigatorio, s, l, n);
}

// A text field's characters, in a batch: no control character within the value, and no text in UTF-8.

// How many continuation bytes a UTF-8 lead byte takes, and the range its first continuation byte must fall in
// (so that no overlong form or surrogate counts); 0 when the byte cannot begin a multi-byte sequence.
int continuacoesUtf8(unsigned char b, unsigned char& minimo, unsigned char& maximo) {
    minimo = 0x80;
    maximo = 0xBF;
    if (b >= 0xC2 && b <= 0xDF) return 1;
    if (b >= 0xE0 && b <= 0xEF) {
        if (b == 0xE0) minimo = 0xA0;
        if (b == 0xED) maximo = 0x9F;
        return 2;
    }
    if (b >= 0xF0 && b <= 0xF4) {
        if (b == 0xF0) minimo = 0x90;
        if (b == 0xF4) maximo = 0x8F;
        return 3;
    }
    return 0;
}

// Text written in UTF-8: every byte above 127 belongs to a well-formed multi-byte sequence (one cut by the
// end of the field counts as well-formed) and at least one sequence is whole. Portuguese text in Windows-1252
// does not look like that: its accented letters are single bytes, which almost never happen to be followed by
// the continuation bytes a sequence needs. Gives the index of the first whole sequence and its length, or -1.
// desde: the first byte above 127 (the bytes before it are ASCII).
int textoUtf8(const char* s, int l, int desde, int& tamanho) {
    int primeira = -1;
    for (int i = desde; i < l;) {
        const auto b = static_cast<unsigned char>(s[i]);
        if (b < 0x80) {
            ++i;
            continue;
        }
        unsigned char minimo = 0, maximo = 0;
        const int k = continuacoesUtf8(b, minimo, maximo);
        if (k == 0) return -1;
        int j = 1;
        for (; j <= k && i + j < l; ++j) {
            const auto seguinte = static_cast<unsigned char>(s[i + j]);
            if (seguinte < (j == 1 ? minimo : 0x80) || seguinte > (j == 1 ? maximo : 0xBF)) return -1;
        }
        if (j <= k) break; // cut by the end of the field
        if (primeira < 0) {
            primeira = i;
            tamanho = k + 1;
        }
        i += k + 1;
    }
    return primeira;
}

// The field's value around one of its characters, as the message shows it: at most kTrecho characters on
// either side, "..." where it was cut, control characters as visible escapes.
QString trecho(const char* s, int l, int indice) {
    constexpr int kTrecho = 30;
    const char* v = s;
    int lv = l;
    aparar(v, lv);
    const int centro = static_cast<int>(s + indice - v);
    const int de = std::max(0, centro - kTrecho), ate = std::min(lv, centro + kTrecho);
    return (de > 0 ? QStringLiteral("...") : QString()) + Codificacao::comEscapes(texto(v + de, ate - de)) +
           (ate < lv ? QStringLiteral("...") : QString());
}

// UTF-8 is looked for first: its sequences may hold bytes that Windows-1252 leaves undefined, which would
// otherwise be reported as control characters.
void ValidaTexto(const TNFSeField& c, const char* s, int l, int n, const TVarredura& v) {
    const int ini = c.pIni, fim = c.pIni + c.pTamanho - 1;
    int tamanho = 0;
    if (const int indice = v.alto < 0 ? -1 : textoUtf8(s, l, v.alto, tamanho); indice >= 0) {
        const QByteArray sequencia(s + indice, tamanho);
        throw mensagemPosicao(
            ini, fim,
            QStringLiteral(" contém texto gravado em UTF-8!\r\rNa posição ") + num(ini + indice) +
                QStringLiteral(", \"") + QString::fromUtf8(sequencia) + QStringLiteral("\" ocupa ") +
                num(tamanho) + QStringLiteral(" bytes (lidos como \"") +
                texto(sequencia.constData(), tamanho) +
                QStringLiteral(
                    "\"). O arquivo deve estar em Windows-1252 (ANSI), um byte por caractere: grave-o de "
                    "novo nessa codificação (no Bloco de Notas: Salvar como, Codificação ANSI) ou peça a "
                    "quem mantém o sistema de faturamento que o gere assim."),
            trecho(s, l, indice), n);
    }
    if (v.controle >= 0 && v.controle < v.fim) {
        const int indice = v.controle;
        const auto b = static_cast<unsigned char>(s[indice]);
        throw mensagemPosicao(ini, fim,
                              QStringLiteral(" contém caractere de controle!\r\rCaractere de código ") +
                                  num(b) + QStringLiteral(" na posição ") + num(ini + indice) +
                                  QStringLiteral(": retire-o do texto."),
                              trecho(s, l, indice), n);
    }
}

void ValidaNumeric(const TNFSeField& c, const char* s, int l, int n) {
    const int ini = c.pIni, fim = c.pIni + c.pTamanho - 1;
    const int virgula = l - 3; // character L - 2, counted from 1
    if (virgula < 0 || s[virgula] != ',') throw mensagemSeparador(fim - 2, kSepCentavos, s, l, virgula, n);
    const char* centavos = s + virgula + 1;
    const int lc = l - virgula - 1;
    if (!soDigitos(s, virgula) || !soDigitos(centavos, lc))
        throw mensagemPosicao(ini, fim, kApenasNumeros, s, l, n);
    if (c.pObrigatorio && soZeros(s, virgula) && soZeros(centavos, lc))
        throw mensagemPosicao(ini, fim, kObrigatorio, s, l, n);
}

// False: the field is blank.
bool ValidaDate(const TNFSeField& c, const char* s, int l, int n) {
    const int ini = c.pIni, fim = c.pIni + c.pTamanho - 1;
    const bool vazio = todoBranco(s, l);
    if (c.pObrigatorio && vazio) throw mensagemPosicao(ini, fim, kObrigatorio, s, l, n);
    if (vazio) return false;
    if (l < 3 || s[2] != '/') throw mensagemSeparador(ini + 2, kSepData, s, l, 2, n);
    if (l < 6 || s[5] != '/') throw mensagemSeparador(ini + 5, kSepData, s, l, 5, n);
    for (int i = 0; i < l; ++i)
        if (i != 2 && i != 5 && !digito(s[i])) throw mensagemPosicao(ini, fim, kFormatoData, s, l, n);
    const char* v = s;
    int lv = l;
    aparar(v, lv);
    if (!lerData(v, lv).isValid()) throw mensagemData(ini, s, l, n);
    return true;
}

// False: the field is blank.
bool ValidaTimestamp(const TNFSeField& c, const char* s, int l, int n) {
    const int ini = c.pIni, fim = c.pIni + c.pTamanho - 1;
    const bool vazio = todoBranco(s, l);
    if (c.pObrigatorio && vazio) throw mensagemPosicao(ini, fim, kObrigatorio, s, l, n);
    if (vazio) return false;
    if (l < 3 || s[2] != '/') throw mensagemSeparador(ini + 2, kSepData, s, l, 2, n);
    if (l < 6 || s[5] != '/') throw mensagemSeparador(ini + 5, kSepData, s, l, 5, n);
    if (l < 11 || s[10] != ' ') throw mensagemSeparador(ini + 10, kSepDataHora, s, l, 10, n);
    if (l < 14 || s[13] != ':') throw mensagemSeparador(ini + 13, kSepHora, s, l, 13, n);
    if (l < 17 || s[16] != ':') throw mensagemSeparador(ini + 16, kSepHora, s, l, 16, n);
    for (int i = 0; i < l; ++i)
        if (i != 2 && i != 5 && i != 10 && i != 13 && i != 16 && !digito(s[i]))
            throw mensagemPosicao(ini, fim, kFormatoDataHora, s, l, n);
    const char* v = s;
    int lv = l;
    aparar(v, lv);
    if (!lerDataHora(v, lv).isValid()) throw mensagemData(ini, s, l, n);
    return true;
}

// ---- Reading the file: Windows-1252 bytes, lines ended by LF (a CR anywhere is dropped, so CR LF ends a
// line as well), byte 0x1A ends the file. A final line end does not start another line.
class TLeitor {
public:
    // Only a regular file is read: a folder, a device (/dev/zero never ends), a FIFO (it waits for a writer)
    // or a socket is refused with the reason in the details. Opened without waiting and checked on what was
    // opened, so that what is read is the file that was checked.
    explicit TLeitor(const QString& caminho) : fCaminho(caminho), fBuffer(1 << 20) {
        const auto falhaAbrir = [&](const QString& motivo) {
            return EFalhaArquivo(EFalha::Tipo::Erro,
                                 QStringLiteral("Não foi possível abrir o arquivo \"%1\"!").arg(caminho), motivo);
        };
        ArquivoSistema::TAberto aberto = ArquivoSistema::abrirSemEsperar(caminho);
        if (!aberto.aberto()) throw falhaAbrir(aberto.erro().motivo);
        const ArquivoSistema::TEstado st = aberto.estado();
        if (st.erro || st.tipo != ArquivoSistema::TTipo::Comum)
            throw falhaAbrir(st.erro ? st.erro.motivo
                                     : QStringLiteral("O caminho indicado é %1, não um arquivo comum. Escolha o "
                                                      "arquivo de notas (.txt).")
                                           .arg(tipoNaoComum(st.tipo)));
        if (!aberto.entregar(fArquivo)) throw falhaAbrir(fArquivo.errorString());
    }

    // Bytes of a line kept: more than any line of either file kind can use. The rest of an overlong line is
    // only counted, so that a file without line ends does not fill the memory.
    static constexpr size_t kGuardados = 64 * 1024;

    // The next line, without its line end and its CRs: at most kGuardados bytes of it, which stay valid until
    // the next call, and its whole length; false at the end of the file. A line that lies in the buffer
    // without a CR before its end is handed out where it lies, without a copy.
    bool proxima(const char*& dados, size_t& guardados, qint64& tamanho) {
        if (fPos == fFim && (fFimArquivo || !encher())) return false;
        const char* lf = static_cast<const char*>(std::memchr(fBuffer.data() + fPos, '\n', fFim - fPos));
        // The line goes on past the bytes read: bring more of the file in behind it, while there is room.
        while (!lf && !fFimArquivo && fFim - fPos < fBuffer.size()) {
            const size_t vistos = fFim - fPos;
            if (!encher()) break;
            lf = static_cast<const char*>(std::memchr(fBuffer.data() + fPos + vistos, '\n', fFim - fPos - vistos));
        }
        fTerminada = lf != nullptr;
        if (lf || fFimArquivo) {
            const char* inicio = fBuffer.data() + fPos;
            const size_t ate = lf ? static_cast<size_t>(lf - inicio) : fFim - fPos;
            fPos += ate + (lf ? 1 : 0);
            const char* cr = static_cast<const char*>(std::memchr(inicio, '\r', ate));
            if (!cr || cr == inicio + ate - 1) { // no CR, or only the one of a CR LF
                tamanho = static_cast<qint64>(cr ? ate - 1 : ate);
                dados = inicio;
                guardados = std::min(static_cast<size_t>(tamanho), kGuardados);
                return true;
            }
            fLinha.clear();
            tamanho = acrescentar(fLinha, inicio, ate);
        } else {
            // A line longer than the buffer.
            fLinha.clear();
            tamanho = 0;
            for (;;) {
                if (fPos == fFim && (fFimArquivo || !encher())) break;
                const char* inicio = fBuffer.data() + fPos;
                lf = static_cast<const char*>(std::memchr(inicio, '\n', fFim - fPos));
                const size_t ate = lf ? static_cast<size_t>(lf - inicio) : fFim - fPos;
                tamanho += acrescentar(fLinha, inicio, ate);
                fPos += ate;
                if (lf) {
                    ++fPos;
                    fTerminada = true;
                    break;
                }
            }
        }
        dados = fLinha.data();
        guardados = fLinha.size();
        return true;
    }
    // Whether the line last handed out had its line end (every line but a file's cut-short last one has).
    bool Terminada() const { return fTerminada; }
    // Nothing more to read. May refill the buffer: the line last handed out is then gone.
    bool NoFim() { return fPos == fFim && (fFimArquivo || !encher()); }

private:
    // Appends the bytes but the CRs (up to kGuardados in the line); returns how many bytes that is.
    static qint64 acrescentar(std::string& linha, const char* s, size_t l) {
        qint64 n = 0;
        while (l > 0) {
            const char* cr = static_cast<const char*>(std::memchr(s, '\r', l));
            const size_t trecho = cr ? static_cast<size_t>(cr - s) : l;
            linha.append(s, std::min(trecho, kGuardados - std::min(kGuardados, linha.size())));
            n += static_cast<qint64>(trecho);
            if (!cr) break;
            s += trecho + 1;
            l -= trecho + 1;
        }
        return n;
    }

    // Reads more of the file into the buffer, after the bytes not yet handed out (moved to its start); false
    // when nothing more came. A byte 0x1A ends the file where it stands.
    bool encher() {
        if (fPos > 0) {
            std::memmove(fBuffer.data(), fBuffer.data() + fPos, fFim - fPos);
            fFim -= fPos;
            fPos = 0;
        }
        const qint64 lidos =
            fArquivo.read(fBuffer.data() + fFim, static_cast<qint64>(fBuffer.size() - fFim));
        if (lidos < 0)
            throw EFalhaArquivo(
                EFalha::Tipo::Erro,
                QStringLiteral("Não foi possível ler o arquivo \"%1\"!").arg(fCaminho),
                fArquivo.errorString());
        if (lidos == 0) {
            fFimArquivo = true;
            return false;
        }
        char* novos = fBuffer.data() + fFim;
        fFim += static_cast<size_t>(lidos);
        if (const void* z = std::memchr(novos, 0x1A, static_cast<size_t>(lidos))) {
            fFim = static_cast<size_t>(static_cast<const char*>(z) - fBuffer.data());
            fFimArquivo = true;
            return z != novos;
        }
        return true;
    }

    QString fCaminho;
    QFile fArquivo;
    std::vector<char> fBuffer;
    std::string fLinha; // a line that had to be put together
    size_t fPos = 0;
    size_t fFim = 0;
    bool fFimArquivo = false;
    bool fTerminada = false;
};

} // namespace

// ---------------------------------------------------------------------------------------------------------
// The loader

TNFSeValidate::TNFSeValidate(const QString& pPathFile) {
    // A missing file, a symbolic link loop or a folder on the way that may not be entered: the design's text,
    // with the system's reason as the details when the text alone does not say it.
    const ArquivoSistema::TErro erro =
        pPathFile.isEmpty() ? ArquivoSistema::TErro{ArquivoSistema::TCausa::NaoExiste, {}}
                            : ArquivoSistema::olhar(pPathFile).erro;
    if (erro)
        throw EFalhaArquivo(EFalha::Tipo::Alerta, QStringLiteral("Arquivo não Encontrado!"),
                            erro.causa == ArquivoSistema::TCausa::NaoExiste ? QString() : erro.motivo);
    SetPathFile(pPathFile);
    CarregaCampos();
}

TNFSeValidate::~TNFSeValidate() = default;

void TNFSeValidate::CarregaCampos() {
    for (std::size_t i = 0; i < kQuantidadeCampos; ++i)
        fListFields[i] = kCamposNota[i].lote;
}

void TNFSeValidate::SetProgresso(TProgresso pProgresso, int pIntervaloMs) {
    fProgresso = std::move(pProgresso);
    fIntervaloMs = pIntervaloMs;
}

int TNFSeValidate::TamanhoDados(const char* pLinha, int pTamanho, bool pRetorno) {
    if (!pRetorno || pTamanho <= TamanhoCurto) return pTamanho;
    if (pTamanho >= TamanhoLongo) {
        const char* s = pLinha + TamanhoCurto;
        bool valor = s[13] == ',';
        for (int i = 0; i < 16 && valor; ++i)
            valor = i == 13 || digito(s[i]);
        if (valor) return TamanhoLongo;
    }
    return TamanhoCurto;
}

void TNFSeValidate::Validate(TClientDataSet& pCDS, bool pRetorno) {
    fResolvidos.clear();
    for (std::size_t i = 0; i < kQuantidadeCampos; ++i)
        if (fListFields[i].pIni > 0)
            fResolvidos.push_back(
                {&fListFields[i], &pCDS.FieldByName(QString::fromLatin1(kCamposNota[i].nome))});
    auto coluna = [&pCDS](TCampoNota c) { return &pCDS.FieldByName(QString::fromLatin1(Campo(c).nome)); };
    fCampoId = coluna(TCampoNota::pId);
    fCampoLinha = coluna(TCampoNota::plinha);
    fCampoRetorno = coluna(TCampoNota::pst_retorno);
    fLinhaAtual = 0;
    fCampoAtual = nullptr;
    fMunicipio = 0;
    fMunicipioLote = 0;
    fTemMunicipioLote = false;
    try {
        LerArquivo(pCDS, pRetorno);
    } catch (...) {
        if (pCDS.Active()) pCDS.First();
        throw;
    }
    pCDS.First();
    if (fLinhaAtual == 0) {
        const EFalha vazio = EFalha::alerta(QStringLiteral("Arquivo vazio!\r\rVerifique seu arquivo!"));
        if (!fColetor) throw vazio;
        fColetor(0, vazio);
    }
}

void TNFSeValidate::LerArquivo(TClientDataSet& pCDS, bool pRetorno) {
    TLeitor leitor(GetPathFile());
    QElapsedTimer relogio;
    relogio.start();
    qint64 ultimoAviso = 0;
    const char* dados = nullptr;
    size_t guardados = 0;
    qint64 tamanhoLido = 0;
    // The row being filled refers to the line where the reader holds it: a fault that ends the load posts
    // the partial row (which stays in the table) while the line is still there.
    const auto guardarParcial = [&pCDS] {
        if (pCDS.State() == TDataSetState::dsInsert) pCDS.Post();
    };
    std::string branca;
    bool comResposta = false; // some line carries the server's answer after the note
    int falhasDeLinha = 0;    // faults handed to the collector
    while (leitor.proxima(dados, guardados, tamanhoLido)) {
        const int n = ++fLinhaAtual;
        const int tamanho = static_cast<int>(guardados);
        TLinha l{dados, TamanhoDados(dados, tamanho, pRetorno), tamanho, tamanhoLido};
        // The end of a return file may hold what a crash or an editor left: its last line cut short (every
        // line the program writes ends with its line end, so a line without one was cut, wherever the cut fell:
        // in the note, in the answer, or between the two) or a blank last line. It is skipped with a warning;
        // the lines before it are the file.
        if (pRetorno) {
            bool ignorar = !leitor.Terminada();
            if (!ignorar && TodaBranca(l)) {
                branca.assign(l.dados, static_cast<size_t>(l.tamanho)); // the reader may refill its buffer
                l.dados = branca.data();
                ignorar = leitor.NoFim();
            }
            if (ignorar) {
                --fLinhaAtual; // not a line of the file's notes
                if (fAviso)
                    fAviso(n, TodaBranca(l) ? QStringLiteral("A linha %1, em branco no fim do arquivo de retorno, foi "
                                                             "ignorada.")
                                                  .arg(n)
                                            : QStringLiteral("A linha %1, a última do arquivo de retorno, está "
                                                             "incompleta (o arquivo foi cortado) e foi ignorada.")
                                                  .arg(n));
                break;
            }
        }
        if (pRetorno && !comResposta) comResposta = TemMensagem(l);
        try {
            ValidaLinha(l, n, pRetorno, pCDS);
        } catch (const EFalha& f) {
            if (!fColetor) {
                guardarParcial();
                throw;
            }
            if (pCDS.State() == TDataSetState::dsInsert) pCDS.Cancel();
            ++falhasDeLinha;
            fColetor(n, f);
        } catch (...) {
            guardarParcial();
            throw;
        }
        if (fProgresso) {
            const qint64 agora = relogio.elapsed();
            if (agora - ultimoAviso >= fIntervaloMs) {
                ultimoAviso = agora;
                fProgresso(n);
            }
        }
    }
    if (fProgresso) fProgresso(fLinhaAtual);
    // Every line the program writes for a note carries the server's answer (or its own text) after the note,
    // which no batch line has: a file none of whose lines has one is a batch, whatever its first line shows
    // (a batch whose notes carry an emission date at 17-35 looks like accepted notes line by line).
    // A fault of the whole file, like an empty one: told alone (after faults of its lines, the file's first
    // fault is one of those, as a load that stops at the first fault meets it).
    if (pRetorno && fLinhaAtual > 0 && !comResposta && falhasDeLinha == 0) {
        pCDS.Close();
        pCDS.Open();
        const EFalha lote = EFalha::alerta(
            QStringLiteral("O arquivo \"%1\" não é um arquivo de retorno: nenhuma linha traz a resposta da "
                           "prefeitura depois dos dados da nota (é um arquivo de lote?). Escolha um arquivo da "
                           "pasta Retornos.")
                .arg(QDir::toNativeSeparators(GetPathFile())));
        if (!fColetor) {
            fLinhaAtual = 0; // the fault is of no line
            throw lote;
        }
        fColetor(0, lote);
    }
}

bool TNFSeValidate::TodaBranca(const TLinha& l) {
    return todoBranco(l.dados, l.tamanho);
}

bool TNFSeValidate::TemMensagem(const TLinha& l) {
    return l.tamanho > l.tamanhoDados && !todoBranco(l.dados + l.tamanhoDados, l.tamanho - l.tamanhoDados);
}

inline bool TNFSeValidate::TLinha::trecho(const TNFSeField& c, const char*& s, int& l) const {
    if (c.pIni > TamanhoCurto && tamanhoDados <= TamanhoCurto) return false;
    const int inicio = c.pIni - 1;
    l = inicio >= tamanhoDados ? 0 : std::min(c.pTamanho, tamanhoDados - inicio);
    s = dados + std::min(inicio, tamanhoDados);
    return true;
}

void TNFSeValidate::ValidaLinha(const TLinha& linha, int n, bool pRetorno, TClientDataSet& pCDS) {
    fCampoAtual = nullptr;
    // A batch given as a return file: its first line has neither the server's message nor the date of an
    // accepted note (positions 17-35), which every line the program writes for an answered note has.
    if (pRetorno && n == 1 && !TemMensagem(linha) && todoBranco(linha.dados + 16, std::clamp(linha.tamanho - 16, 0, 19)))
        throw EFalha::alerta(QStringLiteral("O arquivo \"%1\" não é um arquivo de retorno: a linha 1 não traz a "
                                            "resposta da prefeitura depois dos dados da nota (é um arquivo de lote?). "
                                            "Escolha um arquivo da pasta Retornos.")
                                 .arg(QDir::toNativeSeparators(GetPathFile())));
    if (!pRetorno && linha.tamanhoLido != TamanhoCurto && linha.tamanhoLido != TamanhoLongo)
        throw EFalha::alerta(
            QStringLiteral("Tamanho do arquivo incompatível!\r\rEsperado: 3427 ou 3443\rEncontrado: ") +
            num(linha.tamanhoLido) + QStringLiteral(" na linha ") + num(n));
    for (TCampoResolvido& r : fResolvidos) {
        const TNFSeField& c = *r.campo;
        const char* s;
        int l;
        if (!linha.trecho(c, s, l)) {
            r.valor = nullptr;
            continue;
        }
        fCampoAtual = &c;
        // Digits and separators hold no blank at either end: the value is the field's text, unless it is
        // blank.
        r.valor = s;
        r.tamanhoValor = l;
        switch (c.pTipo) {
        case TTipoCampo::Integer:
            ValidaInteger(c, s, l, n);
            break;
        case TTipoCampo::Timestamp:
            if (!ValidaTimestamp(c, s, l, n)) r.tamanhoValor = 0;
            break;
        case TTipoCampo::AnoMes:
            ValidaAnoMes(c, s, l, n);
            break;
        case TTipoCampo::Date:
            if (!ValidaDate(c, s, l, n)) r.tamanhoValor = 0;
            break;
        case TTipoCampo::Numeric:
            ValidaNumeric(c, s, l, n);
            break;
        case TTipoCampo::Varchar: {
            const TVarredura v = varrer(s, l);
            ValidaVarchar(c, s, l, n, v);
            // A return file holds the lines as they were sent, also those read before this check existed.
            if (!pRetorno) ValidaTexto(c, s, l, n, v);
            r.valor = s + std::max(v.inicio, 0);
            r.tamanhoValor = v.inicio < 0 ? 0 : v.fim - v.inicio;
            break;
        }
        default:
            throw EFalha::erro(QStringLiteral("Tipo de Dado não Identificado!"));
        }
    }
    InsereNota(linha, n, pRetorno, pCDS);
}

void TNFSeValidate::InsereNota(const TLinha& linha, int n, bool pRetorno, TClientDataSet& pCDS) {
    // The row refers to the line's bytes until it is posted (the caller posts a partial row kept by a fault).
    pCDS.Append();
    fCampoId->SetAsInteger(n);
    fCampoLinha->SetAsBytesEmprestados(linha.dados, linha.tamanho);
    if (pRetorno) {
        const char* m = linha.dados + linha.tamanhoDados;
        int lm = std::min(linha.tamanho - linha.tamanhoDados, TamanhoMensagem);
        aparar(m, lm);
        fCampoRetorno->SetAsBytesEmprestados(m, lm);
    }
    for (const TCampoResolvido& r : fResolvidos) {
        const TNFSeField& c = *r.campo;
        if (!r.valor) continue; // not in this line
        fCampoAtual = &c;
        const char* v = r.valor;
        const int lv = r.tamanhoValor;
        if (lv == 0) continue;
        const char* s = v; // the field's raw text, as the messages show it
        int l = lv;
        linha.trecho(c, s, l);
        TField& coluna = *r.coluna;

        // Store the value.
        qint64 inteiro = 0;
        switch (c.pTipo) {
        case TTipoCampo::Numeric: { // digits, a comma and two digits
            const qint64 centavos = valorDigitos(v, lv - 3) * 100 + valorDigitos(v + lv - 2, 2);
            coluna.SetAsFloat(static_cast<double>(centavos) / 100.0);
            break;
        }
        case TTipoCampo::Date:
            coluna.SetAsDate(lerData(v, lv));
            break;
        case TTipoCampo::Timestamp:
            coluna.SetAsDateTime(lerDataHora(v, lv));
            break;
        default:
            if (coluna.DataType() == TFieldType::ftInteger) {
                const bool ok = lv <= 18 && soDigitos(v, lv);
                if (ok) inteiro = valorDigitos(v, lv);
                if (!ok) {
                    coluna.SetAsString(texto(v, lv)); // not a number: the column reports it
                    break;
                }
                if (inteiro > std::numeric_limits<qint32>::max())
                    throw mensagemPosicao(c.pIni, c.pIni + c.pTamanho - 1, kLimiteInteiro, s, l, n);
                coluna.SetAsInteger(static_cast<qint32>(inteiro));
            } else {
                coluna.SetAsBytesEmprestados(v, lv);
            }
            break;
        }

        // Rules tied to the field.
        switch (c.pRegra) {
        case TRegraCampo::StatusNfse:
            // A return file also holds the status 2 that an accepted referencing note takes.
            if (!(l == 1 && (s[0] == '1' || (pRetorno && s[0] == '2'))))
                throw EFalha::alerta(QStringLiteral("Status da Nota Inválido. Posição ") + num(c.pIni) +
                                     QStringLiteral(" até a posição ") + num(c.pIni + c.pTamanho - 1) +
                                     QStringLiteral(" deve conter a constante \"1\"!\r\rEncontrado: \"") +
                                     texto(s, l) + QStringLiteral("\" na Linha ") + num(n));
            break;
        case TRegraCampo::DocumentoTomador: {
            const int ip = kPosPessoa - 1;
            const char* k = linha.dados + std::min(ip, linha.tamanhoDados);
            int lk = ip >= linha.tamanhoDados ? 0 : std::min(2, linha.tamanhoDados - ip);
            aparar(k, lk);
            const QByteArray pessoa(k, lk);
            if (pessoa != "01" && pessoa != "02" && pessoa != "03")
                throw EFalha::alerta(QStringLiteral("Tipo de Pessoa do Tomador não Informado."));
            if (pessoa != "03") {
                TNFSeField documento = c;
                documento.pObrigatorio = false;
                ValidaInteger(documento, s, l, n);
            }
            break;
        }
        case TRegraCampo::Municipio:
            if (n == 1 || (fColetor && !fTemMunicipioLote)) {
                if (n == 1) fMunicipio = static_cast<qint32>(inteiro);
                fMunicipioLote = static_cast<qint32>(inteiro);
                fTemMunicipioLote = true;
            } else if (inteiro != fMunicipioLote) {
                pCDS.Cancel();
                throw EFalha::erro(QStringLiteral("Municípios diferentes identificados no arquivo!"));
            }
            break;
        case TRegraCampo::Nenhuma:
            break;
        }
    }
    fCampoAtual = nullptr;
    if (fGuardarNotas)
        pCDS.Post();
    else
        pCDS.Cancel();
}
