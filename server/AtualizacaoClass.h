#pragma once

#include "platform/Falha.h"

#include <QByteArray>
#include <QJsonValue>
#include <QList>
#include <QPair>
#include <QString>

#include <functional>
#include <optional>

class TDM;

// The version check and the self-update: asks the central service which version is current for a
// municipality, downloads the installer of that version, checks its signature and starts it. The main window
// keeps VersaoNfse and IdVersoes and hands them in by reference. Each step answers what it came to, a failed
// one with its fault; it shows nothing and never throws: the window turns the fault into its dialog,
// tessera-atualizar into a line and an exit status.
class TAtualizacao {
public:
    struct TGanchos {
        // Shows the processing note with the text of the step under way. Hiding it once the step is over is
        // the caller's: the alert of a failed step shows over the note (TPasso::painel).
        std::function<void(const QString& texto)> Processando;
        // Starts the verified installer; false when it could not be started. Without one: IniciarDestacado.
        std::function<bool(const QString& caminho)> Iniciar;
        // The progress of the installer's download in one line (TProgressoDownload), a few times a second
        // while it arrives.
        std::function<void(const QString& texto)> Progresso;
    };

    // The second line of the processing note while the installer arrives.
    static inline const QString AvisoInstalacao = QStringLiteral("A instalação iniciará automaticamente...");

    // The progress of the installer's download: how much of how much has arrived, the rate of the last
    // seconds and the time left, in one line ("Efetuando download da atualização: 12,4 de 43,0 MB, 1,1 MB/s,
    // falta 0:28"). Sizes in MB of 1,000,000 bytes, as the answer travels (Base64).
    class TProgressoDownload {
    public:
        // pRecebidos bytes of pTotal (-1: unknown) have arrived pMs milliseconds after the download began.
        // True when the line is due to be shown again: the first time, then at most four times a second,
        // and when the last byte arrives.
        bool Receber(qint64 pRecebidos, qint64 pTotal, qint64 pMs);
        QString Texto() const;
        // The line for these figures; a rate of 0 or less is not known yet (nor, then, the time left).
        static QString Texto(qint64 pRecebidos, qint64 pTotal, double pBytesPorSegundo);

    private:
        // The arrivals of the last seconds, oldest first: the rate is read over them.
        QList<QPair<qint64, qint64>> fAmostras;
        qint64 fRecebidos = 0;
        qint64 fTotal = -1;
        qint64 fMostradoMs = -1;
    };

    // A reply of the central service that is a JSON value but not an object (shown in the standard error
    // box).
    class ETipoResposta : public EFalha {
    public:
        ETipoResposta();
    };

    // The installer could not be written (shown in the standard error box).
    class EArquivoInstalador : public EFalha {
    public:
        EArquivoInstalador(const QString& caminho, const QString& motivo);
    };

    TAtualizacao(TDM& dm, QString& VersaoNfse, int& IdVersoes, QString pastaPrograma, TGanchos ganchos);

    // What a step, or an update run without a window, came to.
    enum class TDesfecho {
        Atual,      // the service states this client's version: nothing was downloaded
        Disponivel, // another version is current (VersaoNfse and IdVersoes hold it), and only that was asked
        Iniciada,   // the verified installer was written beside the program and started
        Impedida,   // a setting is empty, or the installer could not be written or started in this folder
        SemServico, // the service could not be asked, or gave no usable answer
        Recusada,   // the installer was missing, malformed or not authentic: nothing started
        Cancelada,  // the call was stopped (TRESTRequest::Cancelar) before its answer: nothing written or
                    // started, nothing to show
    };
    // One step. A step that failed carries its fault: the kind of dialog and the text the window shows, and
    // as detail the reason behind it, for tessera-atualizar (SemServico, Recusada) or what to do about it
    // (Impedida); the window shows the text alone.
    struct TPasso {
        TDesfecho desfecho = TDesfecho::SemServico;
        std::optional<TFalha> falha;
        QString painel;     // the processing note's text while the fault's alert shows; empty: none
        QString instalador; // the installer written and started (Iniciada)
        // The window shows the fault's detail in its alert's details too (why a download stopped); otherwise
        // the text alone.
        bool detalheNaJanela = false;
    };
    struct TSemJanela {
        TDesfecho desfecho = TDesfecho::SemServico;
        QString versaoAtual;   // this client's version as the service writes it
        QString versaoServico; // the version the service states; empty when it stated none
        QString instalador;    // the installer started; empty otherwise
        QString mensagem;      // one line for the operator; never a setting's value
    };
    // The same steps as the window's update, for a machine without one: asks for the version of the
    // municipality and, unless soVerificar, downloads, verifies and starts the installer of another version.
    // Nothing is asked of anyone.
    // progresso: the download's progress line, as TGanchos::Progresso.
    static TSemJanela AtualizarSemJanela(TDM& dm, const QString& pastaPrograma, int codigoMunicipio,
                                         const QString& versaoSistema, bool soVerificar,
                                         const std::function<void(const QString&)>& progresso = {});

    // Asks the version of the municipality: Atual when the service states exactly this client's version,
    // Disponivel for another one; SemServico when the service gives no usable answer (an alert with the
    // processing note's text, or an answer that is no object), Impedida when a setting is missing.
    TPasso ValidarVersao(int codigoMunicipio, const QString& versaoSistema);
    // Downloads the installer of IdVersoes and hands it to ExecutarInstalador: Iniciada, or the fault of the
    // download (SemServico when the service did not answer or the download stopped, Recusada when the answer
    // holds no installer); Cancelada when it was stopped. The download may last as long as bytes keep coming:
    // the request's time limit counts silence here (the reason names it), and its progress goes to
    // TGanchos::Progresso.
    TPasso BaixarInstalador();
    // Decodes the installer, checks its signature, writes the signed payload beside the program and starts
    // it: Iniciada, the caller then closes the main window. A file that does not verify is never written nor
    // started (Recusada, no installer of that name left); Impedida when it cannot be written or started.
    TPasso ExecutarInstalador(const QString& instalador);

    // Where the installer of VersaoNfse goes: the program's folder, "Tessera_" + VersaoNfse + "_Install.exe".
    QString CaminhoInstalador() const;

    // The program version as the service writes it: the numbers without the dots ("1.0.1.21" -> "10121").
    static QString VersaoComoDigitos(const QString& versaoSistema);
    // A version the service may state: a non-empty text of decimal digits only. It becomes part of a file
    // name, so nothing else is accepted.
    static bool VersaoNfseValida(const QString& versao);
    // Reads a member of an answer. Absent (false) when the answer is no value, or the member is missing or
    // does not convert; throws ETipoResposta when the answer is a value other than an object (the steps
    // answer it as their fault).
    static bool LerTexto(const QJsonValue& resposta, const QString& membro, QString& valor);
    static bool LerInteiro(const QJsonValue& resposta, const QString& membro, int& valor);
    // Reduces a JSON answer, in place, to the text of one of its members (escapes undone): the way an installer
    // answer is read without holding it more than once. False (the answer left as it was, or emptied when
    // the text is not valid JSON) when the answer is not an object with that member as a text.
    static bool TextoDoMembro(QByteArray& resposta, const QString& nome);

    // Starts a program detached, without arguments, in the current folder. False when it could not start.
    static bool IniciarDestacado(const QString& caminho);
    // The same for the window's update: the installer is told (TESSERA_REABRIR_JANELA=1 in its environment)
    // to open the new window when it has installed the new version.
    static bool IniciarDaJanela(const QString& caminho);

    // The version an installer carries inside what its publisher signed: the line "TESSERA-VERSAO=a.b.c.d"
    // near its start, four one-digit numbers (the installers of empacotamento/publicar-versao.sh carry it).
    // Empty when there is none or it has another form ("10.0.2", "1.0.1.10").
    static QString VersaoDoInstalador(const QByteArray& conteudo);
    // Writes an installer to caminho: into a fresh file of the folder, renamed over the name at the end, so
    // that a link or file planted at the name is replaced, never followed, and no half-written installer ever
    // bears the name. Owner-only, executable. Throws EArquivoInstalador when it cannot (the steps answer it
    // as their fault).
    static void GravarInstalador(const QString& caminho, const QByteArray& conteudo);

private:
    // ExecutarInstalador on the Base64 text of the installer, consumed.
    TPasso instalarBase64(QByteArray texto);

    TDM& fDM;
    QString& fVersaoNfse;
    int& fIdVersoes;
    QString fPasta;
    TGanchos fGanchos;
};
