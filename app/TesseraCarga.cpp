#include "app/NotasModel.h"
#include "app/Tessera.h"
#include "batch/NFSeValidateClass.h"
#include "components/CBitBtn.h"
#include "components/CLabelLink.h"
#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"

#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <memory>

// Picking and loading a batch file.

namespace {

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
                                                      lblTTextRetornoAtual, lblRetornoAtual})
        w->hide();
    AtualizarResumo(false);
    CDSNotas->Close();
    lblStatusTopo->setText(QStringLiteral("Clique em Carregar Arquivo."));
}

void TTesseraForm::btnCarregarArquivoClick() {
    if (!PodeFechar) return;
    const QString caminho = edPathFile->text().trimmed();
    Mensagem::InformaAborta(caminho.isEmpty(), QStringLiteral("Informe o Arquivo!"), edPathFile, false);
    PodeFechar = false;
    AtualizarResumo(false);
    // Whatever ends the load, the grid shows what the table holds with the cursor on the first row, and the
    // count of outcomes when the rows came from a return file.
    auto mostrarPrimeira = [this] {
        DSNotas->sincronizar();
        AtualizarResumo(fRetorno);
        if (DSNotas->rowCount() > 0) griNotas->selectRow(0);
        griNotas->scrollToTop();
    };
    try {
        TCursorOcupado ocupado;
        CriaCDSNotas(*CDSNotas);
        const auto carga = std::make_unique<TNFSeValidate>(QDir::fromNativeSeparators(caminho));
        carga->SetProgresso([](int) { QCoreApplication::processEvents(); }, kIntervaloEventosMs);
        carga->Validate(*CDSNotas, fRetorno);
        fMunicipio = carga->GetMunicipio();
        if (!fRetorno) {
            btnCarregarArquivo->setEnabled(false);
            btnEnviarArquivo->setEnabled(true);
            lblStatusTopo->setText(QStringLiteral("Clique em Enviar Arquivo."));
        }
        PodeFechar = true;
    } catch (...) {
        // A check ended the load: the window is free again and the rows read so far stay, but a partly loaded
        // batch can never be sent.
        PodeFechar = true;
        if (!fRetorno) btnEnviarArquivo->setEnabled(false);
        mostrarPrimeira();
        throw;
    }
    mostrarPrimeira();
}
