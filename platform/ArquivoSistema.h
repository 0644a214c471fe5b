#pragma once

#include <QString>
#include <QtGlobal>
#include <utility>

class QFile;
class QFileDevice;

// What the operating system says of a file, in words that are the same on every system: what lies at a path,
// who owns it, who may change it, whether it is still the same file; and the few operations on files that Qt does
// not give as the program needs them (opening without waiting on a special file, writing through to the disk,
// replacing a name). Each system implements them in a file of its own (platform/posix/ArquivoSistemaPosix.cpp).
// Nothing here decides what to do about the answer: the callers keep their checks and their messages.
namespace ArquivoSistema {

// What lies at a path.
enum class TTipo {
    Comum,       // a regular file
    Pasta,       // a folder
    Link,        // a symbolic link (only when the link is not followed)
    Canal,       // a FIFO
    Soquete,     // a local socket
    Dispositivo, // a character or block device
    Especial,    // anything else
};

// Why an operation failed, as far as the callers tell the cases apart.
enum class TCausa {
    Nenhuma,
    NaoExiste,    // nothing has the name
    ForaDePasta,  // a part of the path on the way is not a folder
    SemPermissao, // the user may not do it
    SoLeitura,    // the place cannot be written at all (a read-only disk)
    Outra,
};

// A failed operation: its cause and the system's own reason, in the system's language, for the details.
struct TErro {
    TCausa causa = TCausa::Nenhuma;
    QString motivo;

    explicit operator bool() const { return causa != TCausa::Nenhuma; }
};

// A user as the system knows it: who owns a file, or who runs the program.
class TDono {
public:
    TDono() = default;
    // The system's own name of the user (its number), the only thing that tells users apart.
    explicit TDono(QString id) : fId(std::move(id)) {}

    // Who runs the program (whose rights it has).
    static TDono atual();

    // The system's administrator, who may change any file anyway.
    bool administrador() const;
    // The login name; empty when the system knows none for this user.
    QString login() const;
    // The system's own name of the user, for when it has no login name.
    const QString& numero() const { return fId; }

    bool operator==(const TDono&) const = default;

private:
    QString fId;
};

// Who a file is: two looks with the same identity saw the same bytes (same file, same size, not changed since).
struct TIdentidade {
    quint64 dispositivo = 0;
    quint64 numero = 0;
    qint64 tamanho = 0;
    qint64 modificadoSegundos = 0;
    qint64 modificadoNanos = 0;
    qint64 alteradoSegundos = 0;
    qint64 alteradoNanos = 0;

    bool operator==(const TIdentidade&) const = default;
};

// A look at a file. The rest is valid only without an error.
struct TEstado {
    TErro erro;
    TTipo tipo = TTipo::Especial;
    TDono dono;
    bool outrosAlteram = false; // users other than the owner may change it
    bool soDoDono = false;      // only the owner may read and write it, and nothing else is set on it
    TIdentidade identidade;
};

enum class TLinks { Seguir, NaoSeguir };

// What lies at caminho: the file a link leads to (Seguir) or the link itself (NaoSeguir).
TEstado olhar(const QString& caminho, TLinks links = TLinks::Seguir);

// A file held open by the system, closed with the object. Opened without waiting: a FIFO without a writer or a
// device answers at once, and what was opened can then be looked at before anything is read from it.
class TAberto {
public:
    TAberto() = default;
    TAberto(qintptr descritor, TErro erro) : fDescritor(descritor), fErro(std::move(erro)) {}
    TAberto(TAberto&& outro) noexcept;
    TAberto& operator=(TAberto&& outro) noexcept;
    TAberto(const TAberto&) = delete;
    TAberto& operator=(const TAberto&) = delete;
    ~TAberto();

    bool aberto() const { return fDescritor >= 0; }
    // Why it was not opened.
    const TErro& erro() const { return fErro; }
    // What was opened (never a link).
    TEstado estado() const;
    // Hands the file to arquivo for reading, waiting for data again as a plain file read does; false, with
    // arquivo's error, when arquivo does not take it. The object holds nothing afterwards.
    bool entregar(QFile& arquivo);

    // The system's handle, for the other platform seams that act on an open file.
    qintptr descritor() const { return fDescritor; }
    // Lets go of the handle without closing it.
    qintptr soltar();

private:
    qintptr fDescritor = -1;
    TErro fErro;
};

// Opens caminho for reading without waiting (see TAberto); a link is followed, or refused with NaoSeguir.
TAberto abrirSemEsperar(const QString& caminho, TLinks links = TLinks::Seguir);

// Writes what the system still holds of an open file through to the disk; false when the disk refuses.
bool gravarNoDisco(QFileDevice& arquivo);

// Gives the file de the name para at once, replacing whatever has that name, a link included, without following it.
TErro substituir(const QString& de, const QString& para);

} // namespace ArquivoSistema
