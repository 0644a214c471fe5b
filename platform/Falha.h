#pragma once

#include <QByteArray>
#include <QString>
#include <exception>

// The silent abort: ends the running user action without any further message. The application drops it at
// event dispatch.
class EAbortSilencioso : public std::exception {
public:
    const char* what() const noexcept override { return "abort"; }
};

// A failed check or an error caught inside an action, reported by the core without opening a window. The GUI
// shows it with the message dialog of its kind (alert for checks, error for errors) and then ends the action
// silently.
class EFalha : public std::exception {
public:
    enum class Tipo { Informacao, Alerta, Erro };

    EFalha(Tipo tipo, QString texto, QString detalhe = {})
        : fTipo(tipo), fTexto(std::move(texto)), fDetalhe(std::move(detalhe)), fUtf8(fTexto.toUtf8()) {}

    static EFalha alerta(const QString& texto) { return EFalha(Tipo::Alerta, texto); }
    static EFalha erro(const QString& texto, const QString& detalhe = {}) {
        return EFalha(Tipo::Erro, texto, detalhe);
    }

    Tipo tipo() const { return fTipo; }
    const QString& texto() const { return fTexto; }
    const QString& detalhe() const { return fDetalhe; }
    const char* what() const noexcept override { return fUtf8.constData(); }

private:
    Tipo fTipo;
    QString fTexto;
    QString fDetalhe;
    QByteArray fUtf8;
};
