// tessera-enviar: sends a batch of notes without a window, for billing software that sends on a schedule. It
// takes the same steps as the window (load, version check, login, company check, municipality lookup, notes,
// return file) and shows no dialog. The password is read from standard input, never from the command line.

#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Codificacao.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "platform/PastaPrograma.h"
#include "platform/Processo.h"
#include "platform/VersaoPrograma.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"
#include "server/RetornoClass.h"
#include "server/SessaoEnvio.h"
#include "server/TesseraClass.h"
#include "server/TransmissaoClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSocketNotifier>
#include <QStringList>
#include <QTimer>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>

#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

namespace {

const char* const kAjuda =
    "Uso: tessera-enviar --usuario CODIGO [--json] [--pendentes RETORNO.RET]... ARQUIVO\n"
    "\n"
    "Envia ao servidor do município as notas de um arquivo de lote, sem abrir janela, com os\n"
    "mesmos passos do Tessera: carga e conferência do arquivo, verificação da versão, acesso\n"
    "do usuário, verificação da empresa, gravação de cada nota e arquivo de retorno (na pasta\n"
    "Retornos, ao lado do programa).\n"
    "\n"
    "A senha do usuário é lida da entrada padrão (uma linha); nunca da linha de comando. Num\n"
    "terminal, é pedida com \"Senha: \" sem aparecer na tela.\n"
    "\n"
    "Cada nota é escrita na saída assim que o servidor responde; num terminal, a saída de erro\n"
    "mostra o andamento (enviadas/total, aceitas, recusadas, tempo decorrido e restante).\n"
    "Ctrl+C (ou SIGTERM, SIGHUP) interrompe o envio com segurança: nenhuma nota nova é enviada,\n"
    "as respostas em trânsito são aguardadas e as notas não enviadas recebem \"ERRO! NFS-e NÃO\n"
    "ENVIADA. ENVIO INTERROMPIDO PELO USUÁRIO.\"; um segundo sinal encerra na hora.\n"
    "\n"
    "Opções:\n"
    "  --usuario CODIGO  código do usuário na prefeitura\n"
    "  --pendentes RET   envia só as notas que este arquivo de retorno de um envio anterior\n"
    "                    do mesmo lote não registra como aceitas (pode repetir; a nota aceita\n"
    "                    em qualquer deles não é reenviada; as notas são reconhecidas pelo\n"
    "                    número, série e tipo do RPS, e pela linha inteira quando o lote ou o\n"
    "                    retorno repete esse número). Cada envio grava um arquivo de retorno novo.\n"
    "  --json            escreve o resultado como um único objeto JSON:\n"
    "                    {\"ok\": bool, \"etapa\": string, \"mensagem\": string, \"retorno\": caminho|null,\n"
    "                     \"notas\": [{\"linha\", \"aceita\": bool, \"nr_nfse\", \"pst_retorno\",\n"
    "                                \"situacao\", \"detalhe\"?}]}\n"
    "                    etapa: configuracao, carga, versao, login, empresa, envio, interrompido ou\n"
    "                    concluido\n"
    "                    situacao: aceita, recusada, nao_enviada ou desconhecida (a conexão caiu\n"
    "                    antes da resposta: confira no portal ou reenvie somente as pendentes)\n"
    "                    detalhe: {\"mensagem\", \"sqlstate\"} do servidor, quando ele falhou a gravação\n"
    "  --versao          mostra a versão do programa\n"
    "  -h, --ajuda       mostra esta ajuda\n"
    "\n"
    "Situação de saída: 0 todas as notas aceitas; 1 alguma nota recusada ou com erro;\n"
    "2 uso incorreto, configuração inválida ou falha no arquivo; 3 versão desatualizada\n"
    "ou não verificada; 4 acesso recusado ou conexão perdida; 5 empresa não autorizada;\n"
    "6 envio interrompido (antes das notas: nada foi enviado); 7 arquivo de retorno não\n"
    "pôde ser gravado (nada é enviado quando ele não pode ser criado); 8 a trava da pasta\n"
    "do programa (.tessera.trava) não pôde ser segura (nada é lido nem enviado).\n";

void escrever(FILE* saida, const QString& texto) {
    const QByteArray b = texto.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), saida);
    std::fflush(saida);
}

// The way out of an outdated client on a machine without a window.
QString comoAtualizar(qint32 municipio) {
    return QStringLiteral("\rPara atualizar o Tessera: tessera-atualizar --municipio %1").arg(municipio);
}

// The text for a terminal or a plain file: each carriage return starts a new line, and control characters
// (a server's text may hold any) are shown as visible escapes instead of acting.
QString comoNaTela(const QString& texto) {
    return Codificacao::comEscapes(QString(texto).replace(QLatin1Char('\r'), QLatin1Char('\n')));
}

struct TResultado {
    bool ok = false;
    QString etapa;
    QString mensagem;
    QString retorno;
    QJsonArray notas;
    int codigo = 0;
    bool linhasImpressas = false; // the plain note lines went out as the answers came
};

int terminar(const TResultado& r, bool json) {
    if (json) {
        QJsonObject o;
        o.insert(QStringLiteral("ok"), r.ok);
        o.insert(QStringLiteral("etapa"), r.etapa);
        o.insert(QStringLiteral("mensagem"), r.mensagem);
        o.insert(QStringLiteral("retorno"),
                 r.retorno.isEmpty() ? QJsonValue(QJsonValue::Null) : QJsonValue(r.retorno));
        o.insert(QStringLiteral("notas"), r.notas);
        escrever(stdout,
                 QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
    } else {
        for (const QJsonValue& v : r.linhasImpressas ? QJsonArray() : r.notas) {
            const QJsonObject n = v.toObject();
            const bool aceita = n.value(QStringLiteral("aceita")).toBool();
            const QString situacao =
                aceita ? QStringLiteral("aceita nº %1").arg(n.value(QStringLiteral("nr_nfse")).toInt())
                       : QStringLiteral("não aceita");
            escrever(stdout, QStringLiteral("linha %1: %2 %3\n")
                                 .arg(n.value(QStringLiteral("linha")).toInt())
                                 .arg(situacao, Codificacao::comEscapes(
                                                    n.value(QStringLiteral("pst_retorno")).toString())));
        }
        if (!r.retorno.isEmpty()) escrever(stdout, QStringLiteral("Arquivo de retorno: %1\n").arg(r.retorno));
        if (!r.mensagem.isEmpty())
            escrever(r.ok ? stdout : stderr, comoNaTela(r.mensagem) + QLatin1Char('\n'));
    }
    // Output that could not be written (a full disk, /dev/full) is a failure of its own: said on standard
    // error, never a silent success. The send's outcome stays in the return file.
    if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
        const int erro = errno;
        escrever(stderr, QStringLiteral("tessera-enviar: não foi possível escrever a saída: %1%2\n")
                             .arg(QString::fromLocal8Bit(std::strerror(erro)),
                                  r.retorno.isEmpty() ? QString()
                                                      : QStringLiteral(" (resultado do envio no arquivo de retorno %1)")
                                                            .arg(r.retorno)));
        return r.codigo != 0 ? r.codigo : 2;
    }
    return r.codigo;
}

// Signals: the handler only writes the signal's number to a pipe; the event loop reads it.
int gSinais[2] = {-1, -1};

void aoSinal(int sinal) {
    const char c = static_cast<char>(sinal);
    const int salvo = errno;
    (void)!::write(gSinais[1], &c, 1);
    errno = salvo;
}

// The terminal while the password is asked for: echo comes back even when a signal ends the program
// there.
termios gTerminal{};
bool gTerminalAlterado = false;

void restaurarTerminal(int sinal) {
    if (gTerminalAlterado) tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal);
    std::signal(sinal, SIG_DFL);
    std::raise(sinal);
}

QString lerSenha() {
    const bool terminal = isatty(STDIN_FILENO) == 1;
    if (terminal && tcgetattr(STDIN_FILENO, &gTerminal) == 0) {
        // Echo goes off before the prompt shows, so nothing typed after the prompt can reach the screen.
        termios semEco = gTerminal;
        semEco.c_lflag &= ~static_cast<tcflag_t>(ECHO);
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(s, restaurarTerminal);
        gTerminalAlterado = tcsetattr(STDIN_FILENO, TCSANOW, &semEco) == 0;
        escrever(stderr, QStringLiteral("Senha: "));
    }
    std::string linha;
    std::getline(std::cin, linha);
    if (gTerminalAlterado) {
        tcsetattr(STDIN_FILENO, TCSANOW, &gTerminal);
        gTerminalAlterado = false;
        escrever(stderr, QStringLiteral("\n"));
    }
    if (terminal)
        for (int s : {SIGINT, SIGTERM, SIGHUP, SIGQUIT})
            std::signal(s, SIG_DFL);
    while (!linha.empty() && (linha.back() == '\r' || linha.back() == '\n'))
        linha.pop_back();
    return QString::fromStdString(linha);
}

QString duracao(qint64 ms) {
    const qint64 s = ms / 1000;
    return s >= 3600 ? QStringLiteral("%1h%2min").arg(s / 3600).arg((s % 3600) / 60, 2, 10, QLatin1Char('0'))
                     : QStringLiteral("%1min%2s").arg(s / 60).arg(s % 60, 2, 10, QLatin1Char('0'));
}

// A notice of the server as the error output shows it (its text came escaped from the database layer).
QString textoDoAviso(const BancoDados::TAviso& a) {
    return QStringLiteral("aviso do servidor (%1): %2").arg(a.gravidade, a.mensagem);
}

QString linhaDaNota(const TEnvioNotas::TDesfecho& d) {
    const QString situacao =
        d.aceita ? QStringLiteral("aceita nº %1").arg(d.nrNfse) : QStringLiteral("não aceita");
    return QStringLiteral("linha %1: %2 %3\n").arg(d.linha + 1).arg(situacao, Codificacao::comEscapes(d.dsLog));
}

} // namespace

int main(int argc, char* argv[]) {
    Processo::protegerSegredos();
    if (VersaoPrograma::atenderPedido(argc, argv)) return 0;
    QCoreApplication app(argc, argv);
    if (const int semTrava = PastaPrograma::segurarTravaNaLinhaDeComando("tessera-enviar")) return semTrava;
    QStringList args = app.arguments().mid(1);
    bool json = false;
    QString usuarioTexto, arquivo;
    QStringList pendentes;
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("-h") || a == QLatin1String("--ajuda")) {
            escrever(stdout, QString::fromUtf8(kAjuda));
            return 0;
        } else if (a == QLatin1String("--json")) {
            json = true;
        } else if (a == QLatin1String("--usuario") && i + 1 < args.size()) {
            usuarioTexto = args[++i];
        } else if (a.startsWith(QLatin1String("--usuario="))) {
            usuarioTexto = a.mid(10);
        } else if (a == QLatin1String("--pendentes") && i + 1 < args.size()) {
            pendentes << args[++i];
        } else if (a.startsWith(QLatin1String("--pendentes="))) {
            pendentes << a.mid(12);
        } else if (a.startsWith(QLatin1Char('-')) || !arquivo.isEmpty()) {
            escrever(stderr, QString::fromUtf8(kAjuda));
            return 2;
        } else {
            arquivo = a;
        }
    }
    bool numero = false;
    const qint32 usuario = usuarioTexto.trimmed().toInt(&numero);
    if (arquivo.isEmpty() || !numero || usuario < 0) {
        escrever(stderr, QString::fromUtf8(kAjuda));
        return 2;
    }
    TResultado r;
    // Settings that cannot be used (a file others may change, a value out of range) end the run before the
    // password is asked for, with the key or the file named: nothing is sent.
    const TConfiguracao configuracao = Configuracao::carregar();
    try {
        for (const Configuracao::TDefinicao& d : Configuracao::definicoes())
            configuracao.valor(d.chave);
        // What every send needs, named all at once (the host of the municipality follows from the batch).
        using Configuracao::Chave;
        configuracao.conferirTodas({Chave::DbUserName, Chave::DbPassword, Chave::ApiHost, Chave::ApiToken,
                                    Chave::NoteSignatureConstant});
    } catch (const EFalha& f) {
        r.etapa = QStringLiteral("configuracao");
        r.codigo = 2;
        r.mensagem = f.texto();
        return terminar(r, json);
    }
    for (const QString& aviso : configuracao.avisos())
        escrever(stderr, aviso + QLatin1Char('\n'));
    const QString senha = lerSenha();

    // Load.
    r.etapa = QStringLiteral("carga");
    r.codigo = 2;
    TClientDataSet notas;
    qint32 municipio = 0;
    std::vector<int> linhas;
    try {
        CriaCDSNotas(notas);
        TNFSeValidate carga(arquivo);
        carga.Validate(notas, false);
        municipio = carga.GetMunicipio();
        if (!pendentes.isEmpty()) {
            const Transmissao::TPendentes p = Transmissao::LinhasPendentes(notas, municipio, pendentes);
            for (const QString& aviso : p.avisos)
                escrever(stderr, aviso + QLatin1Char('\n'));
            linhas = p.linhas;
        }
    } catch (const EFalha& f) {
        r.mensagem = f.texto();
        // A file that cannot be read carries the system's reason.
        if (dynamic_cast<const EFalhaArquivo*>(&f) && !f.detalhe().isEmpty())
            r.mensagem += QStringLiteral("\nMotivo: ") + f.detalhe();
        return terminar(r, json);
    }
    if (!pendentes.isEmpty() && linhas.empty()) {
        r.etapa = QStringLiteral("concluido");
        r.ok = true;
        r.codigo = 0;
        r.mensagem = QStringLiteral("Nenhuma nota pendente: todas já foram aceitas.");
        return terminar(r, json);
    }

    // SIGINT, SIGTERM and SIGHUP stop the send safely; a second one ends the program at once (each line
    // of the return file is complete whenever the loop runs).
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, gSinais) != 0) {
        r.mensagem = QStringLiteral("Não foi possível preparar o tratamento de sinais.");
        return terminar(r, json);
    }
    struct sigaction acao {};
    acao.sa_handler = aoSinal;
    sigemptyset(&acao.sa_mask);
    acao.sa_flags = SA_RESTART;
    for (int s : {SIGINT, SIGTERM, SIGHUP})
        sigaction(s, &acao, nullptr);

    TDM dm(configuracao);
    const QString pasta = PastaPrograma::caminho();
    TSessaoEnvio sessao(notas, municipio, pasta, configuracao);
    if (!pendentes.isEmpty()) sessao.DefinirLinhas(linhas);
    int sinais = 0;
    QSocketNotifier leitorSinais(gSinais[0], QSocketNotifier::Read);
    QObject::connect(&leitorSinais, &QSocketNotifier::activated, &leitorSinais, [&] {
        char c;
        while (::read(gSinais[0], &c, 1) == 1) {
            if (++sinais > 1) {
                std::fflush(stdout);
                std::_Exit(6);
            }
            if (!json && sessao.Etapa() == TSessaoEnvio::TEtapa::Notas)
                escrever(stderr,
                         QStringLiteral("\nInterrompendo: aguardando as respostas das notas já enviadas "
                                        "(um segundo sinal encerra na hora)...\n"));
            sessao.Interromper();
        }
    });
    // A stop during the version check ends the wait for the central service at once.
    QObject::connect(&sessao, &TSessaoEnvio::interrompendo, &sessao, [&] { dm.RestRequest()->Cancelar(); });

    bool desatualizada = false;
    sessao.VerificarVersao = [&] {
        r.etapa = QStringLiteral("versao");
        r.codigo = 3;
        QString versaoNfse;
        int idVersoes = 0;
        TAtualizacao atualizacao(dm, versaoNfse, idVersoes, pasta, {});
        const QString propria = VersaoPrograma::versao();
        const TAtualizacao::TPasso p = atualizacao.ValidarVersao(municipio, propria);
        if (p.falha) {
            r.mensagem = p.falha->texto;
            return false;
        }
        if (p.desfecho == TAtualizacao::TDesfecho::Atual) return true;
        desatualizada = true;
        r.mensagem = QStringLiteral("Esta versão do Tessera (%1) está desatualizada: a versão atual para o "
                                    "município é %2. Atualize o programa antes de enviar.")
                         .arg(TAtualizacao::VersaoComoDigitos(propria), versaoNfse);
        return false;
    };
    sessao.PedirLogin = [&](TSessaoEnvio& s) {
        r.etapa = QStringLiteral("login");
        r.codigo = 4;
        const TOuFalha<TDadosLogin> login = s.Entrar(usuario, senha);
        if (!login) r.mensagem = login.falha().texto;
        return login.ok();
    };
    sessao.AoCriarRetorno = [&](const QString& caminho) { r.retorno = caminho; };
    QObject::connect(&sessao, &TSessaoEnvio::etapaMudou, &sessao, [&](TSessaoEnvio::TEtapa e) {
        if (e == TSessaoEnvio::TEtapa::Empresa) {
            r.etapa = QStringLiteral("empresa");
            r.codigo = 5;
        } else if (e == TSessaoEnvio::TEtapa::Retorno || e == TSessaoEnvio::TEtapa::Notas) {
            r.etapa = QStringLiteral("envio");
            r.codigo = 1;
        }
    });
    // Each note's line as its answer arrives; the progress line only on a terminal, never with --json.
    const bool progressoNaTela = !json && isatty(STDERR_FILENO) == 1;
    bool linhaDeProgresso = false;
    auto apagarProgresso = [&] {
        if (linhaDeProgresso) escrever(stderr, QStringLiteral("\r\033[K"));
        linhaDeProgresso = false;
    };
    // The server's notices (a trigger's RAISE WARNING) go to the error output, escaped, with the note's line.
    QObject::connect(&sessao, &TSessaoEnvio::notaConcluida, &sessao, [&](const TEnvioNotas::TDesfecho& d) {
        apagarProgresso();
        if (!json) escrever(stdout, linhaDaNota(d));
        for (const BancoDados::TAviso& a : d.avisos)
            escrever(stderr, QStringLiteral("linha %1: %2\n").arg(d.linha + 1).arg(textoDoAviso(a)));
    });
    if (progressoNaTela)
        QObject::connect(&sessao, &TSessaoEnvio::progresso, &sessao, [&](const TSessaoEnvio::TProgresso& p) {
            escrever(stderr,
                     QStringLiteral("\r\033[KEnviadas %1/%2, aceitas %3, recusadas %4, decorrido %5%6")
                         .arg(p.concluidas)
                         .arg(p.total)
                         .arg(p.aceitas)
                         .arg(p.recusadas)
                         .arg(duracao(p.decorridoMs),
                              p.restanteMs > 0 ? QStringLiteral(", restante %1").arg(duracao(p.restanteMs))
                                               : QString()));
            linhaDeProgresso = true;
        });
    TSessaoEnvio::TFim fim = TSessaoEnvio::TFim::Falha;
    QObject::connect(&sessao, &TSessaoEnvio::terminou, &sessao,
                     [&](TSessaoEnvio::TFim f, const QString& mensagem) {
                         fim = f;
                         if (!mensagem.isEmpty()) r.mensagem = mensagem;
                         app.quit();
                     });
    QTimer::singleShot(0, &sessao, &TSessaoEnvio::Iniciar);
    app.exec();
    apagarProgresso();
    for (const BancoDados::TAviso& a : sessao.TomarAvisos())
        escrever(stderr, textoDoAviso(a) + QLatin1Char('\n'));

    for (const TEnvioNotas::TDesfecho& d : sessao.Desfechos()) {
        QJsonObject n;
        n.insert(QStringLiteral("linha"), d.linha + 1);
        n.insert(QStringLiteral("aceita"), d.aceita);
        n.insert(QStringLiteral("nr_nfse"), d.nrNfse);
        n.insert(QStringLiteral("pst_retorno"), d.dsLog);
        n.insert(QStringLiteral("situacao"), TEnvioNotas::NomeSituacao(d.situacao));
        QJsonObject detalhe;
        if (!d.mensagemServidor.isEmpty() || !d.sqlState.isEmpty())
            detalhe = QJsonObject{{QStringLiteral("mensagem"), d.mensagemServidor},
                                  {QStringLiteral("sqlstate"), d.sqlState}};
        // The server's notices raised while it saved this note, escaped as on the error output.
        QJsonArray avisos;
        for (const BancoDados::TAviso& a : d.avisos)
            avisos.append(QJsonObject{{QStringLiteral("gravidade"), a.gravidade},
                                      {QStringLiteral("sqlstate"), a.sqlState},
                                      {QStringLiteral("mensagem"), a.mensagem}});
        if (!avisos.isEmpty()) detalhe.insert(QStringLiteral("avisos"), avisos);
        if (!detalhe.isEmpty()) n.insert(QStringLiteral("detalhe"), detalhe);
        r.notas.append(n);
    }
    // Lines were printed as they came: the summary only remains.
    r.linhasImpressas = true;
    const TSessaoEnvio::TProgresso p = sessao.Progresso();
    switch (fim) {
    case TSessaoEnvio::TFim::Interrompida:
        if (r.retorno.isEmpty()) {
            // Stopped before the notes: nothing went out and no return file was written.
            r.etapa = QStringLiteral("interrompido");
            r.ok = false;
            r.codigo = 6;
            break;
        }
        [[fallthrough]];
    case TSessaoEnvio::TFim::Concluida: {
        const bool todas = p.aceitas == p.total && fim == TSessaoEnvio::TFim::Concluida;
        r.etapa = fim == TSessaoEnvio::TFim::Concluida ? QStringLiteral("concluido")
                                                       : QStringLiteral("interrompido");
        r.ok = todas;
        r.codigo = fim == TSessaoEnvio::TFim::Interrompida ? 6 : (todas ? 0 : 1);
        if (todas)
            r.mensagem = QStringLiteral("Todas as notas foram aceitas.");
        else
            r.mensagem =
                QStringLiteral("%1 de %2 notas aceitas%3: veja o arquivo de retorno.%4")
                    .arg(p.aceitas)
                    .arg(p.total)
                    .arg(fim == TSessaoEnvio::TFim::Interrompida ? QStringLiteral(" (envio interrompido)")
                                                                 : QString(),
                         QStringLiteral(" Para enviar somente as que faltam: tessera-enviar --pendentes "
                                        "ARQUIVO_DE_RETORNO ... ARQUIVO."));
        // The notes left without an answer (a connection lost on the way): what they carry and the command
        // that sends them.
        const QString semResposta = sessao.ResumoSemResposta(
            QStringLiteral("Quando o servidor voltar, envie somente essas notas com: tessera-enviar --usuario "
                           "%1 --pendentes \"%2\" \"%3\"")
                .arg(usuario)
                .arg(r.retorno, QDir::toNativeSeparators(arquivo)));
        if (!semResposta.isEmpty()) r.mensagem += QStringLiteral("\r") + semResposta;
        break;
    }
    case TSessaoEnvio::TFim::RetornoInacessivel:
    case TSessaoEnvio::TFim::RetornoFalhou:
        r.codigo = 7;
        break;
    case TSessaoEnvio::TFim::EmpresaRecusada:
        if (r.mensagem.isEmpty()) r.mensagem = QStringLiteral("Empresa não autorizada a emitir.");
        break;
    case TSessaoEnvio::TFim::SemConexao:
        // The connection failed after the login: the same outcome as a connection failure at the login.
        r.etapa = QStringLiteral("login");
        r.codigo = 4;
        if (sessao.Falha() && !sessao.Falha()->detalhe.isEmpty())
            r.mensagem += QStringLiteral("\rMotivo: ") + sessao.Falha()->detalhe;
        break;
    case TSessaoEnvio::TFim::VersaoRecusada:
        // Only an outdated client is helped by an update; a service that did not answer is not.
        if (desatualizada) r.mensagem += comoAtualizar(municipio);
        break;
    default:
        break;
    }
    return terminar(r, json);
}
