#pragma once

#include <QByteArray>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <stdexcept>

class TDM;

// The version check and the self-update: asks the central service which version is current for a
// municipality, downloads the installer of that version, checks its signature and starts it. The main window
// keeps VersaoNfse and IdVersoes and hands them in by reference; the hooks show the progress and the alerts.
class TAtualizacao {
public:
    struct TGanchos {
        // Shows or hides the processing note with a text.
        std::function<void(bool visivel, const QString& texto)> Processando;
        // Shows an alert and ends the action with the silent abort (it must not return normally). Without
        // one, the alert is thrown as an EFalha of the alert kind.
        std::function<void(const QString& texto)> Alerta;
        // Starts the verified installer. Without one, it is started detached, without arguments.
        std::function<void(const QString& caminho)> Iniciar;
        // Requests the close of the main window.
        std::function<void()> Fechar;
    };

    // A reply of the central service that is a JSON value but not an object: an error reaching the standard
    // error box.
    class ETipoResposta : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    // The installer could not be written: an error reaching the standard error box.
    class EArquivoInstalador : public std::runtime_error {
    public:
        using std::runtime_error::runtime_error;
    };

    TAtualizacao(TDM& dm, QString& VersaoNfse, int& IdVersoes, QString pastaPrograma, TGanchos ganchos);

    // What an update run without a window came to.
    enum class TDesfecho {
        Atual,      // the service states this client's version: nothing was downloaded
        Disponivel, // another version is current, and only the question was asked
        Iniciada,   // the verified installer was written beside the program and started
        Impedida,   // a setting is empty, or the installer could not be written or started in this folder
        SemServico, // the service could not be asked, or gave no usable answer
        Recusada,   // the installer was missing, malformed or not authentic: nothing started, no file left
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
    // Nothing is asked of anyone and nothing throws out of it.
    static TSemJanela AtualizarSemJanela(TDM& dm, const QString& pastaPrograma, int codigoMunicipio,
                                         const QString& versaoSistema, bool soVerificar);

    // True when the service states exactly this client's version for the municipality. Reports and aborts
    // when the service gives no usable answer.
    bool ValidarVersao(int codigoMunicipio, const QString& versaoSistema);
    // Downloads the installer of IdVersoes and hands it to ExecutarInstalador. Reports and aborts when there
    // is no installer to start.
    void BaixarInstalador();
    // Decodes the installer, checks its signature, writes the signed payload beside the program, starts it
    // and requests the close of the main window. A file that does not verify is never written nor started.
    void ExecutarInstalador(const QString& instalador);

    // Where the installer of VersaoNfse goes: the program's folder, "Tessera_" + VersaoNfse + "_Install.exe".
    QString CaminhoInstalador() const;

    // The program version as the service writes it: the numbers without the dots ("1.0.1.21" -> "10121").
    static QString VersaoComoDigitos(const QString& versaoSistema);
    // A version the service may state: a non-empty text of decimal digits only. It becomes part of a file
    // name, so nothing else is accepted.
    static bool VersaoNfseValida(const QString& versao);
    // Reads a member of an answer. Absent (false) when the answer is no value, or the member is missing or
    // does not convert; throws ETipoResposta when the answer is a value other than an object.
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
    // near its start (the installers of tools/publicar-versao.sh carry it). Empty when there is none.
    static QString VersaoDoInstalador(const QByteArray& conteudo);
    // Writes an installer to caminho: into a fresh file of the folder, renamed over the name at the end, so
    // that a link or file planted at the name is replaced, never followed, and no half-written installer ever
    // bears the name. Owner-only, executable. Throws EArquivoInstalador when it cannot.
    static void GravarInstalador(const QString& caminho, const QByteArray& conteudo);

private:
    // Which check stopped the last operation, and why, for a caller without a window.
    enum class TFalha { Nenhuma, Versao, SemServicoInstalador, Instalador };

    [[noreturn]] void alertar(const QString& textoPainel, const QString& textoAlerta);
    [[noreturn]] void falhaDownload(TFalha falha, const QString& motivo);
    // ExecutarInstalador on the Base64 text of the installer, consumed.
    void instalarBase64(QByteArray texto);

    TDM& fDM;
    QString& fVersaoNfse;
    int& fIdVersoes;
    QString fPasta;
    TGanchos fGanchos;
    TFalha fFalha = TFalha::Nenhuma;
    QString fMotivo;
};
