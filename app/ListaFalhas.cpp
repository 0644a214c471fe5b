/*
 * Shows the faults of a batch file in a sortable table that can be copied or saved as
 * tab-separated text. Showing the dialog queues one reading, which reports each fault to the table
 * model and its progress to the summary line. The reading runs in the window's own thread and
 * processes events from its progress callback; closing the dialog sets a flag that the callback
 * turns into an exception, which unwinds the reading. Flags and counters kept in the dialog then
 * select the summary sentence. Sorting and the copy and save buttons stay off until the reading
 * ends.
 */
#include "app/ListaFalhas.h"

#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"
#include "platform/Codificacao.h"

#include <QClipboard>
#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSaveFile>
#include <QTableView>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <functional>

namespace {

// How often the reading lets the dialog process its events (repaint, the Fechar button).
constexpr int kIntervaloEventosMs = 40;

// Thrown from the reading's progress when the user closed the dialog.
struct TInterrompida {};

// An entry may be a summary of a run of repeated faults: one with repetidas = 200 counts as 200
// faults, an ordinary entry as 1. Totals go through here because the number of rows can be lower
// than the number of faults.
qint64 quantas(const TFalhasLote::TFalha& f) {
    return f.resumo() ? f.repetidas : 1;
}

} // namespace

// ---- The model

void TFalhasModel::acrescentar(const TFalhasLote::TFalha& pFalha) {
    // The count before insertion is the index of the new row: with 3 rows, row 3 is announced. The
    // vector must change between the begin and end calls, or attached views lose step with the
    // model.
    const int n = rowCount();
    beginInsertRows({}, n, n);
    fFalhas.push_back(pFalha);
    endInsertRows();
}

int TFalhasModel::rowCount(const QModelIndex& parent) const {
    // The table is flat: a valid parent is a cell, and cells have no children.
    return parent.isValid() ? 0 : static_cast<int>(fFalhas.size());
}

int TFalhasModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : cColunas;
}

QString TFalhasModel::texto(int pLinha, int pColuna) const {
    const TFalhasLote::TFalha& f = falha(pLinha);
    switch (pColuna) {
    case cLinha:
        // A summary shows the range it covers, such as "120 a 340". A fault without a line number
        // (linha 0) concerns the file itself and shows "Arquivo".
        if (f.resumo()) return QStringLiteral("%1 a %2").arg(f.linha).arg(f.ultimaLinha);
        return f.linha > 0 ? QString::number(f.linha) : QStringLiteral("Arquivo");
    case cPosicoes:
        // An ini of 0 means the fault has no position, so the cell stays blank. Equal ends show
        // one number: 5 and 5 give "5", while 5 and 9 give "5 a 9".
        if (f.ini == 0) return {};
        return f.ini == f.fim ? QString::number(f.ini) : QStringLiteral("%1 a %2").arg(f.ini).arg(f.fim);
    case cCampo:
        return f.titulo;
    case cMensagem:
        return f.textoEmUmaLinha();
    default:
        return {};
    }
}

QVariant TFalhasModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount()) return {};
    if (role == Qt::DisplayRole) return texto(index.row(), index.column());
    // The cell holds the one-line form of the message; the tooltip starts from the full text, with
    // its carriage returns turned into line feeds.
    if (role == Qt::ToolTipRole && index.column() == cMensagem)
        return Codificacao::comEscapes(
            QString(falha(index.row()).texto).replace(QLatin1Char('\r'), QLatin1Char('\n')));
    if (role == Qt::TextAlignmentRole && index.column() != cMensagem && index.column() != cCampo)
        return QVariant(int(Qt::AlignRight | Qt::AlignVCenter));
    return {};
}

QVariant TFalhasModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
    // The titles must follow the order of the Coluna enum, since the section number indexes them
    // directly.
    static const char* const titulos[] = {"Linha", "Posições", "Campo", "Mensagem"};
    return section >= 0 && section < cColunas ? QString::fromUtf8(titulos[section]) : QVariant();
}

// Reorders the stored faults themselves, so row numbers, the cells and the exported text all
// follow the order on screen. Ties in the other columns fall back to the line number.
void TFalhasModel::sort(int column, Qt::SortOrder order) {
    using F = TFalhasLote::TFalha;
    const auto porLinha = [](const F& a, const F& b) { return a.linha < b.linha; };
    std::function<bool(const F&, const F&)> menor;
    switch (column) {
    case cPosicoes:
        menor = [&](const F& a, const F& b) { return a.ini != b.ini ? a.ini < b.ini : porLinha(a, b); };
        break;
    case cCampo:
        menor = [&](const F& a, const F& b) {
            // Titles compare by the user's locale, so accented letters sort where a reader expects
            // them.
            const int c = QString::localeAwareCompare(a.titulo, b.titulo);
            return c != 0 ? c < 0 : porLinha(a, b);
        };
        break;
    case cMensagem:
        // By what the check found wrong; the lines of one message in the order of their numbers (the text
        // found and the line number that end a message would sort 1031 before 131). The summary of a long run
        // stays with the faults it stands for, after those listed.
        menor = [&](const F& a, const F& b) {
            const int c = QString::localeAwareCompare(a.resumo() ? a.grupo : a.manchete(),
                                                      b.resumo() ? b.grupo : b.manchete());
            return c != 0 ? c < 0 : porLinha(a, b);
        };
        break;
    default:
        menor = porLinha;
        break;
    }
    emit layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    // Descending order swaps the arguments instead of negating the result: negation would make
    // equal entries each precede the other, which breaks the strict ordering the sort requires.
    // The line tie-break is reversed along with the column.
    std::stable_sort(fFalhas.begin(), fFalhas.end(), [&](const F& a, const F& b) {
        return order == Qt::AscendingOrder ? menor(a, b) : menor(b, a);
    });
    emit layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

// ---- The dialog

TListaFalhasForm::TListaFalhasForm(const QString& pPathFile, bool pRetorno, QWidget* parent)
    : QDialog(parent), fPathFile(pPathFile), fRetorno(pRetorno) {
    setObjectName(QStringLiteral("ListaFalhasForm"));
    setWindowTitle(QStringLiteral("Falhas do arquivo"));
    resize(900, 560);

    auto* arquivo = new QLabel(QStringLiteral("Arquivo: ") + QDir::toNativeSeparators(pPathFile), this);
    arquivo->setTextInteractionFlags(Qt::TextSelectableByMouse);
    lblResumo = new QLabel(this);
    lblResumo->setObjectName(QStringLiteral("lblResumo"));
    lblResumo->setWordWrap(true);
    QFont negrito = lblResumo->font();
    negrito.setBold(true);
    lblResumo->setFont(negrito);

    DSFalhas = new TFalhasModel(this);
    griFalhas = new QTableView(this);
    griFalhas->setObjectName(QStringLiteral("griFalhas"));
    griFalhas->setModel(DSFalhas);
    griFalhas->setEditTriggers(QAbstractItemView::NoEditTriggers);
    griFalhas->setSelectionBehavior(QAbstractItemView::SelectRows);
    griFalhas->setWordWrap(false);
    griFalhas->verticalHeader()->hide();
    griFalhas->verticalHeader()->setDefaultSectionSize(18);
    griFalhas->horizontalHeader()->setStretchLastSection(true);
    griFalhas->setColumnWidth(TFalhasModel::cLinha, 90);
    griFalhas->setColumnWidth(TFalhasModel::cPosicoes, 90);
    griFalhas->setColumnWidth(TFalhasModel::cCampo, 170);

    btnCopiar = new QPushButton(QStringLiteral("&Copiar"), this);
    btnSalvar = new QPushButton(QStringLiteral("&Salvar..."), this);
    btnFechar = new QPushButton(QStringLiteral("&Fechar"), this);
    btnCopiar->setToolTip(QStringLiteral("Copia a lista, para colar numa planilha ou num e-mail"));
    btnSalvar->setToolTip(QStringLiteral("Grava a lista num arquivo de texto"));
    // Both stay disabled until Percorrer ends, because clicks are processed while the list is
    // still partial.
    btnCopiar->setEnabled(false);
    btnSalvar->setEnabled(false);
    connect(btnCopiar, &QPushButton::clicked, this, &TListaFalhasForm::btnCopiarClick);
    connect(btnSalvar, &QPushButton::clicked, this, &TListaFalhasForm::btnSalvarClick);
    connect(btnFechar, &QPushButton::clicked, this, &TListaFalhasForm::reject);

    auto* botoes = new QHBoxLayout;
    botoes->addWidget(
        new QLabel(QStringLiteral("Clique no título de uma coluna para ordenar por ela."), this));
    botoes->addStretch();
    botoes->addWidget(btnCopiar);
    botoes->addWidget(btnSalvar);
    botoes->addWidget(btnFechar);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(arquivo);
    layout->addWidget(lblResumo);
    layout->addWidget(griFalhas, 1);
    layout->addLayout(botoes);
    lblResumo->setText(Resumo());
}

void TListaFalhasForm::showEvent(QShowEvent* evento) {
    QDialog::showEvent(evento);
    // The zero timer lets the show event return before the long reading begins. A repeated show
    // may queue another call, which Percorrer ignores.
    if (!fIniciada) QTimer::singleShot(0, this, &TListaFalhasForm::Percorrer);
}

void TListaFalhasForm::reject() {
    // The flag is set before closing, so a running reading stops at its next progress call and a
    // queued one never starts. Nothing sets it back: a closed dialog object does not start a
    // reading again.
    fInterromper = true;
    QDialog::reject();
}

void TListaFalhasForm::Percorrer() {
    if (fIniciada || fInterromper) return;
    fIniciada = true;
    const auto aoAchar = [this](const TFalhasLote::TFalha& f) {
        // The limit counts rows, not faults. Once 5000 rows are listed, a further summary of 200
        // faults adds no row but adds 200 to fNaoListadas and to the total.
        if (DSFalhas->rowCount() < LimiteLista)
            DSFalhas->acrescentar(f);
        else
            fNaoListadas += quantas(f);
        fResultado.falhas += quantas(f);
    };
    const auto progresso = [this](int pLinhas) {
        fLinhasLidas = pLinhas;
        lblResumo->setText(Resumo());
        // Button clicks and the close request are handled inside this call, so the flag is tested
        // right after it.
        QCoreApplication::processEvents();
        if (fInterromper) throw TInterrompida{};
    };
    try {
        // The returned result replaces the running count kept by aoAchar. When the reading throws,
        // the assignment does not happen and the count reached so far remains for the summary.
        fResultado = TFalhasLote::Percorrer(fPathFile, fRetorno, aoAchar, progresso, kIntervaloEventosMs);
    } catch (const TInterrompida&) {
        fInterrompida = true;
    } catch (const EFalha& f) {
        fErroLeitura = f.texto();
    }
    fConcluida = true;
    // Enabling sorting sorts at once by the header's current indicator, so the ascending order by
    // line is then requested explicitly. Until here the rows stand in the order they were found.
    griFalhas->setSortingEnabled(true);
    griFalhas->sortByColumn(TFalhasModel::cLinha, Qt::AscendingOrder);
    btnCopiar->setEnabled(DSFalhas->rowCount() > 0);
    btnSalvar->setEnabled(DSFalhas->rowCount() > 0);
    lblResumo->setText(Resumo());
    // Emitted after a full reading, an interruption or a read fault alike; the summary and buttons
    // are already up to date.
    emit concluida();
}

QString TListaFalhasForm::Resumo() const {
    const qint64 falhas = fResultado.falhas;
    // The unfinished state is tested first, as the other fields are settled only when the reading
    // ends. An interruption comes next, and a read fault only changes the wording of the final
    // sentence.
    if (!fConcluida)
        return QStringLiteral("Conferindo o arquivo: linha %1. Falhas até aqui: %2.")
            .arg(fLinhasLidas)
            .arg(falhas);
    if (fInterrompida)
        return QStringLiteral("Conferência interrompida na linha %1. Falhas até ali: %2.")
            .arg(fLinhasLidas)
            .arg(falhas);
    QString r = fErroLeitura.isEmpty()
                    ? QStringLiteral("Falhas: %1. Notas sem falha: %2.").arg(falhas).arg(fResultado.notas)
                    : QStringLiteral("O arquivo não pôde ser lido até o fim (%1). Falhas até ali: %2.")
                          .arg(QString(fErroLeitura).replace(QLatin1Char('\r'), QLatin1Char(' ')))
                          .arg(falhas);
    if (fNaoListadas > 0)
        r += QStringLiteral(" A lista mostra as primeiras %1; outras %2 falhas não foram listadas: corrija "
                            "estas e carregue o arquivo de novo.")
                 .arg(DSFalhas->rowCount())
                 .arg(fNaoListadas);
    else if (falhas > 0)
        r += QStringLiteral(" Corrija-as e carregue o arquivo de novo.");
    return r;
}

QString TListaFalhasForm::Texto() const {
    QString t;
    // Titles and cells come from the model, so the text matches the screen. With four columns, c =
    // 0 to 2 are followed by a tab and c = 3 by the line end.
    for (int c = 0; c < TFalhasModel::cColunas; ++c)
        t += DSFalhas->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString() +
             (c + 1 < TFalhasModel::cColunas ? QLatin1Char('\t') : QLatin1Char('\n'));
    for (int l = 0; l < DSFalhas->rowCount(); ++l)
        for (int c = 0; c < TFalhasModel::cColunas; ++c)
            t += DSFalhas->texto(l, c) +
                 (c + 1 < TFalhasModel::cColunas ? QLatin1Char('\t') : QLatin1Char('\n'));
    if (fNaoListadas > 0) t += QStringLiteral("E mais %1 falhas não listadas.\n").arg(fNaoListadas);
    return t;
}

void TListaFalhasForm::btnCopiarClick() {
    QGuiApplication::clipboard()->setText(Texto());
}

void TListaFalhasForm::btnSalvarClick() {
    const QFileInfo lote(fPathFile);
    // Suggests a name beside the batch file, dropping only the last extension: "notas.2.txt" gives
    // "notas.2-falhas.txt".
    const QString sugerido = lote.dir().filePath(lote.completeBaseName() + QStringLiteral("-falhas.txt"));
    const QString caminho = Roteiro::salvarArquivo(this, sugerido, QStringLiteral("Arquivo TXT|*.txt"));
    if (caminho.isEmpty()) return; // the user cancelled
    QSaveFile arquivo(caminho);
    // The steps run in this order and stop at the first failure. QSaveFile replaces the target
    // only on commit, so a failed write leaves an existing file as it was.
    if (!arquivo.open(QIODevice::WriteOnly) || arquivo.write(Texto().toUtf8()) < 0 || !arquivo.commit()) {
        Mensagem::Erro(QStringLiteral("Não foi possível gravar o arquivo \"%1\"!")
                           .arg(QDir::toNativeSeparators(caminho)),
                       arquivo.errorString(), false);
    }
}
