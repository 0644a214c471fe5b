#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QString>
#include <QWidget>

#include "server/RelatorioEnvio.h"

#include <memory>
#include <optional>
#include <vector>

class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTableView;
class QTimer;
class TCBitBtn;
class TCImage;
class TCLabelLink;
class TClientDataSet;
class TDM;
class TNotasFiltro;
class TNotasModel;
class TSessaoEnvio;
namespace Transmissao {
struct TConferenciaRetornos;
}

// The main window: picks and loads a batch file, sends its notes, shows the answers in the grid.
class TTesseraForm : public QWidget {
    Q_OBJECT
public:
    explicit TTesseraForm(QWidget* parent = nullptr);
    ~TTesseraForm() override;

    // "Tessera - Transmissão de Notas Fiscais Eletrônicas" + five blanks + "v." + the version (may be empty).
    static QString TituloJanela(const QString& versao);
    // The four numbers of the program version, "%d.%d.%d.%d"; empty without version information.
    QString GetVersaoSistema() const;

    // True while notes are on their way.
    bool EnvioEmCurso() const;
    // Shows the count of outcomes when the rows hold answers (after a send or a return file), hides it
    // otherwise; either way the grid shows all rows again.
    void AtualizarResumo(bool pComRespostas);
    // The progress of a send: shown with the total when it starts, fed with every answer (cheap: the text is
    // refreshed by a timer), hidden when it ends.
    void IniciarProgresso(int pTotal);
    void AtualizarProgresso(int pRespondidas, int pAceitas, int pRecusadas);
    void EncerrarProgresso();
    // Refreshes the progress text now (the timer does it a few times a second).
    void mostrarProgresso();
    // "1.234 de 5.000" and the rest of the line, for the answers so far after pDecorridoMs.
    static QString TextoBarraProgresso(int pRespondidas, int pTotal);
    static QString TextoProgresso(int pRespondidas, int pTotal, int pAceitas, int pRecusadas,
                                  qint64 pDecorridoMs);
    // After a send that left notes without an answer: how to send them once the server is back.
    static inline const QString ComoReenviarPendentes =
        QStringLiteral("Quando o servidor voltar, clique em \"Enviar pendentes\" para enviar somente essas "
                       "notas; as aceitas não são enviadas de novo.");
    // The same place once the user chose to stop: the answers still awaited.
    static QString TextoInterrompendo(int pACaminho);
    // The question before sending the pending notes of a return file that holds notes this batch does not
    // hold as they stand: how many notes it answers for, how many are of another batch, the lines changed
    // since that send, how many notes will go.
    static QString TextoConferenciaRetorno(const Transmissao::TConferenciaRetornos& pConferencia, int pAEnviar);
    // The folder of the return files, with a separator at the end.
    static QString PastaRetornos();

    // The version check and the self-update (TesseraVersao.cpp), which lend the window's processing note and
    // keep their state here.
    // Places the processing note over the grid with the given text, shows or hides it and repaints at once.
    void SetProcessando(bool visivel, const QString& texto);
    bool ValidarVersao(int codigoMunicipio);
    void BaixarInstalador();
    void ExecutarInstalador(const QString& instalador);
    // Municipality code of the batch loaded last.
    int fMunicipio = 0;
    // Version digits last received from the central service, and their identifier.
    QString VersaoNfse;
    int IdVersoes = 0;
    // The calls to the central service (version check, update), made anew for each step with the settings of
    // that moment.
    std::unique_ptr<TDM> fDM;

protected:
    void closeEvent(QCloseEvent* evento) override;
    void showEvent(QShowEvent* evento) override;

private:
    // The tests reach what no control shows (the notes table, whether the window is idle) through this.
    friend struct TJanelaTeste;

    // Controls. Each has the name the design gives it as its object name, by which the tests find it.
    QFrame* panTopo;
    QFrame* panTopoNFSe;
    QFrame* panTopoDecoracao1;
    QFrame* panTopoDecoracao2;
    TCImage* imgNFSeTopo;
    QLabel* lblTransmissaoTopo;
    QLabel* lblStatusTopo;
    TCImage* imgOff;
    QGroupBox* gbSelecionarArquivo;
    QLabel* lbArquivo;
    QLineEdit* edPathFile;
    TCBitBtn* btnPathFile;
    QLabel* lblSelecione;
    TCBitBtn* btnCarregarArquivo;
    QLabel* lblCarregarArquivo;
    TCBitBtn* btnEnviarArquivo;
    QLabel* lblEnviarArquivo;
    TCBitBtn* btnRetornos;
    QLabel* lblRetornos;
    QLabel* lblNomeEmpresa;
    QLabel* lblCNPJEmpresa;
    QLabel* lblCMCEmpresa;
    QLabel* lblTTextRetornoAtual;
    TCLabelLink* lblRetornoAtual;
    QTableView* griNotas;
    // Shown after a load that stopped at a fault in the file: opens the list of every fault of it.
    QPushButton* btnListarFalhas;
    // Shown in the same place after a batch loaded whole: sends only the notes that an earlier return file of
    // it did not accept.
    QPushButton* btnPendentesRetorno;
    // In the same place after a send or with a return file in the grid: the PDF report of the send and the
    // spreadsheet of the grid's notes (TesseraRelatorio.cpp).
    QPushButton* btnRelatorio;
    QPushButton* btnPlanilha;
    QLabel* pnProcessando;
    QFrame* pnlInserido;
    QLabel* Label1;
    QFrame* pnlErro;
    QLabel* Label2;
    TCBitBtn* BtnFechar;
    TCImage* imgBottom;

    // The notes table and the grid's view of it (the data source of griNotas).
    TClientDataSet* CDSNotas;
    TNotasModel* DSNotas;

    // Below the grid, beside the legend. After a send or a loaded return file: the count of outcomes, only
    // the rows that need attention, the next yellow row (F3, Shift+F3 back).
    QWidget* pnlResumo;
    QLabel* lblResumo;
    QCheckBox* chkSomentePendentes;
    QPushButton* btnProximoErro;
    QPushButton* btnEnviarPendentes;
    // What the grid shows of DSNotas: all rows or only those that need attention.
    TNotasFiltro* fFiltro;
    // In the same place while notes are sent: notes answered of the total, accepted, refused, time taken and
    // time left, refreshed a few times a second, and the button that stops the send.
    QWidget* pnlProgresso;
    QProgressBar* pbEnvio;
    QLabel* lblProgresso;
    QPushButton* btnParar;

    // True while no user action runs: the window closes only then, and the file, load and returns handlers do
    // nothing while it is false.
    bool PodeFechar = true;
    // Row whose answer arrived last during a send (the grid follows it).
    int fLinhaAtualEnvio = -1;
    // True when the file in the path field was opened through the returns button.
    bool fRetorno = false;
    // True while the grid holds the rows of a return file (loaded whole or in part): they are there to be
    // read, never sent again; nothing can be sent until a batch is loaded anew.
    bool fRetornoNaGrade = false;

    // Event handlers.
    void FormCreate();
    void FormShow();
    bool FormCloseQuery();
    void BtnFecharClick();
    void btnPathFileClick();
    void btnCarregarArquivoClick();
    void btnEnviarArquivoClick();
    void btnRetornosClick();
    void btnListarFalhasClick();
    void lblRetornoAtualClick();
    void chkSomentePendentesClick();
    void btnProximoErroClick(bool pParaTras = false);
    void btnPararClick();
    void btnEnviarPendentesClick();
    void btnPendentesRetornoClick();
    void btnRelatorioClick();
    void btnPlanilhaClick();

    // Enables or disables what could start another action while notes are sent, and marks the window idle or
    // busy.
    void HabilitarAcoesEnvio(bool pHabilitar);
    // Sends the notes of these rows (0-based), or all of them, through a send session of the core: version,
    // login, company, return file, notes. Returns when every note has its outcome; the window answers its
    // events meanwhile.
    void Enviar(const std::vector<int>* pLinhas);
    // Asks whether to stop the running send; on yes, no further note is queued, the answers on their way are
    // awaited and the window closes afterwards when pFechar.
    void PedirInterrupcao(bool pFechar);
    // In the same place after a batch loaded whole: how many notes it holds and the total of their services.
    void MostrarCarga();

    void criarControles();
    // The controls in the order Tab walks them, and the walk set on them (with their accessible names).
    QList<QWidget*> OrdemTabulacao() const;
    void OrdenarTabulacao();
    void criarResumo();
    void criarProgresso();
    void criarRelatorio();

    // The report: what a send leaves for it (its header and its notes' outcomes), the links that make it, and
    // the report of what the grid shows (the last send, or the return file loaded).
    void GuardarEnvioParaRelatorio(const TSessaoEnvio& pSessao, const QString& pShaLote);
    void MostrarAcoesRelatorio(bool pMostrar);
    TRelatorioEnvio RelatorioAtual() const;
    void SalvarRelatorio(bool pPdf);
    std::optional<TRelatorioEnvio::TCabecalho> fCabecalhoRelatorio;
    std::vector<TEnvioNotas::TDesfecho> fDesfechosRelatorio;

    void mostrarLinhaAtualEnvio();
    // The grid follows the answers of a send while the user has not scrolled it or moved its cursor; the
    // end of the send and "Próximo erro" bring it back.
    bool fSeguirEnvio = true;
    bool fMovendoGrade = false;

    // The running send, from its start until the window is idle again.
    std::unique_ptr<TSessaoEnvio> fSessao;
    bool fInterrupcaoPedida = false;
    bool fFecharAoTerminarEnvio = false;
    QTimer* fRelogioProgresso = nullptr;
    QElapsedTimer fDecorridoEnvio;
    int fTotalEnvio = 0;
    int fRespondidasEnvio = 0;
    int fAceitasEnvio = 0;
    int fRecusadasEnvio = 0;
    void conectar(TCBitBtn* botao, void (TTesseraForm::*handler)());
};
