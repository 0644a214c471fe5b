/*
 * Lets the user load an earlier return file through the same btnCarregarArquivoClick that loads
 * the path in edPathFile, or open the one named in lblRetornoAtual with its default program.
 */
#include "app/Tessera.h"

#include "components/CLabelLink.h"
#include "messages/Roteiro.h"
#include "platform/ClientDataSet.h"
#include "platform/PastaPrograma.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QUrl>

// Return files: the file of the last send and loading an earlier one.

QString TTesseraForm::PastaRetornos() {
    return QDir(PastaPrograma::caminho()).filePath(QStringLiteral("Retornos")) +
           QDir::separator();
}

void TTesseraForm::btnRetornosClick() {
    if (!PodeFechar) return;
    fRetorno = true;
    const QString caminho = Roteiro::abrirArquivo(this, PastaRetornos(), QStringLiteral("Arquivo RET|*.ret"));
    if (caminho.isEmpty()) return;
    edPathFile->setText(caminho);
    if (caminho.trimmed().isEmpty()) return;
    // The rows on display are closed before the load starts, and the status above them is cleared,
    // so neither is left over from the previous file.
    if (CDSNotas) CDSNotas->Close();
    lblStatusTopo->setText(QString());
    btnCarregarArquivoClick();
}

void TTesseraForm::lblRetornoAtualClick() {
    const QString caminho = lblRetornoAtual->text();
    if (caminho.trimmed().isEmpty()) return;
    Roteiro::abrirComProgramaPadrao(caminho);
}
