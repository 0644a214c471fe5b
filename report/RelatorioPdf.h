#pragma once

#include "server/RelatorioEnvio.h"

#include <QColor>
#include <QCoreApplication>
#include <QString>

#include <memory>

class TClientDataSet;
class TSessaoEnvio;

// The colours of the notes' rows, the grid's and the report's: green for a note the server processed, yellow
// for one that failed, white for any other answer.
namespace CoresNota {
inline const QColor Processada = QColor(121, 210, 76); // 0x4CD279 as the window system stores it
inline const QColor Falhou = QColor(255, 255, 166);    // 0xA6FFFF
inline const QColor Nenhuma = QColor(255, 255, 255);
QColor Cor(TCorRetorno pCor);
} // namespace CoresNota

// The PDF report of a send, made with Qt's own PDF writer: A4 landscape, in Portuguese. The first page holds
// the header (company, municipality, batch and return files with their SHA-256, begin and end, user code), the
// totals per outcome and a legend of the colours; then one row per note (line, RPS number, series and type,
// date, customer's document and name, service value, ISS, outcome in words on the row's colour, NFS-e number,
// the server's message whole, wrapped), its column titles on every page; "Página N de M" at the foot. A row
// taller than a page goes on over the next one.
//
// Needs a QGuiApplication (the offscreen platform serves).
class TRelatorioPdf {
public:
    // Writes the report, readable by the user alone (it names customers), whatever file it replaces. Written
    // whole or not at all: a failure raises EFalha (the text names the file, the
    // detail gives the reason) and leaves any earlier file of that name as it was.
    static void Gravar(const TRelatorioEnvio& pRelatorio, const QString& pCaminho);
};

// What a front end without a window calls right after a send (tessera-enviar, the folder service): the
// report of the session's send (pArquivoLote the batch file, pShaLote its SHA-256 taken before the send) as
// a PDF in pPdf and as a spreadsheet in pPlanilha; an empty path skips that file. Raises EFalha as the
// writers do.
void GravarRelatoriosDoEnvio(const TSessaoEnvio& pSessao, const TClientDataSet& pNotas, qint32 pMunicipio,
                             const QString& pArquivoLote, const QString& pShaLote, const QString& pPdf,
                             const QString& pPlanilha);

// Command-line programs: the PDF writer paints, and painting needs a QGuiApplication, which must exist before
// the options are read. PedeRelatorioPdf tells whether the command line asks for a PDF report ("--relatorio
// ARQUIVO" or "--relatorio=ARQUIVO", before a "--"); AplicacaoDaLinhaDeComando makes a QGuiApplication then (on
// the offscreen platform unless QT_QPA_PLATFORM names another: no display is needed), a QCoreApplication
// otherwise.
bool PedeRelatorioPdf(int argc, char* argv[]);
std::unique_ptr<QCoreApplication> AplicacaoDaLinhaDeComando(int& argc, char* argv[]);
