// tessera-enviar: sends a batch of notes without a window, for billing software that sends on a schedule. It
// takes the same steps as the window (load, version check, login, company check, municipality lookup, notes,
// return file) and shows no dialog. The password is read from standard input, never from the command line.

#include "batch/NFSeValidateClass.h"
#include "platform/ClientDataSet.h"
#include "platform/Configuracao.h"
#include "platform/Falha.h"
#include "platform/VersaoPrograma.h"
#include "server/AtualizacaoClass.h"
#include "server/Module.h"
#include "server/RetornoClass.h"
#include "server/TesseraClass.h"
#include "server/TransmissaoClass.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringList>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

const char* const kAjuda =
    "Uso: tessera-enviar --usuario CODIGO [--json] ARQUIVO\n"
    "\n"
    "Envia ao servidor do município as notas de um arquivo de lote, sem abrir janela, com os\n"
    "mesmos passos do Tessera: carga e conferência do arquivo, verificação da versão, acesso\n"
    "do usuário, verificação da empresa, gravação de cada nota e arquivo de retorno (na pasta\n"
    "Retornos, ao lado do programa).\n"
    "\n"
    "A senha do usuário é lida da entrada padrão (uma linha); nunca da linha de comando.\n"
    "\n"
    "Opções:\n"
    "  --usuario CODIGO  código do usuário na prefeitura\n"
    "  --json            escreve o resultado como um único objeto JSON:\n"
    "                    {\"ok\": bool, \"etapa\": string, \"mensagem\": string, \"retorno\": caminho|null,\n"
    "                     \"notas\": [{\"linha\", \"aceita\": bool, \"nr_nfse\", \"pst_retorno\",\n"
    "                                \"situacao\", \"detalhe\"?}]}\n"
    "                    etapa: carga, versao, login, empresa, envio ou concluido\n"
    "                    situacao: aceita, recusada, nao_enviada ou desconhecida (a conexão caiu\n"
    "                    antes da resposta: confira no portal ou reenvie somente as pendentes)\n"
    "                    detalhe: {\"mensagem\", \"sqlstate\"} do servidor, quando ele falhou a gravação\n"
    "  -h, --ajuda       mostra esta ajuda\n"
    "\n"
    "Situação de saída: 0 todas as notas aceitas; 1 alguma nota recusada ou com erro;\n"
    "2 uso incorreto ou falha no arquivo; 3 versão desatualizada ou não verificada;\n"
    "4 acesso recusado; 5 empresa não autorizada.\n";

void escrever(FILE* saida, const QString& texto) {
    const QByteArray b = texto.toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), saida);
    std::fflush(saida);
}

// The way out of an outdated client on a machine without a window.
QString comoAtualizar(qint32 municipio) {
    return QStringLiteral("\rPara atualizar o Tessera: tessera-atualizar --municipio %1").arg(municipio);
}

QString comoNaTela(const QString& texto) {
    return QString(texto).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

struct TResultado {
    bool ok = false;
    QString etapa;
    QString mensagem;
    QString retorno;
    QJsonArray notas;
    int codigo = 0;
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
        for (const QJsonValue& v : r.notas) {
            const QJsonObject n = v.toObject();
            const bool aceita = n.value(QStringLiteral("aceita")).toBool();
            const QString situacao =
                aceita ? QStringLiteral("aceita nº %1").arg(n.value(QStringLiteral("nr_nfse")).toInt())
                       : QStringLiteral("não aceita");
            escrever(stdout, QStringLiteral("linha %1: %2 %3\n")
                                 .arg(n.value(QStringLiteral("linha")).toInt())
                                 .arg(situacao, n.value(QStringLiteral("pst_retorno")).toString()));
        }
        if (!r.retorno.isEmpty()) escrever(stdout, QStringLiteral("Arquivo de retorno: %1\n").arg(r.retorno));
        if (!r.mensagem.isEmpty())
            escrever(r.ok ? stdout : stderr, comoNaTela(r.mensagem) + QLatin1Char('\n'));
    }
    return r.codigo;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    bool json = false;
    QString usuarioTexto, arquivo;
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
        } else if (a.startsWith(QLatin1Char('-')) || !arquivo.isEmpty()) {
            escrever(stderr, QString::fromUtf8(kAjuda));
            return 2;
        } else {
            arquivo = a;
        }
    }
    TResultado r;
    bool numero = false;
    const qint32 usuario = usuarioTexto.trimmed().toInt(&numero);
    if (arquivo.isEmpty() || !numero || usuario < 0) {
        escrever(stderr, QString::fromUtf8(kAjuda));
        return 2;
    }
    std::string linhaSenha;
    std::getline(std::cin, linhaSenha);
    while (!linhaSenha.empty() && (linhaSenha.back() == '\r' || linhaSenha.back() == '\n'))
        linhaSenha.pop_back();
    const QString senha = QString::fromStdString(linhaSenha);

    // Load.
    r.etapa = QStringLiteral("carga");
    r.codigo = 2;
    TClientDataSet notas;
    qint32 municipio = 0;
    try {
        CriaCDSNotas(notas);
        TNFSeValidate carga(arquivo);
        carga.Validate(notas, false);
        municipio = carga.GetMunicipio();
    } catch (const EFalha& f) {
        r.mensagem = f.texto();
        return terminar(r, json);
    }

    TDM dm;
    DM = &dm;
    const QString pasta = QCoreApplication::applicationDirPath();
    try {
        // Version.
        r.etapa = QStringLiteral("versao");
        r.codigo = 3;
        QString versaoNfse;
        int idVersoes = 0;
        TAtualizacao atualizacao(dm, versaoNfse, idVersoes, pasta, {});
        const QString propria = QStringLiteral(TESSERA_VERSAO_PROGRAMA);
        if (!atualizacao.ValidarVersao(municipio, propria)) {
            r.mensagem =
                QStringLiteral("Esta versão do Tessera (%1) está desatualizada: a versão atual para o "
                               "município é %2. Atualize o programa antes de enviar.")
                    .arg(TAtualizacao::VersaoComoDigitos(propria), versaoNfse) +
                comoAtualizar(municipio);
            return terminar(r, json);
        }

        // Login.
        r.etapa = QStringLiteral("login");
        r.codigo = 4;
        TTessera tessera(municipio);
        if (!tessera.Login(usuario, senha)) {
            r.mensagem = tessera.GetDsOBS();
            return terminar(r, json);
        }
        TDadosLogin login;
        login.cmc = tessera.GetCdCMC();
        login.idCadMob = tessera.GetIdCadastrosMobiliarios();
        login.nmEmpresa = tessera.GetNmRazaoSocialNomeFantasia();
        login.cnpj = tessera.GetNrCNPJ_CPF();
        login.idUsuario = tessera.GetIdUsuario();
        login.dtHoje = tessera.GetDtHoje();

        // Company.
        r.etapa = QStringLiteral("empresa");
        r.codigo = 5;
        TValidacaoEmpresa empresa;
        try {
            empresa = Transmissao::ValidaEmpresa(dm.SQL, login.idCadMob);
        } catch (const std::exception&) {
            r.mensagem = Transmissao::SemConexao;
            return terminar(r, json);
        }
        if (!empresa.permitida) {
            r.mensagem =
                empresa.dsObs.isEmpty() ? QStringLiteral("Empresa não autorizada a emitir.") : empresa.dsObs;
            return terminar(r, json);
        }

        // Notes.
        r.etapa = QStringLiteral("envio");
        r.codigo = 1;
        const QString constante = Configuracao::exigir(Configuracao::Chave::NoteSignatureConstant);
        const QString uf = Transmissao::BuscaUFMunicipio(dm.SQL, municipio);
        TArquivoRetorno retorno;
        retorno.Criar(pasta, login.cmc, login.dtHoje);
        r.retorno = QDir::toNativeSeparators(retorno.Caminho());
        TEnvioNotas envio(dm.conn, notas, login, municipio, uf, constante,
                          Configuracao::inteiro(Configuracao::Chave::SendWindow));
        QString erroArquivo;
        try {
            envio.Enviar(retorno);
            retorno.Fechar();
        } catch (const EArquivoRetorno& e) {
            erroArquivo = QString::fromStdString(e.what());
        }
        bool todas = envio.Desfechos().size() == static_cast<size_t>(notas.RecordCount());
        for (const TEnvioNotas::TDesfecho& d : envio.Desfechos()) {
            QJsonObject n;
            n.insert(QStringLiteral("linha"), d.linha + 1);
            n.insert(QStringLiteral("aceita"), d.aceita);
            n.insert(QStringLiteral("nr_nfse"), d.nrNfse);
            n.insert(QStringLiteral("pst_retorno"), d.dsLog);
            n.insert(QStringLiteral("situacao"), TEnvioNotas::NomeSituacao(d.situacao));
            if (!d.mensagemServidor.isEmpty() || !d.sqlState.isEmpty())
                n.insert(QStringLiteral("detalhe"),
                         QJsonObject{{QStringLiteral("mensagem"), d.mensagemServidor},
                                     {QStringLiteral("sqlstate"), d.sqlState}});
            r.notas.append(n);
            todas = todas && d.aceita;
        }
        if (!erroArquivo.isEmpty()) {
            r.mensagem = erroArquivo;
            return terminar(r, json);
        }
        r.etapa = QStringLiteral("concluido");
        r.ok = todas;
        r.codigo = todas ? 0 : 1;
        r.mensagem = todas ? QStringLiteral("Todas as notas foram aceitas.")
                           : QStringLiteral("Há notas não aceitas: veja o arquivo de retorno.");
        return terminar(r, json);
    } catch (const EFalha& f) {
        r.mensagem = f.texto();
    } catch (const std::exception& e) {
        r.mensagem = QString::fromUtf8(e.what());
    }
    if (r.codigo == 3) r.mensagem += comoAtualizar(municipio);
    DM = nullptr;
    return terminar(r, json);
}
