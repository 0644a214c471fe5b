#include "server/SessaoEnvio.h"

#include "platform/Configuracao.h"
#include "platform/Falha.h"

#include <QCoreApplication>
#include <QDir>
#include <QLocale>
#include <QSocketNotifier>
#include <QTimer>

namespace {

// Progress goes out at most this often, so that painting it never slows the send.
constexpr int kIntervaloProgressoMs = 250;

} // namespace

TSessaoEnvio::TSessaoEnvio(TClientDataSet& pNotas, qint32 pMunicipio, QString pPastaPrograma,
                           const TConfiguracao& pConfiguracao, QObject* pPai)
    : QObject(pPai), fNotas(pNotas), fMunicipio(pMunicipio), fPastaPrograma(std::move(pPastaPrograma)),
      fConfiguracao(pConfiguracao), fJanela(fConfiguracao.inteiro(Configuracao::Chave::SendWindow)) {
    qRegisterMetaType<TSessaoEnvio::TProgresso>();
}

TSessaoEnvio::~TSessaoEnvio() {
    fLeitura.reset();
    fEscrita.reset();
}

QString TSessaoEnvio::MensagemInterrompidaAntesDasNotas() {
    return QStringLiteral("Envio interrompido antes das notas: nenhuma nota foi enviada.");
}

QString TSessaoEnvio::MensagemEntradaCancelada() {
    return QStringLiteral("Acesso cancelado: nenhuma nota foi enviada.");
}

TOuFalha<TDadosLogin> TSessaoEnvio::Entrar(qint32 pCdUsuario, const QString& pSenha) {
    TTessera tessera(fMunicipio, fConfiguracao);
    tessera.AoConectar = [this] { emit entradaConectada(); };
    fCancelarEntrada = false;
    try {
        fLogado = tessera.Login(fConexao, pCdUsuario, pSenha);
    } catch (const BancoDados::EEsperaInterrompida&) {
        fLogado = false;
        const bool cancelada = fCancelarEntrada;
        fCancelarEntrada = false;
        return TFalha::erro(cancelada ? MensagemEntradaCancelada() : MensagemInterrompidaAntesDasNotas());
    }
    if (fCancelarEntrada) {
        // Cancelled as the answer came: the attempt counts as given up, and the connection goes with it.
        fCancelarEntrada = false;
        fLogado = false;
        fConexao.fechar();
        return TFalha::erro(MensagemEntradaCancelada());
    }
    if (!fLogado && !tessera.GetAviso().isEmpty()) return TFalha::informacao(tessera.GetAviso());
    if (!fLogado) return TFalha::erro(tessera.GetDsOBS());
    fLogin = tessera.DadosLogin();
    fCdUsuario = pCdUsuario;
    return fLogin;
}

void TSessaoEnvio::DefinirLinhas(std::vector<int> pLinhas) {
    fLinhas = std::move(pLinhas);
    fLinhasDefinidas = true;
}

const std::vector<TEnvioNotas::TDesfecho>& TSessaoEnvio::Desfechos() const {
    return fEnvio ? fEnvio->Desfechos() : fVazio;
}

QString TSessaoEnvio::ResumoSemResposta(const QString& pComoReenviar) const {
    int naoEnviadas = 0, desconhecidas = 0;
    for (const TEnvioNotas::TDesfecho& d : Desfechos()) {
        if (d.situacao == TEnvioNotas::TSituacao::Desconhecida)
            ++desconhecidas;
        else if (d.situacao == TEnvioNotas::TSituacao::NaoEnviada &&
                 d.dsLog != TArquivoRetorno::MensagemEnvioInterrompido)
            ++naoEnviadas;
    }
    return TextoSemResposta(naoEnviadas, desconhecidas, fConexaoPerdida, pComoReenviar);
}

QString TSessaoEnvio::TextoSemResposta(int pNaoEnviadas, int pDesconhecidas, bool pConexaoPerdida,
                                       const QString& pComoReenviar) {
    const int total = pNaoEnviadas + pDesconhecidas;
    if (total == 0) return {};
    const QLocale local(QLocale::Portuguese, QLocale::Brazil);
    auto notas = [&local](int n) {
        return n == 1 ? QStringLiteral("1 nota") : QStringLiteral("%1 notas").arg(local.toString(n));
    };
    auto plural = [](int n, const char* um, const char* varios) {
        return QString::fromUtf8(n == 1 ? um : varios);
    };
    QString texto = pConexaoPerdida
                        ? QStringLiteral("A conexão com o servidor do município caiu durante o envio: ")
                        : QStringLiteral("O envio terminou com notas sem resposta da prefeitura: ");
    texto += QStringLiteral("%1 %2 sem resposta.").arg(notas(total), plural(total, "ficou", "ficaram"));
    // The texts in the order a user meets them: never sent, then sent without an answer.
    if (pNaoEnviadas > 0)
        texto += QStringLiteral("\r%1 não %2 e %3 com \"%4\".")
                     .arg(notas(pNaoEnviadas), plural(pNaoEnviadas, "foi enviada", "foram enviadas"),
                          plural(pNaoEnviadas, "está", "estão"), TArquivoRetorno::MensagemErroEnvio);
    if (pDesconhecidas > 0)
        texto += QStringLiteral("\r%1 %2, mas a resposta não chegou (a prefeitura pode ter gerado a NFS-e): "
                                "%3 com \"%4\".")
                     .arg(notas(pDesconhecidas), plural(pDesconhecidas, "foi enviada", "foram enviadas"),
                          plural(pDesconhecidas, "está", "estão"), TArquivoRetorno::MensagemSituacaoDesconhecida);
    if (!pComoReenviar.isEmpty()) texto += QStringLiteral("\r\r") + pComoReenviar;
    return texto;
}

TSessaoEnvio::TProgresso TSessaoEnvio::Progresso() const {
    TProgresso p;
    if (!fEnvio) return p;
    p.total = fEnvio->Total();
    p.enviadas = fEnvio->Enviadas();
    p.concluidas = fEnvio->Concluidas();
    p.aceitas = fEnvio->Aceitas();
    p.recusadas = p.concluidas - p.aceitas;
    p.decorridoMs = fDecorrido.isValid() ? fDecorrido.elapsed() : 0;
    if (p.concluidas > 0 && p.concluidas < p.total)
        p.restanteMs = p.decorridoMs * (p.total - p.concluidas) / p.concluidas;
    else if (p.concluidas >= p.total)
        p.restanteMs = 0;
    return p;
}

void TSessaoEnvio::mudarEtapa(TEtapa pEtapa) {
    fEtapa = pEtapa;
    emit etapaMudou(pEtapa);
}

void TSessaoEnvio::encerrarComFalha(TFim pFim, TFalha pFalha) {
    fFalha = std::move(pFalha);
    encerrar(pFim, fFalha->texto);
}

void TSessaoEnvio::encerrar(TFim pFim, const QString& pMensagem) {
    fAtiva = false;
    fTermino = QDateTime::currentDateTime();
    mudarEtapa(TEtapa::Concluida);
    emit terminou(pFim, pMensagem);
}

void TSessaoEnvio::Interromper() {
    fInterromper = true;
    if (fEnvio) fEnvio->Interromper();
    emit interrompendo();
    // Nudge the loop: with nothing in flight no socket event would come.
    if (fAtiva && fEtapa == TEtapa::Notas) QTimer::singleShot(0, this, &TSessaoEnvio::avancar);
}

void TSessaoEnvio::Pausar(bool pPausar) {
    fPausado = pPausar;
    if (fEnvio) fEnvio->Pausar(pPausar);
    if (!pPausar && fAtiva && fEtapa == TEtapa::Notas) QTimer::singleShot(0, this, &TSessaoEnvio::avancar);
}

bool TSessaoEnvio::vigiar() {
    // The waits for the server before the notes keep the event loop turning, so that a signal read by the
    // loop or the window's stop reaches Interromper while they wait.
    if (fAtiva) QCoreApplication::processEvents(fEventosNaEspera);
    return !fInterromper && !fCancelarEntrada;
}

void TSessaoEnvio::Iniciar() {
    fAtiva = true;
    fInterromper = false;
    fFalha.reset();
    fEventosNaEspera = QEventLoop::ExcludeUserInputEvents;
    fConexao.definirVigia([this] { return vigiar(); });
    // A stop before the notes ends the session at the step it arrives in: nothing was sent.
    const auto interrompida = [this] { encerrar(TFim::Interrompida, MensagemInterrompidaAntesDasNotas()); };
    try {
        mudarEtapa(TEtapa::Versao);
        const bool versaoAtual = !VerificarVersao || VerificarVersao();
        if (fInterromper) return interrompida();
        if (!versaoAtual) return encerrar(TFim::VersaoRecusada, {});

        mudarEtapa(TEtapa::Login);
        fLogado = false;
        // The login dialog stays responsive while an attempt waits for the server, so that its Cancelar is
        // taken at once; being modal, it keeps the user's input away from the rest of the window.
        fEventosNaEspera = QEventLoop::AllEvents;
        const bool entrou = PedirLogin && PedirLogin(*this) && fLogado;
        if (fInterromper) return interrompida();
        if (!entrou) return encerrar(TFim::SemLogin, {});
        // The window is busy from here on: it answers its stop button and close requests while the server is
        // awaited.
        fEventosNaEspera = QEventLoop::AllEvents;
        if (AoEntrar) AoEntrar(fLogin);
        if (fInterromper) return interrompida();

        // The company check, the state lookup and the preparation of the save statements go out together, in
        // one round trip; their answers are then taken in that order. The statements are prepared before the
        // return file exists: a stop here leaves no file.
        mudarEtapa(TEtapa::Empresa);
        fEnvio = std::make_unique<TEnvioNotas>(fConexao, fNotas, fLogin, fMunicipio, QString(), QString(),
                                               fJanela);
        if (fLinhasDefinidas) fEnvio->DefinirLinhas(fLinhas);
        std::vector<BancoDados::TComandoPronto> perguntas;
        perguntas.push_back(Transmissao::ComandoValidaEmpresa(fLogin.idCadMob));
        perguntas.push_back(Transmissao::ComandoUFMunicipio(fMunicipio));
        std::vector<BancoDados::TPipeline::TDesfecho> respostas;
        try {
            respostas = fEnvio->Preparar(perguntas);
        } catch (const BancoDados::EEsperaInterrompida&) {
            fEnvio.reset();
            return interrompida();
        }
        // A company check or state lookup that cannot run is a lost connection, not a refused company; each
        // answer is read in its turn, so a fault is always its own call's.
        const auto semConexao = [this, &interrompida](const QString& pDetalhe) {
            fEnvio.reset();
            if (fInterromper) return interrompida();
            encerrarComFalha(TFim::SemConexao, TFalha::erro(TTessera::SemConexao, pDetalhe));
        };
        TValidacaoEmpresa empresa;
        QString uf;
        try {
            empresa = Transmissao::LerValidacaoEmpresa(respostas.at(0));
            if (empresa.permitida) {
                mudarEtapa(TEtapa::Municipio);
                uf = Transmissao::LerUFMunicipio(respostas.at(1));
            }
        } catch (const EFalha& f) {
            return semConexao(f.texto());
        } catch (const std::exception& e) {
            return semConexao(QString::fromUtf8(e.what()));
        }
        if (fInterromper) {
            fEnvio.reset();
            return interrompida();
        }
        if (!empresa.permitida) {
            fEnvio.reset();
            return encerrarComFalha(TFim::EmpresaRecusada, TFalha::alerta(empresa.dsObs));
        }
        fEnvio->DefinirUF(uf);
        fEnvio->DefinirConstante(fConfiguracao.exigir(Configuracao::Chave::NoteSignatureConstant));
        mudarEtapa(TEtapa::Preparacao);
        if (fInterromper) {
            fEnvio.reset();
            return interrompida();
        }

        // Nothing is sent unless its return file can be written.
        mudarEtapa(TEtapa::Retorno);
        fRetorno = std::make_unique<TArquivoRetorno>();
        try {
            fRetorno->Criar(fPastaPrograma, fLogin.cmc, fLogin.dtHoje);
        } catch (const EArquivoRetorno& e) {
            fRetorno.reset();
            fEnvio.reset();
            return encerrarComFalha(TFim::RetornoInacessivel,
                                    TFalha::erroPadrao(QString::fromStdString(e.what())));
        }
        fCaminhoRetorno = QDir::toNativeSeparators(fRetorno->Caminho());
        if (AoCriarRetorno) AoCriarRetorno(fCaminhoRetorno);

        mudarEtapa(TEtapa::Notas);
        fEnvio->Pausar(fPausado);
        fEnvio->AoConcluirNota = [this](int) { emit notaConcluida(fEnvio->Desfechos().back()); };
        fDecorrido.start();
        fInicioNotas = QDateTime::currentDateTime();
        fUltimoProgresso.start();
        fEnvio->Iniciar(*fRetorno);
        if (fInterromper) fEnvio->Interromper();
    } catch (const BancoDados::EEsperaInterrompida&) {
        fEnvio.reset();
        return interrompida();
    } catch (const EFalha& f) {
        // A fault that a stop brought about ends as the stop it is.
        if (fInterromper && fEtapa != TEtapa::Notas) {
            fEnvio.reset();
            return interrompida();
        }
        if (fEtapa != TEtapa::Notas) fEnvio.reset();
        return encerrarComFalha(TFim::Falha, f.falha());
    } catch (const std::exception& e) {
        if (fEtapa != TEtapa::Notas) fEnvio.reset();
        return encerrarComFalha(TFim::Falha, TFalha::erroPadrao(QString::fromUtf8(e.what())));
    }
    // From here the event loop drives the notes: the socket when the server answers or takes more, and a
    // timer for the time limits and the progress.
    fRelogio = new QTimer(this);
    fRelogio->setInterval(50);
    connect(fRelogio, &QTimer::timeout, this, &TSessaoEnvio::avancar);
    fRelogio->start();
    emitirProgresso(true);
    QTimer::singleShot(0, this, &TSessaoEnvio::avancar);
}

void TSessaoEnvio::vigiarSoquete() {
    const int soquete = fEnvio ? fEnvio->Socket() : -1;
    if (soquete < 0) {
        fLeitura.reset();
        fEscrita.reset();
        return;
    }
    if (!fLeitura || fLeitura->socket() != soquete) {
        fLeitura = std::make_unique<QSocketNotifier>(soquete, QSocketNotifier::Read);
        connect(fLeitura.get(), &QSocketNotifier::activated, this, &TSessaoEnvio::avancar);
        fEscrita.reset();
    }
    if (!fEscrita) {
        fEscrita = std::make_unique<QSocketNotifier>(soquete, QSocketNotifier::Write);
        connect(fEscrita.get(), &QSocketNotifier::activated, this, &TSessaoEnvio::avancar);
    }
    // Writable is only of interest while output waits.
    fEscrita->setEnabled(fEnvio->AEscrever());
}

void TSessaoEnvio::emitirProgresso(bool pForcar) {
    if (!pForcar && fUltimoProgresso.elapsed() < kIntervaloProgressoMs) return;
    fUltimoProgresso.restart();
    emit progresso(Progresso());
}

void TSessaoEnvio::avancar() {
    if (!fEnvio || !fAtiva || fEtapa != TEtapa::Notas) return;
    bool continua = true;
    // A few rounds per event: each reads what arrived and queues what the window allows, without waiting.
    for (int i = 0; i < 4 && continua; ++i)
        continua = fEnvio->Avancar(0);
    if (continua) {
        vigiarSoquete();
        emitirProgresso(false);
        return;
    }
    fecharNotas();
}

void TSessaoEnvio::fecharNotas() {
    fConexaoPerdida = !fConexao.conectada();
    fLeitura.reset();
    fEscrita.reset();
    if (fRelogio) {
        fRelogio->stop();
        fRelogio->deleteLater();
        fRelogio = nullptr;
    }
    emitirProgresso(true);
    mudarEtapa(TEtapa::Fechamento);
    QString erro = fEnvio->ErroArquivo();
    try {
        fRetorno->Fechar();
    } catch (const EArquivoRetorno& e) {
        if (erro.isEmpty()) erro = QString::fromStdString(e.what());
    }
    if (!erro.isEmpty()) return encerrarComFalha(TFim::RetornoFalhou, TFalha::erroPadrao(erro));
    encerrar(fEnvio->Interrompido() ? TFim::Interrompida : TFim::Concluida, {});
}
