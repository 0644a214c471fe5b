#pragma once

#include <QList>
#include <QString>
#include <functional>

class QDialog;
class QFileDialog;
class QWidget;

// The seam through which every modal dialog, file dialog and error box of the program is shown. In normal use
// it simply shows them. Tests switch it to scripted mode: each modal dialog then takes the next queued action
// (run inside the dialog's own modal loop) and a dialog without one is closed at once and recorded, so that a
// test never hangs on a forgotten modal; file dialogs take the next queued path.
namespace Roteiro {

using Acao = std::function<void(QDialog*)>;

enum class Resposta { Ok, Sim, Nao, Fechar, Aguardar };

struct Registro {
    QString tipo; // "informacao", "alerta", "erro", "confirma", "caixa", "erro-padrao", "dialogo"
    QString texto;
    QString detalhe;
};

void ativar(bool ativo = true);
bool ativo();

// Queues what the next modal dialog does.
void aoAbrirDialogo(Acao acao);
// Queues an answer for the next message dialog (Aguardar lets its countdown run).
void responder(Resposta resposta);
// Queues the path that the next file dialog (open or save) returns (empty: the user cancels).
void escolherArquivo(const QString& caminho);

// What was shown so far, and the folder and filter of the last file dialog.
QList<Registro> mostradas();
// The messages among them: what was shown without the modals that the seam closed by itself ("dialogo").
QList<Registro> mensagensMostradas();
QString ultimaPasta();
QString ultimoFiltro();
int acoesPendentes();
void limpar();

// Used by the program.
int exec(QDialog* dialogo);
void registrar(const Registro& registro);
QString abrirArquivo(QWidget* pai, const QString& pasta, const QString& filtro);
// How the program's file dialogs look: Qt's own dialog, in detail view, with a name column wide enough for
// return-file names.
void prepararDialogoArquivo(QFileDialog& pDialogo);
// Asks where to save a file, offering pSugerido (scripted: the next queued path, and ultimaPasta() is
// pSugerido).
QString salvarArquivo(QWidget* pai, const QString& pSugerido, const QString& filtro);
void caixaErroPadrao(const QString& texto);
void caixaInformacao(const QString& texto);
// Opens a file with the desktop's default program (scripted: only records it).
void abrirComProgramaPadrao(const QString& caminho);

} // namespace Roteiro
