#include "app/Tessera.h"
#include "app/TesseraVersao.h"

#include "app/Aplicacao.h"
#include "app/NotasFiltro.h"
#include "app/NotasModel.h"
#include "components/CBitBtn.h"
#include "components/CLabelLink.h"
#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"
#include "platform/ClientDataSet.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "server/Autenticacao.h"
#include "server/Module.h"
#include "server/RetornoClass.h"
#include "server/TransmissaoClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSocketNotifier>
#include <QTableView>
#include <QTimer>

#include <memory>

// Sending the loaded notes.

namespace {

// How often the send looks at its time limits while no socket event comes.
constexpr int kIntervaloLimitesMs = 50;

} // namespace

void TTesseraForm::HabilitarAcoesEnvio(bool pHabilitar) {
    btnPathFile->setEnabled(pHabilitar);
    btnEnviarArquivo->setEnabled(pHabilitar);
    btnRetornos->setEnabled(pHabilitar);
    griNotas->setEnabled(pHabilitar);
    PodeFechar = pHabilitar;
    BtnFechar->setEnabled(pHabilitar);
    lblRetornoAtual->setEnabled(pHabilitar);
}

void TTesseraForm::Enviar(const std::vector<int>* pLinhas) {
    // 1. No note leaves an outdated client: check the version, offer the update.
    if (!VersaoAtualParaEnvio(*this)) return;

    // 2. File.
    const bool semArquivo = edPathFile->text().trimmed().isEmpty();
    PodeFechar = semArquivo;
    Mensagem::InformaAborta(semArquivo, QStringLiteral("Informe o Arquivo!"), edPathFile, false);

    // Settings the send cannot do without: asked before the user logs in for nothing.
    const QString constante = Configuracao::exigir(Configuracao::Chave::NoteSignatureConstant);
    const int janela = Configuracao::inteiro(Configuracao::Chave::SendWindow);

    // 3. Login.
    TDadosLogin login;
    bool logado = false;
    {
        TFrmAutenticacao dialogo(this);
        dialogo.fIdMunicipio = fMunicipio;
        Roteiro::exec(&dialogo);
        logado = dialogo.fLogado;
        if (logado) {
            login.cmc = dialogo.fCMC;
            login.nmEmpresa = dialogo.fNmEmpresa;
            login.cnpj = dialogo.fCNPJ;
            login.idCadMob = dialogo.fIDCadMob;
            login.idUsuario = dialogo.fIdUsuario;
            login.dtHoje = dialogo.fDtHoje;
            lblNomeEmpresa->setText(login.nmEmpresa);
            lblNomeEmpresa->setToolTip(login.nmEmpresa);
            lblCNPJEmpresa->setText(QStringLiteral("CNPJ: ") + login.cnpj);
            lblCMCEmpresa->setText(QStringLiteral("CMC: ") + QString::number(login.cmc));
        }
    }
    if (!logado) {
        PodeFechar = true;
        throw EAbortSilencioso();
    }

    // 4. Busy window. Every way out from here leaves it idle again.
    HabilitarAcoesEnvio(false);
    AtualizarResumo(false);
    for (QWidget* w : {static_cast<QWidget*>(lblTTextRetornoAtual), static_cast<QWidget*>(lblRetornoAtual),
                       static_cast<QWidget*>(lblNomeEmpresa), static_cast<QWidget*>(lblCNPJEmpresa),
                       static_cast<QWidget*>(lblCMCEmpresa)})
        w->setVisible(true);
    struct TRestaurar {
        TTesseraForm* f;
        bool ativo = true;
        ~TRestaurar() {
            f->EncerrarProgresso();
            if (ativo) f->HabilitarAcoesEnvio(true);
        }
    } restaurar{this};

    // 5. Company check.
    TValidacaoEmpresa empresa;
    try {
        empresa = Transmissao::ValidaEmpresa(DM->SQL, login.idCadMob);
    } catch (const std::exception&) {
        HabilitarAcoesEnvio(true);
        Mensagem::Erro(Transmissao::SemConexao, QString(), true);
    }
    if (!empresa.permitida) {
        HabilitarAcoesEnvio(true);
        Mensagem::InformaAborta(true, empresa.dsObs, nullptr, false);
    }

    // 6. State of the municipality.
    const QString uf = Transmissao::BuscaUFMunicipio(DM->SQL, fMunicipio);

    // 7-9. Return file.
    CDSNotas->First();
    TArquivoRetorno retorno;
    retorno.Criar(QCoreApplication::applicationDirPath(), login.cmc, login.dtHoje);
    lblRetornoAtual->setText(QDir::toNativeSeparators(retorno.Caminho()));

    // 10. The notes, driven by the event loop: the connection's socket says when answers arrived or the
    // queue can take more, and a short timer watches the time limits. Nothing here processes events by
    // hand; the window repaints, its timers run and a close request or the stop button are answered while
    // the notes are on their way.
    TEnvioNotas envio(DM->conn, *CDSNotas, login, fMunicipio, uf, constante, janela);
    if (pLinhas) envio.DefinirLinhas(*pLinhas);
    int aceitas = 0, recusadas = 0;
    envio.AoConcluirNota = [this, &envio, &aceitas, &recusadas](int linha) {
        fLinhaAtualEnvio = linha;
        // Counted as the summary will count the rows.
        switch (TNotasFiltro::SituacaoDoRetorno(envio.Desfechos().back().dsLog)) {
        case TNotasFiltro::TSituacao::Aceita:
            ++aceitas;
            break;
        case TNotasFiltro::TSituacao::Recusada:
            ++recusadas;
            break;
        case TNotasFiltro::TSituacao::SemResposta:
            break;
        }
        AtualizarProgresso(static_cast<int>(envio.Desfechos().size()), aceitas, recusadas);
    };
    fLinhaAtualEnvio = -1;
    fEnvioAtual = &envio;
    struct TFimEnvio {
        TTesseraForm* f;
        ~TFimEnvio() { f->fEnvioAtual = nullptr; }
    } fimEnvio{this};
    try {
        envio.Iniciar(retorno);
        IniciarProgresso(envio.Total());
        QEventLoop espera;
        std::unique_ptr<QSocketNotifier> leitura, escrita;
        QTimer relogio;
        relogio.setInterval(kIntervaloLimitesMs);
        bool ativo = true;
        auto avancar = [&] {
            if (!ativo) return;
            ativo = envio.Avancar(0);
            if (escrita) escrita->setEnabled(ativo && envio.AEscrever());
            if (!ativo) espera.quit();
        };
        if (envio.Socket() >= 0) {
            leitura = std::make_unique<QSocketNotifier>(envio.Socket(), QSocketNotifier::Read);
            escrita = std::make_unique<QSocketNotifier>(envio.Socket(), QSocketNotifier::Write);
            QObject::connect(leitura.get(), &QSocketNotifier::activated, &espera, avancar);
            QObject::connect(escrita.get(), &QSocketNotifier::activated, &espera, avancar);
        }
        QObject::connect(&relogio, &QTimer::timeout, &espera, avancar);
        relogio.start();
        avancar();
        if (ativo) espera.exec();
    } catch (...) {
        try {
            retorno.Fechar();
        } catch (...) {
        }
        throw;
    }
    mostrarLinhaAtualEnvio();

    // 11. Close the file; a line that could not be written stopped the notes and is reported now.
    retorno.Fechar();
    if (!envio.ErroArquivo().isEmpty()) throw EArquivoRetorno(envio.ErroArquivo().toStdString());

    // 12. Idle window.
    restaurar.ativo = false;
    HabilitarAcoesEnvio(true);
    btnCarregarArquivo->setEnabled(false);
    btnEnviarArquivo->setEnabled(false);
    lblStatusTopo->setText(QStringLiteral("Selecione o arquivo de envio."));
    AtualizarResumo(true);
    if (fFecharAoTerminarEnvio) {
        fFecharAoTerminarEnvio = false;
        close();
    }
}

void TTesseraForm::mostrarLinhaAtualEnvio() {
    if (fLinhaAtualEnvio < 0) return;
    const QModelIndex linha = fFiltro->mapFromSource(DSNotas->index(fLinhaAtualEnvio, 0));
    if (!linha.isValid()) return;
    griNotas->selectRow(linha.row());
    griNotas->scrollTo(linha);
}

void TTesseraForm::btnPararClick() {
    PedirInterrupcao(false);
}

void TTesseraForm::PedirInterrupcao(bool pFechar) {
    if (!fEnvioAtual || fEnvioAtual->Interrompido()) return;
    const bool parar = Mensagem::Confirma(
        QStringLiteral(
            "Deseja interromper o envio?\rAs notas já enviadas recebem a resposta da prefeitura; as "
            "outras ficam como não enviadas e podem ser enviadas depois com \"Enviar pendentes\"."),
        ttbNone, 5, tbdNao, QString());
    if (!parar) return;
    if (!fEnvioAtual) {
        // The send ended while the question was open.
        if (pFechar) close();
        return;
    }
    fEnvioAtual->Interromper();
    fFecharAoTerminarEnvio = pFechar;
    btnParar->setEnabled(false);
}

void TTesseraForm::btnEnviarArquivoClick() {
    Enviar(nullptr);
}

void TTesseraForm::btnEnviarPendentesClick() {
    if (!PodeFechar) return;
    // The notes of the grid without "OK!": a new send of only those, with a return file of its own; the
    // accepted rows keep their answers.
    std::vector<int> linhas;
    for (int i = 0; i < DSNotas->rowCount(); ++i)
        if (TNotasFiltro::SituacaoDoRetorno(
                DSNotas->index(i, 0).data(TNotasModel::PapelRetorno).toString()) !=
            TNotasFiltro::TSituacao::Aceita)
            linhas.push_back(i);
    if (linhas.empty()) return;
    Enviar(&linhas);
}
