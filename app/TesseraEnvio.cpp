#include "app/Tessera.h"
#include "app/TesseraVersao.h"

#include "app/Aplicacao.h"
#include "app/Autenticacao.h"
#include "app/NotasFiltro.h"
#include "app/NotasModel.h"
#include "components/CBitBtn.h"
#include "components/CLabelLink.h"
#include "messages/MensagensClass.h"
#include "messages/Roteiro.h"
#include "platform/ClientDataSet.h"
#include "platform/Configuracao.h"
#include "platform/EstadoLocal.h"
#include "platform/Falha.h"
#include "platform/PastaPrograma.h"
#include "server/RelatorioEnvio.h"
#include "server/RetornoClass.h"
#include "server/SessaoEnvio.h"
#include "server/TransmissaoClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QPushButton>
#include <QTableView>

#include <algorithm>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

// Sending the loaded notes: the core's send session runs the steps; the window answers its questions with
// dialogs and paints what it reports.

void TTesseraForm::HabilitarAcoesEnvio(bool pHabilitar) {
    // The grid stays enabled: it is read-only, and the user may scroll it while the answers come.
    btnPathFile->setEnabled(pHabilitar);
    btnEnviarArquivo->setEnabled(pHabilitar);
    btnRetornos->setEnabled(pHabilitar);
    PodeFechar = pHabilitar;
    BtnFechar->setEnabled(pHabilitar);
    lblRetornoAtual->setEnabled(pHabilitar);
}

void TTesseraForm::Enviar(const std::vector<int>* pLinhas) {
    // The rows of a return file are never sent again: their notes may have been accepted already.
    if (fRetornoNaGrade) return;
    // The settings as they are now serve the whole send; what they warn about is told first.
    const TConfiguracao configuracao = Configuracao::carregar();
    for (const QString& aviso : configuracao.avisos())
        Mensagem::Caixa(aviso);
    // The batch as it is sent, for the report of the send.
    const QString shaLote = TRelatorioEnvio::Sha256(QDir::fromNativeSeparators(edPathFile->text().trimmed()));
    fSessao = std::make_unique<TSessaoEnvio>(*CDSNotas, fMunicipio, PastaPrograma::caminho(), configuracao);
    TSessaoEnvio& sessao = *fSessao;
    if (pLinhas) sessao.DefinirLinhas(*pLinhas);
    fFecharAoTerminarEnvio = false;
    fInterrupcaoPedida = false;
    fLinhaAtualEnvio = -1;
    fSeguirEnvio = true;

    // No note leaves an outdated client: the version check offers the update.
    sessao.VerificarVersao = [this] { return VersaoAtualParaEnvio(*this); };
    // The checks of this step end the user's action as every check does (its message, then the silent abort);
    // to the session that is a login that did not happen, and the send then ends silently.
    sessao.PedirLogin = [this, configuracao](TSessaoEnvio& s) {
        try {
            const bool semArquivo = edPathFile->text().trimmed().isEmpty();
            PodeFechar = semArquivo;
            Mensagem::InformaAborta(semArquivo, QStringLiteral("Informe o Arquivo!"), edPathFile, false);
            // Settings the send cannot do without: asked before the user logs in for nothing.
            configuracao.exigir(Configuracao::Chave::NoteSignatureConstant);
            TFrmAutenticacao dialogo(this);
            dialogo.Entrar = [&s](qint32 pCdUsuario, const QString& pSenha) {
                return s.Entrar(pCdUsuario, pSenha);
            };
            // The last user code accepted on this machine is offered again (the password never is).
            dialogo.edtUsuario->setText(EstadoLocal::ultimoUsuario());
            dialogo.CancelarEntrada = [&s] { s.CancelarEntrada(); };
            connect(&s, &TSessaoEnvio::entradaConectada, &dialogo, &TFrmAutenticacao::MostrarConferindo);
            Roteiro::exec(&dialogo);
            if (dialogo.fLogado) EstadoLocal::lembrarUsuario(dialogo.edtUsuario->text().trimmed());
            return dialogo.fLogado;
        } catch (const EAbortSilencioso&) {
            return false;
        } catch (const EFalha& f) {
            PodeFechar = true;
            Mensagem::MostrarFalha(f.falha());
            return false;
        }
    };
    // The notes: each answer is counted as the summary will count the rows; the text is painted by the
    // window's own timer, a few times a second. The progress and its stop button show from the login on, so
    // that the steps before the notes can be stopped too.
    bool progressoIniciado = false;
    int aceitas = 0, recusadas = 0, respondidas = 0;
    const int totalEnvio = pLinhas ? static_cast<int>(pLinhas->size()) : CDSNotas->RecordCount();
    const auto iniciarProgresso = [this, totalEnvio, &progressoIniciado] {
        if (progressoIniciado) return;
        progressoIniciado = true;
        IniciarProgresso(totalEnvio);
    };

    // Logged in: the company, and the window busy until the send ends.
    bool ocupada = false;
    // The header's line while the send runs; the line it replaced comes back when the send ends before the
    // notes.
    QString statusAntes;
    sessao.AoEntrar = [this, &ocupada, &iniciarProgresso, &statusAntes](const TDadosLogin& pLogin) {
        statusAntes = lblStatusTopo->text();
        lblStatusTopo->setText(QStringLiteral("Enviando as notas ao servidor do município…"));
        lblNomeEmpresa->setText(pLogin.nmEmpresa);
        lblNomeEmpresa->setToolTip(pLogin.nmEmpresa);
        lblCNPJEmpresa->setText(QStringLiteral("CNPJ: ") + pLogin.cnpj);
        lblCMCEmpresa->setText(QStringLiteral("CMC: ") + QString::number(pLogin.cmc));
        ocupada = true;
        btnPendentesRetorno->hide();
        MostrarAcoesRelatorio(false);
        HabilitarAcoesEnvio(false);
        AtualizarResumo(false);
        for (QWidget* w : {static_cast<QWidget*>(lblTTextRetornoAtual), static_cast<QWidget*>(lblRetornoAtual),
                           static_cast<QWidget*>(lblNomeEmpresa), static_cast<QWidget*>(lblCNPJEmpresa),
                           static_cast<QWidget*>(lblCMCEmpresa)})
            w->setVisible(true);
        iniciarProgresso();
    };
    sessao.AoCriarRetorno = [this](const QString& pCaminho) { lblRetornoAtual->setText(pCaminho); };

    connect(&sessao, &TSessaoEnvio::progresso, this, iniciarProgresso);
    connect(&sessao, &TSessaoEnvio::notaConcluida, this, [&](const TEnvioNotas::TDesfecho& pDesfecho) {
        iniciarProgresso();
        fLinhaAtualEnvio = pDesfecho.linha;
        // The outcome as the session reports it, never read back from the answer's wording.
        TNotasFiltro::TSituacao situacao = TNotasFiltro::TSituacao::SemResposta;
        switch (pDesfecho.situacao) {
        case TEnvioNotas::TSituacao::Aceita:
            situacao = TNotasFiltro::TSituacao::Aceita;
            ++aceitas;
            break;
        case TEnvioNotas::TSituacao::Recusada:
            situacao = TNotasFiltro::TSituacao::Recusada;
            ++recusadas;
            break;
        case TEnvioNotas::TSituacao::NaoEnviada:
        case TEnvioNotas::TSituacao::Desconhecida:
            break;
        }
        fFiltro->DefinirSituacao(pDesfecho.linha, situacao);
        AtualizarProgresso(++respondidas, aceitas, recusadas);
    });

    // Iniciar returns while the notes are on their way; the end comes through terminou. Meanwhile the event
    // loop runs as always: nothing here processes events by hand, the window repaints, its timers run and a
    // close request or the stop button are answered.
    bool terminou = false;
    TSessaoEnvio::TFim fim = TSessaoEnvio::TFim::Falha;
    QString mensagem;
    QEventLoop espera;
    connect(&sessao, &TSessaoEnvio::terminou, this, [&](TSessaoEnvio::TFim pFim, const QString& pMensagem) {
        terminou = true;
        fim = pFim;
        mensagem = pMensagem;
        espera.quit();
    });
    struct TRestaurar {
        TTesseraForm* f;
        const bool& ocupada;
        const QString& statusAntes;
        bool ativo = true;
        bool feito = false;
        ~TRestaurar() { agora(); }
        void agora() {
            if (feito) return;
            feito = true;
            f->fSessao.reset();
            if (!ocupada) {
                // Ended before the window went busy (login refused, a setting missing): idle as it was.
                f->PodeFechar = true;
                return;
            }
            f->EncerrarProgresso();
            if (ativo) {
                f->HabilitarAcoesEnvio(true);
                f->lblStatusTopo->setText(statusAntes);
            }
        }
    } restaurar{this, ocupada, statusAntes};
    sessao.Iniciar();
    if (!terminou) espera.exec();
    // The fault of the end outlives the session, which the restored window lets go.
    const std::optional<TFalha> falha = sessao.Falha();

    switch (fim) {
    case TSessaoEnvio::TFim::VersaoRecusada:
        return;
    case TSessaoEnvio::TFim::SemLogin:
        PodeFechar = true;
        throw EAbortSilencioso();
    case TSessaoEnvio::TFim::EmpresaRecusada:
        // Behind the message, the window as it is after it: idle, the strip of the send gone.
        restaurar.agora();
        Mensagem::InformaAborta(true, mensagem, nullptr, false);
        return;
    case TSessaoEnvio::TFim::SemConexao:
        restaurar.agora();
        Mensagem::Erro(mensagem, QString(), true);
        return;
    case TSessaoEnvio::TFim::RetornoFalhou:
        // A line that could not be written stopped the notes.
        fSeguirEnvio = true;
        mostrarLinhaAtualEnvio();
        [[fallthrough]];
    case TSessaoEnvio::TFim::RetornoInacessivel:
    case TSessaoEnvio::TFim::Falha:
        // Shown on the window restored, as the error it is.
        restaurar.agora();
        if (falha) Mensagem::MostrarFalha(*falha);
        throw EAbortSilencioso();
    case TSessaoEnvio::TFim::Interrompida:
        if (sessao.CaminhoRetorno().isEmpty()) {
            // Stopped before the notes: nothing was sent, the batch stays ready to send.
            restaurar.agora();
            if (fFecharAoTerminarEnvio) {
                fFecharAoTerminarEnvio = false;
                close();
            }
            return;
        }
        break;
    case TSessaoEnvio::TFim::Concluida:
        break;
    }
    // The end of the send shows its last answer, unless the user scrolled the grid or moved its cursor
    // meanwhile: then the grid stays where the user left it.
    mostrarLinhaAtualEnvio();

    // Every end of the notes tells what is left to do: the notes without an answer and how to send them,
    // and, before a window that closes, where the answers are kept.
    const QString semResposta = sessao.ResumoSemResposta(ComoReenviarPendentes);
    const QString retorno = sessao.CaminhoRetorno();
    // What the report of this send needs of the session, which the restored window lets go.
    GuardarEnvioParaRelatorio(sessao, shaLote);
    // Idle window, the summary in place of the progress, before any message: what is behind a message is the
    // state it speaks of.
    restaurar.ativo = false;
    restaurar.agora();
    HabilitarAcoesEnvio(true);
    btnCarregarArquivo->setEnabled(false);
    btnEnviarArquivo->setEnabled(false);
    lblStatusTopo->setText(QStringLiteral("Selecione o arquivo de envio."));
    AtualizarResumo(true);
    if (fFecharAoTerminarEnvio) {
        fFecharAoTerminarEnvio = false;
        Mensagem::Informa(QStringLiteral("Envio interrompido. As respostas recebidas estão no arquivo de "
                                         "retorno:\r") +
                              retorno,
                          semResposta);
        close();
    } else if (!semResposta.isEmpty()) {
        Mensagem::Alerta(semResposta, QStringLiteral("Arquivo de retorno: ") + retorno);
    }
}

bool TTesseraForm::EnvioEmCurso() const {
    // From the company check to the last note the window is busy and a stop is answered.
    if (!fSessao || !fSessao->Ativa()) return false;
    switch (fSessao->Etapa()) {
    case TSessaoEnvio::TEtapa::Empresa:
    case TSessaoEnvio::TEtapa::Municipio:
    case TSessaoEnvio::TEtapa::Preparacao:
    case TSessaoEnvio::TEtapa::Retorno:
    case TSessaoEnvio::TEtapa::Notas:
        return true;
    default:
        return false;
    }
}

void TTesseraForm::mostrarLinhaAtualEnvio() {
    if (fLinhaAtualEnvio < 0 || !fSeguirEnvio) return;
    const QModelIndex linha = fFiltro->mapFromSource(DSNotas->index(fLinhaAtualEnvio, 0));
    if (!linha.isValid()) return;
    fMovendoGrade = true;
    griNotas->selectRow(linha.row());
    griNotas->scrollTo(linha);
    fMovendoGrade = false;
}

void TTesseraForm::btnPararClick() {
    PedirInterrupcao(false);
}

void TTesseraForm::PedirInterrupcao(bool pFechar) {
    if (!EnvioEmCurso() || fInterrupcaoPedida) return;
    // No note leaves while the question is open; the answers on their way still come in.
    fSessao->Pausar(true);
    const bool parar = Mensagem::Confirma(
        QStringLiteral(
            "Deseja interromper o envio?\rAs notas já enviadas recebem a resposta da prefeitura; as "
            "outras ficam como não enviadas e podem ser enviadas depois com \"Enviar pendentes\"."),
        ttbNone, 5, tbdNao, QString());
    if (!parar) {
        if (fSessao) fSessao->Pausar(false);
        return;
    }
    if (!fSessao) {
        // The send ended while the question was open.
        if (pFechar) close();
        return;
    }
    // Ended while the question was open, its window not yet idle: the close waits for it all the same.
    if (fSessao->Ativa()) fSessao->Interromper();
    fInterrupcaoPedida = true;
    fFecharAoTerminarEnvio = pFechar;
    btnParar->setEnabled(false);
    mostrarProgresso();
}

void TTesseraForm::btnEnviarArquivoClick() {
    Enviar(nullptr);
}

void TTesseraForm::btnEnviarPendentesClick() {
    if (!PodeFechar || fRetornoNaGrade) return;
    // The notes of the grid without "OK!": a new send of only those, with a return file of its own; the
    // accepted rows keep their answers.
    std::vector<int> linhas;
    for (int i = 0; i < DSNotas->rowCount(); ++i)
        if (fFiltro->Situacao(i) != TNotasFiltro::TSituacao::Aceita) linhas.push_back(i);
    if (linhas.empty()) return;
    Enviar(&linhas);
}

void TTesseraForm::btnPendentesRetornoClick() {
    if (!PodeFechar || fRetornoNaGrade) return;
    const QString caminho = Roteiro::abrirArquivo(this, PastaRetornos(), QStringLiteral("Arquivo RET|*.ret"));
    if (caminho.trimmed().isEmpty()) return;
    // Matched by RPS number, series and type; a return file of another batch is refused with its reason.
    Transmissao::TPendentes pendentes =
        Transmissao::LinhasPendentes(*CDSNotas, fMunicipio, {QDir::fromNativeSeparators(caminho)});
    // A file that holds notes that are not this batch's as it stands (another batch of the company, lines
    // changed since that send) is questioned before anything is sent or painted.
    if (pendentes.conferencia.Duvidosa()) {
        const bool enviar = Mensagem::Confirma(
            TextoConferenciaRetorno(pendentes.conferencia, static_cast<int>(pendentes.linhas.size())), ttbNone, 5,
            tbdNao, QString());
        if (!enviar) throw EAbortSilencioso();
    }
    for (const QString& aviso : pendentes.avisos)
        Mensagem::Caixa(aviso);
    const std::vector<Transmissao::TNotaAceita>& aceitas = pendentes.aceitas;
    std::vector<int>& linhas = pendentes.linhas;
    // The notes that return file accepted show its answer, number and emission and are not sent again; the
    // count says what is left, and "Enviar pendentes" stays there when the send does not start. Rows accepted
    // by a return file chosen before (a login cancelled, then another file) stay accepted.
    Transmissao::RestaurarAceitas(*CDSNotas, aceitas);
    for (const Transmissao::TNotaAceita& a : aceitas)
        fFiltro->DefinirSituacao(a.linha, TNotasFiltro::TSituacao::Aceita);
    std::erase_if(linhas,
                  [this](int pLinha) { return fFiltro->Situacao(pLinha) == TNotasFiltro::TSituacao::Aceita; });
    AtualizarResumo(true);
    Mensagem::InformaAborta(linhas.empty(),
                            QStringLiteral("Todas as notas deste lote já foram aceitas no retorno informado."),
                            nullptr, false);
    Enviar(&linhas);
}

QString TTesseraForm::TextoConferenciaRetorno(const Transmissao::TConferenciaRetornos& pConferencia,
                                              int pAEnviar) {
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    QString texto = QStringLiteral("O arquivo de retorno informado responde por %1 das %2 notas deste lote.")
                        .arg(local.toString(pConferencia.respondidas), local.toString(pConferencia.total));
    if (pConferencia.estranhas > 0)
        texto += pConferencia.estranhas == 1
                     ? QStringLiteral("\r1 nota dele não é deste lote.")
                     : QStringLiteral("\r%1 notas dele não são deste lote.").arg(local.toString(pConferencia.estranhas));
    if (!pConferencia.alteradas.isEmpty()) {
        // The first lines by number, so that the user can find them; the count of the rest.
        constexpr qsizetype kMostradas = 10;
        QStringList numeros;
        for (qsizetype i = 0; i < std::min(kMostradas, pConferencia.alteradas.size()); ++i)
            numeros << local.toString(pConferencia.alteradas[i]);
        const qsizetype resto = pConferencia.alteradas.size() - numeros.size();
        texto += (pConferencia.alteradas.size() == 1 ? QStringLiteral("\rLinha do lote alterada depois daquele envio: ")
                                                     : QStringLiteral("\rLinhas do lote alteradas depois daquele envio: ")) +
                 numeros.join(QStringLiteral(", ")) +
                 (resto > 0 ? QStringLiteral(" e mais %1").arg(local.toString(resto)) : QString()) +
                 QLatin1Char('.');
    }
    texto += pAEnviar == 1 ? QStringLiteral("\r1 nota será enviada (a que o retorno não mostra como aceita).")
                           : QStringLiteral("\r%1 notas serão enviadas (as que o retorno não mostra como aceitas).")
                                 .arg(local.toString(pAEnviar));
    return texto + QStringLiteral("\rDeseja enviar?");
}
