/*
 * Stands between the program and its dialogs, so that a test can run them without a user. While
 * the script is active, exec answers each dialog with the next queued action, the file functions
 * return queued paths, and the boxes are only recorded; otherwise the calls go on to Qt. Queues,
 * records and the active flag live in one shared Estado. Since ativar empties all of it, a test
 * has to activate the script first, queue its answers next and only then start the code that opens
 * dialogs.
 */
#include "messages/Roteiro.h"

#include "components/CBitBtn.h"
#include "messages/Mensagens.h"

#include <QApplication>
#include <QDesktopServices>
#include <QDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QQueue>
#include <QTimer>
#include <QTreeView>
#include <QUrl>

namespace {

struct Estado {
    bool ativo = false;
    QQueue<Roteiro::Acao> acoes;
    QQueue<QString> arquivos;
    QList<Roteiro::Registro> mostradas;
    QString ultimaPasta;
    QString ultimoFiltro;
};

// Built on first use, so it does not depend on the initialisation order of other globals.
Estado& estado() {
    static Estado e;
    return e;
}

// A scripted dialog left open this long is closed, so a test never hangs.
constexpr int kLimiteMs = 20000;

// "Descrição|*.ext" as the file dialog expects it: "Descrição (*.ext)".
QString filtroQt(const QString& filtro) {
    const QStringList partes = filtro.split(QLatin1Char('|'));
    QStringList filtros;
    for (int i = 0; i + 1 < partes.size(); i += 2)
        filtros << QStringLiteral("%1 (%2)").arg(
            partes[i], QString(partes[i + 1]).replace(QLatin1Char(';'), QLatin1Char(' ')));
    return filtros.isEmpty() ? filtro : filtros.join(QStringLiteral(";;"));
}

// What the file dialog's list shows of each entry, in Brazilian Portuguese whatever the system's language: the
// file system model formats sizes and dates by the system's locale (LANG), and names types in English where
// Qt's translations lack them.
class TArquivosEmPortugues : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& indice, int papel) const override {
        const auto* arquivos = qobject_cast<const QFileSystemModel*>(sourceModel());
        // Only the displayed text of size, type and date is replaced. Names, icons and other roles
        // pass through, as does everything when the source is not a file system model.
        if (papel != Qt::DisplayRole || !arquivos || indice.column() < 1 || indice.column() > 3)
            return QIdentityProxyModel::data(indice, papel);
        const QModelIndex origem = mapToSource(indice);
        const QFileInfo info = arquivos->fileInfo(origem);
        const QLocale local(QLocale::Portuguese, QLocale::Brazil);
        switch (indice.column()) {
        case 1:
            return info.isDir() ? QString() : local.formattedDataSize(info.size(), 1, QLocale::DataSizeTraditionalFormat);
        case 2:
            if (info.isDir()) return QStringLiteral("Pasta");
            // Only the last extension counts: "a.tar.gz" is shown as "Arquivo GZ".
            return info.suffix().isEmpty() ? QStringLiteral("Arquivo")
                                           : QStringLiteral("Arquivo ") + info.suffix().toUpper();
        default:
            return local.toString(info.lastModified(), QStringLiteral("dd/MM/yyyy HH:mm"));
        }
    }

    QVariant headerData(int secao, Qt::Orientation orientacao, int papel) const override {
        // The upper bound matches the four titles of the array below; other sections go to the
        // base class.
        if (orientacao == Qt::Horizontal && papel == Qt::DisplayRole && secao >= 0 && secao <= 3) {
            static const char* const titulos[] = {"Nome", "Tamanho", "Tipo", "Data de modificação"};
            return QString::fromUtf8(titulos[secao]);
        }
        return QIdentityProxyModel::headerData(secao, orientacao, papel);
    }
};

} // namespace

namespace Roteiro {

void ativar(bool ativo) {
    estado().ativo = ativo;
    // Runs when switching on as well as off, so no answer or record passes from one test to the
    // next.
    limpar();
}

bool ativo() {
    return estado().ativo;
}

void aoAbrirDialogo(Acao acao) {
    estado().acoes.enqueue(std::move(acao));
}

// Queues an answer for one dialog. On a message form it clicks the real button, so the form's own
// handler stores the answer; other dialogs are simply accepted or rejected.
void responder(Resposta resposta) {
    aoAbrirDialogo([resposta](QDialog* d) {
        auto* m = qobject_cast<TMensagemForm*>(d);
        switch (resposta) {
        case Resposta::Ok:
            if (m)
                m->OKButton->click();
            else
                d->accept();
            break;
        case Resposta::Sim:
            if (m)
                m->ConfirmaButton->click();
            else
                d->accept();
            break;
        case Resposta::Nao:
            if (m)
                m->CancelaButton->click();
            else
                d->reject();
            break;
        case Resposta::Fechar:
            d->close();
            break;
        // Uses up the queue entry but leaves the dialog open, to be closed by its countdown or by
        // the time limit in exec.
        case Resposta::Aguardar:
            break;
        }
    });
}

void escolherArquivo(const QString& caminho) {
    estado().arquivos.enqueue(caminho);
}

QList<Registro> mostradas() {
    return estado().mostradas;
}
QList<Registro> mensagensMostradas() {
    QList<Registro> r;
    // Leaves out the entries exec adds for dialogs that had no queued answer.
    for (const Registro& m : estado().mostradas)
        if (m.tipo != QLatin1String("dialogo")) r << m;
    return r;
}
QString ultimaPasta() {
    return estado().ultimaPasta;
}
QString ultimoFiltro() {
    return estado().ultimoFiltro;
}
int acoesPendentes() {
    return static_cast<int>(estado().acoes.size());
}

void limpar() {
    estado().acoes.clear();
    estado().arquivos.clear();
    estado().mostradas.clear();
    estado().ultimaPasta.clear();
    estado().ultimoFiltro.clear();
}

void registrar(const Registro& registro) {
    if (estado().ativo) estado().mostradas << registro;
}

int exec(QDialog* dialogo) {
    if (!estado().ativo) return dialogo->exec();
    // The callbacks below hold a guarded pointer, which becomes null if the dialog is destroyed
    // before they run.
    QPointer<QDialog> alvo(dialogo);
    QTimer limite;
    limite.setSingleShot(true);
    QObject::connect(&limite, &QTimer::timeout, dialogo, [alvo] {
        if (alvo) alvo->reject();
    });
    limite.start(kLimiteMs);
    // A dialog nobody planned for is recorded and rejected at once; for a question this leaves the
    // answer at Não.
    if (estado().acoes.isEmpty()) {
        registrar({QStringLiteral("dialogo"), dialogo->windowTitle(), QStringLiteral("sem resposta")});
        QTimer::singleShot(0, dialogo, [alvo] {
            if (alvo) alvo->reject();
        });
    } else {
        Acao acao = estado().acoes.dequeue();
        // exec blocks, so the action is scheduled beforehand with a delay of 0 and runs once the
        // dialog's own event loop turns. A dialog opened from within the action takes the next
        // entry of the queue.
        QTimer::singleShot(0, dialogo, [alvo, acao] {
            if (alvo) acao(alvo);
        });
    }
    return dialogo->exec();
}

QString abrirArquivo(QWidget* pai, const QString& pasta, const QString& filtro) {
    // Noted with or without a script, before the choice, so a test can check which folder and
    // filter were asked for.
    estado().ultimaPasta = pasta;
    estado().ultimoFiltro = filtro;
    // An exhausted queue gives an empty string, the same result as a cancelled dialog. Opening and
    // saving draw from the same queue, in the order of the calls.
    if (estado().ativo) return estado().arquivos.isEmpty() ? QString() : estado().arquivos.dequeue();
    QFileDialog dialogo(pai, QStringLiteral("Abrir"), pasta, filtroQt(filtro));
    dialogo.setAcceptMode(QFileDialog::AcceptOpen);
    dialogo.setFileMode(QFileDialog::ExistingFile);
    prepararDialogoArquivo(dialogo);
    return dialogo.exec() == QDialog::Accepted && !dialogo.selectedFiles().isEmpty()
               ? dialogo.selectedFiles().constFirst()
               : QString();
}

void prepararDialogoArquivo(QFileDialog& pDialogo) {
    // Qt's own dialog, on every desktop: it speaks the program's language and its list can be laid out.
    pDialogo.setOption(QFileDialog::DontUseNativeDialog);
    // The dialog is the proxy's parent and deletes it along with itself.
    pDialogo.setProxyModel(new TArquivosEmPortugues(&pDialogo));
    pDialogo.setViewMode(QFileDialog::Detail);
    pDialogo.resize(760, 440);
    // Return-file names ("NFSE000123456-20240315143000.RET") are long: the name column shows them whole.
    if (auto* lista = pDialogo.findChild<QTreeView*>(QStringLiteral("treeView")))
        lista->header()->resizeSection(0, 340);
}

QString salvarArquivo(QWidget* pai, const QString& pSugerido, const QString& filtro) {
    // For saving, the suggested path takes the place of the folder in the record.
    estado().ultimaPasta = pSugerido;
    estado().ultimoFiltro = filtro;
    if (estado().ativo) return estado().arquivos.isEmpty() ? QString() : estado().arquivos.dequeue();
    return QFileDialog::getSaveFileName(pai, QStringLiteral("Salvar"), pSugerido, filtroQt(filtro));
}

void caixaErroPadrao(const QString& texto) {
    // A scripted box is only recorded: it opens nothing, does not block and uses up no queued
    // action. caixaInformacao and abrirComProgramaPadrao work the same way.
    if (estado().ativo) {
        registrar({QStringLiteral("erro-padrao"), texto, {}});
        return;
    }
    QMessageBox::critical(QApplication::activeWindow(), QStringLiteral("Tessera"), texto);
}

void caixaInformacao(const QString& texto) {
    if (estado().ativo) {
        registrar({QStringLiteral("caixa"), texto, {}});
        return;
    }
    QMessageBox::information(QApplication::activeWindow(), QStringLiteral("Tessera"), texto);
}

void abrirComProgramaPadrao(const QString& caminho) {
    if (estado().ativo) {
        registrar({QStringLiteral("abrir"), caminho, {}});
        return;
    }
    // fromLocalFile builds a proper file URL, so blanks or a # in the path are not read as URL
    // syntax.
    QDesktopServices::openUrl(QUrl::fromLocalFile(caminho));
}

} // namespace Roteiro
