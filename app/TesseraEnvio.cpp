#include "app/Tessera.h"
#include "app/TesseraVersao.h"

#include "app/Aplicacao.h"
#include "app/NotasFiltro.h"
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
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>

// Sending the loaded notes.

void TTesseraForm::HabilitarAcoesEnvio(bool pHabilitar) {
    btnPathFile->setEnabled(pHabilitar);
    btnEnviarArquivo->setEnabled(pHabilitar);
    btnRetornos->setEnabled(pHabilitar);
    griNotas->setEnabled(pHabilitar);
    PodeFechar = pHabilitar;
    BtnFechar->setEnabled(pHabilitar);
    lblRetornoAtual->setEnabled(pHabilitar);
}

void TTesseraForm::btnEnviarArquivoClick() {
    // 1. No note leaves an outdated client: check the version, offer the update.
    if (!VersaoAtualParaEnvio(*this)) return;

    // 2. File.
    const bool semArquivo = edPathFile->text().trimmed().isEmpty();
    PodeFechar = semArquivo;
    Mensagem::InformaAborta(semArquivo, QStringLiteral("Informe o Arquivo!"), edPathFile, false);

    // Settings the send cannot do without: asked before the user logs in for nothing.
    const QString constante = Configuracao::exigir(Configuracao::Chave::NoteSignatureConstant);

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

    // 10. The notes.
    TEnvioNotas envio(DM->conn, *CDSNotas, login, fMunicipio, uf, constante,
                      Configuracao::inteiro(Configuracao::Chave::SendWindow));
    QElapsedTimer pintura;
    pintura.start();
    int aceitas = 0, recusadas = 0;
    envio.AoConcluirNota = [this, &envio, &aceitas, &recusadas](int linha) {
        fLinhaAtualEnvio = linha;
        const TEnvioNotas::TDesfecho& d = envio.Desfechos().back();
        // Counted as the summary will count the rows.
        switch (TNotasFiltro::SituacaoDoRetorno(d.dsLog)) {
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
    envio.AoEsperar = [this, &pintura] {
        if (pintura.elapsed() < 30) return;
        pintura.restart();
        if (fLinhaAtualEnvio >= 0) {
            griNotas->selectRow(fLinhaAtualEnvio);
            griNotas->scrollTo(griNotas->model()->index(fLinhaAtualEnvio, 0));
        }
        QCoreApplication::processEvents();
    };
    fLinhaAtualEnvio = -1;
    IniciarProgresso(CDSNotas->RecordCount());
    try {
        envio.Enviar(retorno);
    } catch (...) {
        try {
            retorno.Fechar();
        } catch (...) {
        }
        throw;
    }
    if (fLinhaAtualEnvio >= 0) griNotas->selectRow(fLinhaAtualEnvio);

    // 11. Close the file.
    retorno.Fechar();

    // 12. Idle window.
    restaurar.ativo = false;
    HabilitarAcoesEnvio(true);
    btnCarregarArquivo->setEnabled(false);
    btnEnviarArquivo->setEnabled(false);
    lblStatusTopo->setText(QStringLiteral("Selecione o arquivo de envio."));
    AtualizarResumo(true);
}

void TTesseraForm::btnPararClick() {}
