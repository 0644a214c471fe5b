#include "app/TesseraVersao.h"

#include "app/Tessera.h"

#include "messages/MensagensClass.h"
#include "platform/Falha.h"
#include "platform/PastaPrograma.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"

#include <QCoreApplication>

#include <memory>

// Version check and self-update. The rules live in TAtualizacao; the window lends it its processing note, its
// alerts, its close request, and the VersaoNfse and IdVersoes that it keeps.

namespace {

TAtualizacao atualizacao(TTesseraForm& janela) {
    if (!janela.fDM) janela.fDM = std::make_unique<TDM>();
    TAtualizacao::TGanchos ganchos;
    ganchos.Processando = [&janela](bool visivel, const QString& texto) {
        janela.SetProcessando(visivel, texto);
    };
    ganchos.Alerta = [](const QString& texto) { Mensagem::InformaAborta(true, texto, nullptr, false); };
    // The installer reopens the window at the new version.
    ganchos.Iniciar = [](const QString& caminho) { TAtualizacao::IniciarDaJanela(caminho); };
    ganchos.Fechar = [&janela] { janela.close(); };
    return TAtualizacao(*janela.fDM, janela.VersaoNfse, janela.IdVersoes, PastaPrograma::caminho(),
                        std::move(ganchos));
}

} // namespace

bool TTesseraForm::ValidarVersao(int codigoMunicipio) {
    return atualizacao(*this).ValidarVersao(codigoMunicipio, GetVersaoSistema());
}

void TTesseraForm::BaixarInstalador() {
    atualizacao(*this).BaixarInstalador();
}

void TTesseraForm::ExecutarInstalador(const QString& instalador) {
    atualizacao(*this).ExecutarInstalador(instalador);
}

bool VersaoAtualParaEnvio(TTesseraForm& janela) {
    if (janela.ValidarVersao(janela.fMunicipio)) return true;
    const QString pergunta =
        QStringLiteral("Para efetuar o envio da(s) nota(s) é necessário atualizar o sistema!") +
        QLatin1Char('\r') + QStringLiteral("Deseja efetuar o download e instalar a versão atualizada?");
    if (!Mensagem::Confirma(pergunta, ttbNone, 5, tbdSim, QString())) throw EAbortSilencioso();
    janela.BaixarInstalador();
    return false;
}
