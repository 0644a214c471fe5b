#pragma once

#include <QByteArray>
#include <QString>
#include <exception>
#include <optional>
#include <utility>

// The silent abort: ends the running user action without any further message. The application drops it at
// event dispatch. Only the windows and the message dialogs raise it; the core answers with values.
class EAbortSilencioso : public std::exception {
public:
    const char* what() const noexcept override { return "abort"; }
};

// A fault as the core reports it: the kind of dialog that shows it, the text for the user and what lies
// behind it (an SQLSTATE and the server's message, the system's reason). The windows turn it into that
// dialog; the command-line tools into text and an exit status.
struct TFalha {
    enum class Tipo {
        Informacao,
        Alerta,
        Erro,
        ErroPadrao, // an error shown in the toolkit's standard error box, as an unexpected one is
    };

    Tipo tipo = Tipo::Erro;
    QString texto;
    QString detalhe;

    static TFalha informacao(QString texto, QString detalhe = {}) {
        return {Tipo::Informacao, std::move(texto), std::move(detalhe)};
    }
    static TFalha alerta(QString texto, QString detalhe = {}) {
        return {Tipo::Alerta, std::move(texto), std::move(detalhe)};
    }
    static TFalha erro(QString texto, QString detalhe = {}) {
        return {Tipo::Erro, std::move(texto), std::move(detalhe)};
    }
    static TFalha erroPadrao(QString texto, QString detalhe = {}) {
        return {Tipo::ErroPadrao, std::move(texto), std::move(detalhe)};
    }
};

// What an operation that can fail answers: its value, or the fault that kept it from one.
template <typename T> class TOuFalha {
public:
    TOuFalha(T valor) : fValor(std::move(valor)) {}
    TOuFalha(TFalha falha) : fFalha(std::move(falha)) {}

    bool ok() const { return fValor.has_value(); }
    explicit operator bool() const { return ok(); }
    // Only when ok().
    const T& valor() const { return *fValor; }
    // Only when not ok().
    const TFalha& falha() const { return fFalha; }

private:
    std::optional<T> fValor;
    TFalha fFalha;
};

// A fault thrown inside the core, where a deep check cannot go on (a table misused, a setting missing, a
// database call that failed). The operation that a front end calls catches it and answers the fault as a
// value; one that reaches the event dispatch is shown with the dialog of its kind.
class EFalha : public std::exception {
public:
    using Tipo = TFalha::Tipo;

    explicit EFalha(TFalha falha) : fFalha(std::move(falha)), fUtf8(fFalha.texto.toUtf8()) {}
    EFalha(Tipo tipo, QString texto, QString detalhe = {})
        : EFalha(TFalha{tipo, std::move(texto), std::move(detalhe)}) {}

    static EFalha alerta(const QString& texto) { return EFalha(Tipo::Alerta, texto); }
    static EFalha erro(const QString& texto, const QString& detalhe = {}) {
        return EFalha(Tipo::Erro, texto, detalhe);
    }

    const TFalha& falha() const { return fFalha; }
    Tipo tipo() const { return fFalha.tipo; }
    const QString& texto() const { return fFalha.texto; }
    const QString& detalhe() const { return fFalha.detalhe; }
    const char* what() const noexcept override { return fUtf8.constData(); }

private:
    TFalha fFalha;
    QByteArray fUtf8;
};
