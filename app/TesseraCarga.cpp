#include "app/ListaFalhas.h"
#include "app/NotasFiltro.h"
#include "app/NotasModel.h"
#include "app/Tessera.h"
#include "batch/NFSeValidateClass.h"
#include "components/CBitBtn.h"
#include "components/CLabelLink.h"
#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableView>
#include <memory>

// Picking and loading a batch file.

namespace {

// The status line while the grid shows a return file.
const QString kStatusRetornoCarregado =
    QStringLiteral("Retorno carregado só para consulta. Para enviar, selecione um arquivo de lote.");

// How often a running load lets the window process its events (repaint, grow the grid).
constexpr int kIntervaloEventosMs = 40;

// The busy cursor while a load runs.
class TCursorOcupado {
public:
    TCursorOcupado() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~TCursorOcupado() { QApplication::restoreOverrideCursor(); }
    TCursorOcupado(const TCursorOcupado&) = delete;
    TCursorOcupado& operator=(const TCursorOcupado&) = delete;
};

// Marks the window idle again when the action ends, however it ends.
class TLivre {
public:
    explicit TLivre(bool& pPodeFechar) : fPodeFechar(pPodeFechar) {}
    ~TLivre() { fPodeFechar = true; }
    TLivre(const TLivre&) = delete;
    TLivre& operator=(const TLivre&) = delete;

private:
    bool& fPodeFechar;
};

// Inside a handler of the exception under way: whether it is a fault found in the file's content.
bool falhaNoConteudo() {
    try {
        throw;
    } catch (const EFalhaArquivo&) {
        return false;
    } catch (const EFalha&) {
        return true;
    } catch (...) {
        return false;
    }
}

} // namespace

void TTesseraForm::btnPathFileClick() {
    if (!PodeFechar) return;
    fRetorno = false;
    const QString caminho =
        Roteiro::abrirArquivo(this, QDir::homePath(), QStringLiteral("Arquivo TXT|*.txt"));
    if (caminho.isEmpty()) return; // the user cancelled
    edPathFile->setText(QDir::toNativeSeparators(caminho));
    if (edPathFile->text().trimmed().isEmpty()) return;
    btnCarregarArquivo->setEnabled(true);
    btnEnviarArquivo->setEnabled(false);
    for (QWidget* w : std::initializer_list<QWidget*>{lblNomeEmpresa, lblCNPJEmpresa, lblCMCEmpresa,
                                                      lblTTextRetornoAtual, lblRetornoAtual, btnListarFalhas,
                                                      btnPendentesRetorno})
        w->hide();
    MostrarAcoesRelatorio(false);
    AtualizarResumo(false);
    CDSNotas->Close();
    fFiltro->LimparSituacoes();
    fRetornoNaGrade = false;
    lblStatusTopo->setText(QStringLiteral("Clique em Carregar Arquivo."));
}

void TTesseraForm::btnCarregarArquivoClick() {
    if (!PodeFechar) return;
    const QString caminho = edPathFile->text().trimmed();
    Mensagem::InformaAborta(caminho.isEmpty(), QStringLiteral("Informe o Arquivo!"), edPathFile, false);
    PodeFechar = false;
    // Whatever the table held is replaced by the rows of this file.
    fRetornoNaGrade = fRetorno;
    btnListarFalhas->hide();
    btnPendentesRetorno->hide();
    MostrarAcoesRelatorio(false);
    AtualizarResumo(false);
    // Whatever ends the load, the grid shows what the table holds with the cursor on the first row, and the
    // count of outcomes when the rows came from a return file.
    auto mostrarPrimeira = [this] {
        DSNotas->sincronizar();
        // The outcome of each row: none for a batch, read once from the answers of a return file.
        if (fRetorno)
            fFiltro->SituacoesDoRetorno(*CDSNotas);
        else
            fFiltro->LimparSituacoes();
        AtualizarResumo(fRetorno);
        if (DSNotas->rowCount() > 0) griNotas->selectRow(0);
        griNotas->scrollToTop();
    };
    try {
        TCursorOcupado ocupado;
        CriaCDSNotas(*CDSNotas);
        const auto carga = std::make_unique<TNFSeValidate>(QDir::fromNativeSeparators(caminho));
        // The window answers while the load runs; not at its end, when the grid is shown whole right after.
        QElapsedTimer desdeEventos;
        desdeEventos.start();
        carga->SetProgresso(
            [&desdeEventos](int) {
                if (desdeEventos.elapsed() < kIntervaloEventosMs) return;
                QCoreApplication::processEvents();
                desdeEventos.restart();
            },
            kIntervaloEventosMs);
        // A return file cut short at its end is read up to its last whole line; the window says which line
        // was left out.
        QStringList avisos;
        carga->SetAviso([&avisos](int, const QString& pTexto) { avisos << pTexto; });
        carga->Validate(*CDSNotas, fRetorno);
        for (const QString& aviso : avisos)
            Mensagem::Caixa(aviso);
        fMunicipio = carga->GetMunicipio();
        if (!fRetorno) {
            btnCarregarArquivo->setEnabled(false);
            btnEnviarArquivo->setEnabled(true);
            lblStatusTopo->setText(QStringLiteral("Clique em Enviar Arquivo."));
            btnPendentesRetorno->setEnabled(true);
            btnPendentesRetorno->show();
        } else {
            // The rows of a return file show what a send answered; sending them again would send notes
            // already accepted.
            btnEnviarArquivo->setEnabled(false);
            btnPendentesRetorno->setEnabled(false);
            lblStatusTopo->setText(kStatusRetornoCarregado);
        }
        PodeFechar = true;
    } catch (...) {
        // A check ended the load: the window is free again and the rows read so far stay, but a partly loaded
        // batch can never be sent.
        PodeFechar = true;
        btnEnviarArquivo->setEnabled(false);
        mostrarPrimeira();
        // A fault in the file's content (not a file that cannot be found or read): the other faults of the
        // file can be listed at once.
        btnListarFalhas->setVisible(falhaNoConteudo());
        throw;
    }
    mostrarPrimeira();
    if (!fRetorno) {
        MostrarCarga();
        // The next step is the send: Enter or Space sends.
        btnEnviarArquivo->setFocus();
    }
    // A return file loaded whole: the report of that send can be made from it.
    MostrarAcoesRelatorio(fRetorno);
}

void TTesseraForm::btnListarFalhasClick() {
    if (!PodeFechar) return;
    const QString caminho = edPathFile->text().trimmed();
    if (caminho.isEmpty()) return;
    // The list reads the file on its own: the notes table and the buttons stay as the failed load left them.
    PodeFechar = false;
    const TLivre livre(PodeFechar);
    TListaFalhasForm lista(QDir::fromNativeSeparators(caminho), fRetorno, this);
    Roteiro::exec(&lista);
}
