#pragma once

#include <QDialog>
#include <QString>

class QLabel;
class QPlainTextEdit;
class QTimer;
class QFrame;
class TCBitBtn;
class TCImage;

enum TTipoErro { teInformacao, teAlerta, teErro, teConfirma, teInfoDetalOpen };
enum TTimerButton { ttbNone, ttbSim, ttbNao, ttbOk };
enum TButtonDefault { tbdSim, tbdNao };

// The message dialog: 506 px wide, borderless, always on top, rounded corners; header picture with the mode
// icon, the title picture and the text; folding details; Sim/Não, OK and Detalhes buttons on the footer; a
// countdown that presses a button by itself.
class TMensagemForm : public QDialog {
    Q_OBJECT
public:
    explicit TMensagemForm(QWidget* parent = nullptr);
    ~TMensagemForm() override;

    void wp_SetErro(const QString& asErro, const QString& asDetalheErro, TTipoErro ateErro);
    void SetTimerButton(TTimerButton pButton, int pTime);
    bool IsConfirma() const { return fConfirma; }

    // Puts the keyboard focus on Sim or Não first (question mode).
    void DefinirBotaoPadrao(TButtonDefault pButtonDefault);

    // Length of one countdown tick in milliseconds (1000; tests shorten it).
    static void DefinirIntervaloTimer(int ms);

    TTipoErro Modo() const { return FErro; }

    // The controls, named as the design names them.
    QFrame* Panel2;
    TCImage* Image1;
    TCImage* Informaimage;
    TCImage* AlertaImage;
    TCImage* ErroImage;
    TCImage* PerguntaImage;
    TCImage* InformaimageTexto;
    TCImage* AlertaImageTexto;
    TCImage* ErroImageTexto;
    TCImage* PerguntaImageTexto;
    QLabel* TipoLabel;
    QPlainTextEdit* DetalhesMemo;
    QFrame* Panel3;
    QFrame* Panel4;
    QFrame* Panel5;
    QFrame* Panel1;
    TCImage* Image2;
    TCBitBtn* DetalheButtonAbrir;
    TCBitBtn* DetalheButtonFechar;
    TCBitBtn* ConfirmaButton;
    TCBitBtn* CancelaButton;
    TCBitBtn* OKButton;
    QTimer* TimerButton;

    static constexpr int kAltura = 238;
    static constexpr int kAlturaDetalhes = 488;

protected:
    void keyPressEvent(QKeyEvent* evento) override;
    void mousePressEvent(QMouseEvent* evento) override;
    void mouseMoveEvent(QMouseEvent* evento) override;
    void showEvent(QShowEvent* evento) override;

private:
    void DetalheButtonAbrirClick();
    void ConfirmaButtonClick();
    void CancelaButtonClick();
    void OKButtonClick();
    void TimerButtonTimer();
    void ajustarAltura();
    int excessoTexto() const;

    // The white body of the header, with its side lines, continued below the header picture when a long
    // text makes the header taller than the picture.
    QFrame* fCorpoTopo = nullptr;

    TCBitBtn* fButtonTimer = nullptr;
    QString fCaptionButton;
    int fSegundos = 3;
    int fSegCorrente = 0;
    TTipoErro FErro = teInformacao;
    bool fConfirma = false;
    QPoint fArrasto;
    bool fArrastando = false;
};

// The dialog being shown, or none.
extern TMensagemForm* MensagemForm;
