// Renders the main window (empty, with the count of outcomes, with the progress of a send) and one message
// dialog of each mode to PNG files, so anyone can look at what a user sees.
// Usage: tessera-capturar-telas [PASTA]   (default: ./telas)
//
// With --guia it takes the pictures of the user guide from the real program at work instead: it loads a
// batch, sends it through the login dialog to the servers named by the settings file (the local homologation
// environment), and loads a batch with mistakes for a message and the list of all its faults. The user's
// password comes from standard input.
//   tessera-capturar-telas --guia PASTA LOTE LOTE_COM_ERROS USUARIO
// With --guia-envio-parado it loads the batch and shows the end of a send that stopped early: the progress
// strip while a stop waits for the answers on their way, and the message after a connection that dropped.
//   tessera-capturar-telas --guia-envio-parado PASTA LOTE
// With --guia-atualizacao it loads the batch and sends it while the central service announces another
// version: it takes the update question, answers yes, and the program downloads, checks and starts the
// installer.
//   tessera-capturar-telas --guia-atualizacao PASTA LOTE

#include "app/Aplicacao.h"
#include "app/Autenticacao.h"
#include "app/ListaFalhas.h"
#include "components/CBitBtn.h"
#include "messages/Mensagens.h"
#include "messages/Roteiro.h"
#include "server/SessaoEnvio.h"
#include "tests/apoio/JanelaTeste.h"

#include <QAbstractButton>
#include <QDialog>
#include <QDir>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <cstdio>
#include <iostream>
#include <string>

namespace {

bool salvar(QWidget* w, const QString& arquivo, bool ajustar = true) {
    w->ensurePolished();
    if (ajustar) w->adjustSize();
    const QPixmap p = w->grab();
    QImage fundo(p.size(), QImage::Format_ARGB32);
    fundo.fill(QColor(0x4A, 0x55, 0x68)); // a desktop behind the rounded corners
    QPainter pintor(&fundo);
    pintor.drawPixmap(0, 0, p);
    pintor.end();
    return fundo.save(arquivo);
}

// Lets the window run for a while (its timers fire).
void esperar(int ms) {
    QElapsedTimer relogio;
    relogio.start();
    while (relogio.elapsed() < ms)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
}

void processar() {
    for (int i = 0; i < 5; ++i)
        QCoreApplication::processEvents();
}

// Shows the window and loads the batch through its own buttons.
void carregar(TTesseraForm& janela, const QString& lote) {
    janela.show();
    Roteiro::escolherArquivo(lote);
    controle<QAbstractButton>(janela, "btnPathFile")->click();
    controle<QAbstractButton>(janela, "btnCarregarArquivo")->click();
    processar();
}

// The pictures of the user guide, taken from the program at work.
int capturarGuia(const QString& pasta, const QString& lote, const QString& loteErros,
                 const QString& usuario) {
    std::string senha;
    std::getline(std::cin, senha);
    while (!senha.empty() && (senha.back() == '\r' || senha.back() == '\n'))
        senha.pop_back();

    Roteiro::ativar();
    TTesseraForm janela;
    janela.show();
    processar();
    bool ok = salvar(&janela, pasta + QStringLiteral("/janela-vazia.png"), false);
    auto* somentePendentes = controle<QAbstractButton>(janela, "chkSomentePendentes");

    Roteiro::escolherArquivo(lote);
    controle<QAbstractButton>(janela, "btnPathFile")->click();
    controle<QAbstractButton>(janela, "btnCarregarArquivo")->click();
    processar();
    ok &= salvar(&janela, pasta + QStringLiteral("/janela-carregada.png"), false);

    bool logou = false;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        auto* autenticacao = qobject_cast<TFrmAutenticacao*>(d);
        if (!autenticacao) {
            d->reject();
            return;
        }
        autenticacao->edtUsuario->setText(usuario);
        autenticacao->edtSenha->setText(QString::fromStdString(senha));
        processar();
        ok &= salvar(autenticacao, pasta + QStringLiteral("/autenticacao.png"), false);
        logou = true;
        // The dialog while the attempt waits for the server: taken at the first events the wait lets run.
        bool conectando = false;
        QTimer::singleShot(0, autenticacao, [&, autenticacao] {
            conectando = autenticacao->lblConectando->isVisible();
            if (conectando)
                ok &= salvar(autenticacao, pasta + QStringLiteral("/autenticacao-conectando.png"), false);
        });
        autenticacao->btnAcessar->click();
        ok &= conectando;
    });
    // The progress while the notes go out: taken when half of them have their answers.
    bool progresso = false;
    auto* grade = controle<QTableView>(janela, "griNotas");
    const int metade = grade->model()->rowCount() / 2;
    const auto conexao = QObject::connect(
        grade->model(), &QAbstractItemModel::dataChanged, &janela, [&](const QModelIndex& de) {
            if (progresso || !janela.EnvioEmCurso() || de.row() != metade - 1) return;
            progresso = true;
            janela.mostrarProgresso();
            ok &= salvar(&janela, pasta + QStringLiteral("/janela-progresso.png"), false);
        });
    controle<QAbstractButton>(janela, "btnEnviarArquivo")->click();
    QObject::disconnect(conexao);
    ok &= progresso;
    processar();
    grade->clearSelection();
    grade->scrollToTop();
    processar();
    ok &= salvar(&janela, pasta + QStringLiteral("/janela-enviada.png"), false);
    // The report of that send, saved through the window (atualizar-telas.sh turns its first page into the
    // guide's picture).
    Roteiro::escolherArquivo(pasta + QStringLiteral("/relatorio.pdf"));
    controle<QAbstractButton>(janela, "btnRelatorio")->click();
    ok &= QFileInfo::exists(pasta + QStringLiteral("/relatorio.pdf"));
    // Only the notes that need attention.
    somentePendentes->click();
    grade->clearSelection();
    processar();
    ok &= salvar(&janela, pasta + QStringLiteral("/janela-pendentes.png"), false);
    somentePendentes->click();

    Roteiro::escolherArquivo(loteErros);
    controle<QAbstractButton>(janela, "btnPathFile")->click();
    bool mensagem = false;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        processar();
        mensagem = qobject_cast<TMensagemForm*>(d) != nullptr;
        ok &= salvar(d, pasta + QStringLiteral("/mensagem-carga.png"), false);
        d->close();
    });
    controle<QAbstractButton>(janela, "btnCarregarArquivo")->click();
    processar();
    ok &= salvar(&janela, pasta + QStringLiteral("/janela-falha-carga.png"), false);

    // The list of every fault of that batch, offered by the window after the failed load.
    bool lista = false;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        if (auto* l = qobject_cast<TListaFalhasForm*>(d)) {
            while (!l->Concluida())
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            processar();
            lista = l->DSFalhas->rowCount() > 0;
            ok &= salvar(l, pasta + QStringLiteral("/lista-falhas.png"), false);
        }
        d->reject();
    });
    controle<QAbstractButton>(janela, "btnListarFalhas")->click();
    processar();

    // Anything else the program showed means the pictures do not show what the guide says.
    const QList<Roteiro::Registro> mostradas = Roteiro::mostradas();
    const bool certo =
        ok && logou && mensagem && lista && mostradas.size() == 1 && Roteiro::acoesPendentes() == 0;
    if (!certo) {
        for (const Roteiro::Registro& r : mostradas)
            std::fprintf(stderr, "%s: %s %s\n", qPrintable(r.tipo), qPrintable(r.texto),
                         qPrintable(r.detalhe));
        if (!logou) std::fprintf(stderr, "A janela de acesso não apareceu.\n");
        if (!mensagem) std::fprintf(stderr, "A mensagem da carga não apareceu.\n");
        if (!lista) std::fprintf(stderr, "A lista de falhas não apareceu.\n");
    }
    return certo ? 0 : 1;
}

// The update question of a send, answered yes: the installer is downloaded, checked and started, and the
// window closes.
int capturarAtualizacao(const QString& pasta, const QString& lote) {
    Roteiro::ativar();
    TTesseraForm janela;
    carregar(janela, lote);
    bool ok = false;
    Roteiro::aoAbrirDialogo([&](QDialog* d) {
        auto* m = qobject_cast<TMensagemForm*>(d);
        processar();
        ok = m && salvar(d, pasta + QStringLiteral("/atualizacao.png"), false);
        if (m)
            m->ConfirmaButton->click();
        else
            d->reject();
    });
    controle<QAbstractButton>(janela, "btnEnviarArquivo")->click();
    processar();
    const bool certo = ok && Roteiro::mostradas().size() == 1 && !janela.isVisible();
    if (!certo)
        for (const Roteiro::Registro& r : Roteiro::mostradas())
            std::fprintf(stderr, "%s: %s %s\n", qPrintable(r.tipo), qPrintable(r.texto),
                         qPrintable(r.detalhe));
    return certo ? 0 : 1;
}

// The end of a send as the user meets it when it stops early: the strip while the answers on their way are
// awaited after "Parar envio", and the message after a connection that dropped, with the window's own texts.
int capturarEnvioParado(const QString& pasta, const QString& lote) {
    Roteiro::ativar();
    TTesseraForm janela;
    carregar(janela, lote);
    TClientDataSet& notas = TJanelaTeste::notas(janela);
    const int total = notas.RecordCount();
    // The first half answered as the reference server answers.
    for (int linha = 1; linha <= total / 2; ++linha) {
        notas.SetRecNo(linha);
        notas.Edit();
        notas.FieldByName(QStringLiteral("pst_retorno"))
            .SetAsString(QStringLiteral("OK! NFS-e Nº %1 GERADA COM SUCESSO.").arg(linha));
        notas.Post();
    }
    janela.IniciarProgresso(total);
    janela.AtualizarProgresso(total / 2, total / 2, 0);
    janela.mostrarProgresso();
    controle<QAbstractButton>(janela, "btnParar")->setEnabled(false);
    controle<QLabel>(janela, "lblProgresso")
        ->setText(TTesseraForm::TextoInterrompendo(total - total / 2 - 1));
    processar();
    bool ok = salvar(&janela, pasta + QStringLiteral("/janela-interrompendo.png"), false);
    janela.EncerrarProgresso();

    TMensagemForm dialogo;
    dialogo.wp_SetErro(TSessaoEnvio::TextoSemResposta(total / 2 - 1, 1, true, TTesseraForm::ComoReenviarPendentes),
                       QStringLiteral("Arquivo de retorno: ") + QDir::toNativeSeparators(
                           QDir(TTesseraForm::PastaRetornos()).filePath(
                               QStringLiteral("NFSE000123456-20240315143000.RET"))),
                       teAlerta);
    dialogo.show();
    processar();
    ok &= salvar(&dialogo, pasta + QStringLiteral("/mensagem-conexao-caiu.png"), false);
    return ok && Roteiro::mensagensMostradas().isEmpty() ? 0 : 1;
}

} // namespace

int main(int argc, char* argv[]) {
    qputenv("QT_QPA_PLATFORM",
            qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TAplicacao app(argc, argv);
    TAplicacao::setApplicationName(QStringLiteral("Tessera"));
    TAplicacao::aplicarAparencia();
    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("--guia")) {
        if (argc != 6) {
            std::fprintf(stderr, "Uso: tessera-capturar-telas --guia PASTA LOTE LOTE_COM_ERROS USUARIO\n");
            return 2;
        }
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        return capturarGuia(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                            QString::fromLocal8Bit(argv[4]), QString::fromLocal8Bit(argv[5]));
    }
    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("--guia-atualizacao")) {
        if (argc != 4) {
            std::fprintf(stderr, "Uso: tessera-capturar-telas --guia-atualizacao PASTA LOTE\n");
            return 2;
        }
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        return capturarAtualizacao(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    if (argc > 1 && QLatin1String(argv[1]) == QLatin1String("--guia-envio-parado")) {
        if (argc != 4) {
            std::fprintf(stderr, "Uso: tessera-capturar-telas --guia-envio-parado PASTA LOTE\n");
            return 2;
        }
        QDir().mkpath(QString::fromLocal8Bit(argv[2]));
        return capturarEnvioParado(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    }
    const QString pasta = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("telas");
    QDir().mkpath(pasta);
    bool ok = true;

    TTesseraForm janela;
    janela.show();
    ok &= salvar(&janela, pasta + QStringLiteral("/janela_principal.png"));
    // Below the grid: the count of outcomes after a send, and the progress while one runs.
    janela.AtualizarResumo(true);
    ok &= salvar(&janela, pasta + QStringLiteral("/janela_resumo.png"));
    janela.IniciarProgresso(5000);
    janela.AtualizarProgresso(1250, 1248, 2);
    esperar(1300);
    ok &= salvar(&janela, pasta + QStringLiteral("/janela_progresso.png"));
    janela.EncerrarProgresso();
    janela.AtualizarResumo(false);

    struct Caso {
        const char* nome;
        TTipoErro modo;
        const char* texto;
        const char* detalhe;
        bool abrir;
    };
    const Caso casos[] = {
        {"mensagem_informacao", teInformacao, "Arquivo carregado com sucesso.", "", false},
        {"mensagem_alerta", teAlerta,
         "Posição 59 até a posição 73 deve conter apenas números!\r\rEncontrado: \"00000000000A123\" na "
         "Linha 3",
         "", false},
        {"mensagem_erro", teErro, "Municípios diferentes identificados no arquivo!", "", false},
        {"mensagem_confirma", teConfirma,
         "Para efetuar o envio da(s) nota(s) é necessário atualizar o sistema!\rDeseja efetuar o download e "
         "instalar "
         "a versão atualizada?",
         "", false},
        {"mensagem_erro_detalhes", teErro, "Não foi possível excluir o item da lista de objetos",
         "Índice da lista fora dos limites (5)", false},
        {"mensagem_erro_detalhes_aberto", teErro, "Não foi possível excluir o item da lista de objetos",
         "Índice da lista fora dos limites (5)", true},
        {"mensagem_confirma_detalhes", teConfirma, "Deseja continuar?", "Detalhes da pergunta.", false},
        {"mensagem_infodetalhe", teInfoDetalOpen, "Informação com detalhes.", "Linha 1 dos detalhes\nLinha 2",
         false},
    };
    for (const Caso& c : casos) {
        TMensagemForm dialogo;
        dialogo.wp_SetErro(QString::fromUtf8(c.texto), QString::fromUtf8(c.detalhe), c.modo);
        dialogo.show();
        if (c.abrir) dialogo.DetalheButtonAbrir->click();
        ok &= salvar(&dialogo, pasta + QLatin1Char('/') + QLatin1String(c.nome) + QStringLiteral(".png"));
    }
    return ok ? 0 : 1;
}
