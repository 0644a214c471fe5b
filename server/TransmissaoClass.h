#pragma once

#include "platform/BancoDados.h"
#include "platform/BancoDadosPipeline.h"
#include "platform/ClientDataSet.h"
#include "server/RetornoClass.h"

#include <QDateTime>
#include <QString>

#include <functional>
#include <vector>

// What the send keeps of a successful login.
struct TDadosLogin {
    qint32 idCadMob = 0;  // registration id of the company
    qint32 idUsuario = 0; // id of the user
    qint32 cmc = 0;       // municipal registration code of the company
    QDateTime dtHoje;     // the server's date and time at login
    QString nmEmpresa;
    QString cnpj;
};

// The company check: may the company of the login issue notes now?
struct TValidacaoEmpresa {
    bool permitida = false;
    QString dsObs; // the server's explanation, for the user
};

namespace Transmissao {

inline const QString SemConexao =
    QStringLiteral("SEM CONEXÃO COM O SERVIDOR DO MUNICÍPIO, TENTE NOVAMENTE MAIS TARDE!");

// Asks the server whether the company may issue; a query that cannot run raises its database fault. A result
// without a row reads as not allowed, with no message.
TValidacaoEmpresa ValidaEmpresa(BancoDados::TConsulta& pSQL, qint32 pIdCadMob);

// The state abbreviation of the municipality (empty when the server has no row for it).
QString BuscaUFMunicipio(BancoDados::TConsulta& pSQL, qint32 pMunicipio);

// The statement that saves one note: 92 arguments, typed nulls written in, every value a named parameter.
// A referencing note (pst_sincronizacao 4 or 5) also sends the number and emission of the NFS-e it names.
QString ComandoSalvarNota(bool pReferencia);

// The note's signature: MD5 twice, in lower case, of the registration id, the customer's name as the table
// holds it, the note status and the constant shared with the server.
QString Assinatura(qint32 pIdCadMob, const QString& pRazaoTomador, qint32 pStNfse, const QString& pConstante);

// True for a referencing note.
bool NotaReferenciada(qint32 pStSincronizacao);

} // namespace Transmissao

// Saves every note of the table on the municipal server and writes each answer into its row and into the
// return file, strictly in table order. The calls go through the connection's pipeline, at most `janela` in
// flight (1: one at a time); what a user sees in the rows and in the return file is the same either way.
class TEnvioNotas {
public:
    struct TDesfecho {
        int linha = 0;        // 0-based row
        bool enviada = false; // the call ran (an answer, accepted or not); false: the error text
        bool aceita = false;
        qint32 nrNfse = 0;
        QString dsLog;
    };

    TEnvioNotas(BancoDados::TConexao& pConexao, TClientDataSet& pNotas, const TDadosLogin& pLogin,
                qint32 pMunicipio, const QString& pUF, const QString& pConstante, int pJanela);

    // Called after each row got its outcome (0-based row), and while waiting for answers.
    std::function<void(int pLinha)> AoConcluirNota;
    std::function<void()> AoEsperar;

    // Saves the notes. A return file that cannot be written stops the sending of further notes (the answers
    // already received stay in their rows) and is raised once the calls in flight have been answered.
    void Enviar(TArquivoRetorno& pRetorno);

    const std::vector<TDesfecho>& Desfechos() const { return fDesfechos; }

private:
    struct TEntrada {
        int linha;
        bool referencia;
        bool local; // failed before it was sent
        int id;
    };

    std::vector<BancoDados::TParametro> Parametros(bool pReferencia, bool pSomenteTipos) const;
    void aplicar(const TEntrada& e, const BancoDados::TPipeline::TDesfecho* d);
    void aplicarErro(const TEntrada& e);
    void gravar(const QList<QByteArray>& pecas);

    BancoDados::TConexao& fConexao;
    TClientDataSet& fNotas;
    TDadosLogin fLogin;
    qint32 fMunicipio;
    QString fUF;
    QString fConstante;
    int fJanela;
    TArquivoRetorno* fRetorno = nullptr;
    bool fArquivoFalhou = false;
    QString fErroArquivo;
    std::vector<TDesfecho> fDesfechos;
};
