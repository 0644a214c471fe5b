#include "app/TesseraVersao.h"

#include "app/Tessera.h"

#include "messages/MensagensClass.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "platform/PastaPrograma.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"

#include <QCoreApplication>

#include <functional>
#include <memory>

// Version check and self-update. The rules live in TAtualizacao; the window lends it its processing note and
// the VersaoNfse and IdVersoes that it keeps, and turns what each step answers into its dialogs.

namespace {

using TPasso = TAtualizacao::TPasso;

TAtualizacao atualizacao(TTesseraForm& janela) {
    // Each step reads the settings as they are when it starts.
    janela.fDM = std::make_unique<TDM>(Configuracao::carregar());
    TAtualizacao::TGanchos ganchos;
    ganchos.Processando = [&janela](const QString& texto) { janela.SetProcessando(true, texto); };
    // The installer reopens the window at the new version; whether it started is not examined.
    ganchos.Iniciar = [](const QString& caminho) {
        TAtualizacao::IniciarDaJanela(caminho);
        return true;
    };
    return TAtualizacao(*janela.fDM, janela.VersaoNfse, janela.IdVersoes, PastaPrograma::caminho(),
                        std::move(ganchos));
}

// Runs a step with the processing note, hidden again once the step is over. A step that failed shows its
// fault first: an alert over the note with the step's text, any other fault once the note is hidden (the
// reason behind it is for the command-line tool; the window shows the text alone). A started installer
// closes the window.
TPasso passo(TTesseraForm& janela, const std::function<TPasso(TAtualizacao&)>& f) {
    struct TEsconder {
        TTesseraForm& janela;
        ~TEsconder() { janela.SetProcessando(false, QString()); }
    } esconder{janela};
    TAtualizacao a = atualizacao(janela);
    const TPasso p = f(a);
    if (p.falha) {
        janela.SetProcessando(!p.painel.isEmpty(), p.painel);
        Mensagem::MostrarFalha(TFalha{p.falha->tipo, p.falha->texto, QString()});
    } else if (p.desfecho == TAtualizacao::TDesfecho::Iniciada) {
        janela.close();
    }
    return p;
}

TPasso validar(TTesseraForm& janela, int codigoMunicipio) {
    return passo(
        janela, [&](TAtualizacao& a) { return a.ValidarVersao(codigoMunicipio, janela.GetVersaoSistema()); });
}

TPasso baixar(TTesseraForm& janela) {
    return passo(janela, [](TAtualizacao& a) { return a.BaixarInstalador(); });
}

} // namespace

bool TTesseraForm::ValidarVersao(int codigoMunicipio) {
    const TPasso p = validar(*this, codigoMunicipio);
    if (p.falha) throw EAbortSilencioso();
    return p.desfecho == TAtualizacao::TDesfecho::Atual;
}

void TTesseraForm::BaixarInstalador() {
    if (baixar(*this).falha) throw EAbortSilencioso();
}

void TTesseraForm::ExecutarInstalador(const QString& instalador) {
    if (passo(*this, [&](TAtualizacao& a) { return a.ExecutarInstalador(instalador); }).falha)
        throw EAbortSilencioso();
}

bool VersaoAtualParaEnvio(TTesseraForm& janela) {
    const TPasso versao = validar(janela, janela.fMunicipio);
    if (versao.falha) return false;
    if (versao.desfecho == TAtualizacao::TDesfecho::Atual) return true;
    const QString pergunta =
        QStringLiteral("Para efetuar o envio da(s) nota(s) é necessário atualizar o sistema!") +
        QLatin1Char('\r') + QStringLiteral("Deseja efetuar o download e instalar a versão atualizada?");
    if (Mensagem::Confirma(pergunta, ttbNone, 5, tbdSim, QString())) baixar(janela);
    return false;
}
