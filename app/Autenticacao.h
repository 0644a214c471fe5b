#pragma once

#include "platform/Falha.h"
#include "server/TesseraClass.h"

#include <QDialog>
#include <QString>

#include <functional>

class QLabel;
class QLineEdit;
class TCBitBtn;
class TCImage;

// The modal dialog in which the user gives a user code and a password before a send. The main window creates
// it, sets Entrar to a login on its send session, shows it modally and, once it closes, reads fLogado; the
// login data stay with the session. Each click of btnAcessar that passes the checks of the boxes is one call
// of Entrar.
class TFrmAutenticacao : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAutenticacao(QWidget* parent = nullptr);
    ~TFrmAutenticacao() override;

    // In: one login attempt with the user code and the password: the login data when the server accepted the
    // user, otherwise the fault whose text the dialog shows. Unset: no attempt succeeds.
    std::function<TOuFalha<TDadosLogin>(qint32 pCdUsuario, const QString& pSenha)> Entrar;
    // In: gives up the attempt of Entrar that runs (called from the dialog's events while Entrar waits, when
    // the user cancels); Entrar then returns soon, having sent nothing. Unset: nothing to give up.
    std::function<void()> CancelarEntrada;
    // Out: true after a successful validation; false from creation and after each failed try.
    bool fLogado = false;

    // Controls, named as the design names them.
    TCImage* imgTopo;
    QLabel* lblAutenticacao;
    QLabel* lblUtilizacao;
    QLabel* lblContato;
    QLabel* lblUsuario;
    QLabel* lblSenha;
    // Shown, with the busy cursor, while a login attempt connects and asks the server.
    QLabel* lblConectando;
    // The attempt reached the server: the line says the user is being checked.
    void MostrarConferindo();
    // Whether an attempt is running (the boxes and Acessar are disabled meanwhile; Cancelar, Esc and the
    // close box give it up).
    bool EmTentativa() const { return fEmTentativa; }
    QLineEdit* edtUsuario;
    QLineEdit* edtSenha;
    TCBitBtn* btnAcessar;
    TCBitBtn* btnCancelar;

    // Event handlers.
    void FormCreate();
    // Key filters of the two boxes: true when the key was handled (moved the focus or was discarded).
    bool edtUsuarioKeyPress(QKeyEvent* evento);
    bool edtSenhaKeyPress(QKeyEvent* evento);
    void btnAcessarClick();
    void btnCancelarClick();

    void reject() override;

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    void showEvent(QShowEvent* evento) override;

private:
    void criarControles();
    // Gives up the running attempt, once.
    void cancelarTentativa();

    bool fEmTentativa = false;
    bool fCancelada = false;
};
