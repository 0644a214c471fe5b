#pragma once

#include <QDateTime>
#include <QDialog>
#include <QString>

class QLabel;
class QLineEdit;
class TCBitBtn;
class TCImage;

// The modal dialog in which the user gives a user code and a password before a send. The main window creates
// it, sets fIdMunicipio, shows it modally and, once it closes, reads fLogado and, when true, the provider's
// data. Each click of btnAcessar is one login attempt on the municipality's server with a fresh TTessera.
class TFrmAutenticacao : public QDialog {
    Q_OBJECT
public:
    explicit TFrmAutenticacao(QWidget* parent = nullptr);
    ~TFrmAutenticacao() override;

    // Out: true after a successful validation; false from creation and after each failed try.
    bool fLogado = false;
    // Out, written only on success.
    qint32 fCMC = 0;
    QString fNmEmpresa;
    QString fCNPJ;
    qint32 fIDCadMob = 0;
    qint32 fIdUsuario = 0;
    QDateTime fDtHoje;
    // In: the municipality code of the batch.
    qint32 fIdMunicipio = 0;

    // Controls, named as the design names them.
    TCImage* imgTopo;
    QLabel* lblAutenticacao;
    QLabel* lblUtilizacao;
    QLabel* lblContato;
    QLabel* lblUsuario;
    QLabel* lblSenha;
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

protected:
    bool eventFilter(QObject* objeto, QEvent* evento) override;
    void keyPressEvent(QKeyEvent* evento) override;
    void showEvent(QShowEvent* evento) override;

private:
    void criarControles();
};
