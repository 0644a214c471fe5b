#pragma once

// Builder of batch lines for tests and generators: a valid 3443-character line of made-up content, whose
// fields can be overwritten by name. It keeps its own copy of the field positions so that tests check the
// loader's layout against it rather than with it. Header-only; needs only Qt Core and the Windows-1252 codec.

#include "platform/Codificacao.h"

#include <QAnyStringView>
#include <QByteArray>
#include <QFile>
#include <QList>
#include <QString>
#include <QTemporaryDir>
#include <stdexcept>

class LinhaTeste {
public:
    struct Campo {
        const char* nome;
        int ini; // from 1
        int tamanho;
        char tipo; // i integer, t timestamp, a anomes, d date, n numeric, v varchar
        bool obrigatorio;
    };

    static const QList<Campo>& campos() {
        static const QList<Campo> lista = {
            {"pnr_nfse", 1, 15, 'i', false},
            {"pst_nfse", 16, 1, 'i', true},
            {"pdt_emissao", 17, 19, 't', false},
            {"pnr_competencia", 36, 6, 'a', true},
            {"pnr_nfsesubstituta", 42, 15, 'i', false},
            {"ptp_naturezaoperacao", 57, 2, 'i', true},
            {"pnr_rps", 59, 15, 'i', true},
            {"pnr_serierps", 74, 5, 'i', false},
            {"ptp_rps", 79, 1, 'i', false},
            {"pdt_emissaorps", 80, 10, 'd', false},
            {"pst_rps", 90, 1, 'i', false},
            {"pnr_rpssubstituido", 91, 15, 'i', false},
            {"pnr_serierpssubstituido", 106, 5, 'i', false},
            {"pvl_servicos", 111, 16, 'n', true},
            {"pnr_cnae", 127, 7, 'v', false},
            {"pid_atividades", 134, 15, 'i', true},
            {"pvl_basecalculo", 149, 16, 'n', true},
            {"pvl_aliquotaservicos", 165, 16, 'n', true},
            {"pvl_iss", 181, 16, 'n', false},
            {"pst_issretido", 197, 1, 'i', true},
            {"pds_discriminacao", 198, 2000, 'v', true},
            {"pid_municipioprestacao", 2198, 15, 'i', true},
            {"pnr_qtde_servicos_prestados", 2213, 15, 'i', true},
            {"pvl_unitario_servico_prestado", 2228, 16, 'n', true},
            {"pid_cadastrosmobiliarios", 2244, 15, 'i', true},
            {"pnm_razaosocialprestador", 2259, 115, 'v', true},
            {"pnm_fantasiaprestador", 2374, 60, 'v', true},
            {"pnr_cnpjprestador", 2434, 14, 'i', true},
            {"pds_enderecoprestador", 2448, 125, 'v', true},
            {"pnr_enderecoprestador", 2573, 10, 'v', true},
            {"pds_complementoenderecoprestad", 2583, 60, 'v', false},
            {"pnm_bairroprestador", 2643, 60, 'v', true},
            {"pnm_cidadeprestador", 2703, 15, 'i', true},
            {"pds_ufprestador", 2718, 2, 'v', true},
            {"pnr_cepprestador", 2720, 8, 'i', false},
            {"pds_emailprestador", 2728, 80, 'v', false},
            {"pnr_telefoneprestador", 2808, 11, 'v', true},
            {"pnr_cpfcnpjtomador", 2819, 14, 'v', false},
            {"ptp_pessoa", 2833, 2, 'i', true},
            {"pnm_razaosocialtomador", 2835, 115, 'v', true},
            {"pds_enderecotomador", 2950, 125, 'v', true},
            {"pnr_enderecotomador", 3075, 10, 'v', true},
            {"pds_complementoenderecotomador", 3085, 60, 'v', false},
            {"pnm_bairrotomador", 3145, 60, 'v', true},
            {"pid_municipiotomador", 3205, 15, 'i', true},
            {"pds_uftomador", 3220, 2, 'v', true},
            {"pnr_ceptomador", 3222, 8, 'i', false},
            {"pds_emailtomador", 3230, 80, 'v', false},
            {"pnr_telefonetomador", 3310, 11, 'v', false},
            {"pdt_cancelamento", 3321, 10, 'd', false},
            {"pst_sincronizacao", 3331, 1, 'i', true},
            {"pvl_deducoes", 3332, 16, 'n', false},
            {"pvl_pis", 3348, 16, 'n', false},
            {"pvl_cofins", 3364, 16, 'n', false},
            {"pvl_inss", 3380, 16, 'n', false},
            {"pvl_ir", 3396, 16, 'n', false},
            {"pvl_csll", 3412, 16, 'n', false},
            {"pvl_outrasdeducoes", 3428, 16, 'n', false},
        };
        return lista;
    }

    static const Campo& campo(QAnyStringView nome) {
        for (const Campo& c : campos())
            if (nome == QLatin1String(c.nome)) return c;
        throw std::invalid_argument("campo desconhecido: " + nome.toString().toStdString());
    }

    // A number right-aligned with leading zeros.
    static QByteArray zeros(qint64 valor, int largura) {
        return QByteArray::number(valor).rightJustified(largura, '0');
    }

    // An amount in cents as the 16-character numeric field ("0000000001234,56").
    static QByteArray valor(qint64 centavos) {
        return zeros(centavos / 100, 13) + ',' + zeros(centavos % 100, 2);
    }

    // A valid line of municipality 9999 (the homologation entry).
    explicit LinhaTeste(int municipio = 9999) : fBytes(3443, ' ') {
        for (const Campo& c : campos()) {
            if (c.tipo == 'i') bruto(c.ini, QByteArray(c.tamanho, '0'));
            if (c.tipo == 'n') bruto(c.ini, valor(0));
        }
        set("pst_nfse", "1");
        set("pnr_competencia", "202403");
        set("ptp_naturezaoperacao", "01");
        set("pnr_rps", zeros(123, 15));
        set("pnr_serierps", "00001");
        set("ptp_rps", "1");
        set("pdt_emissaorps", "15/03/2024");
        set("pst_rps", "1");
        set("pvl_servicos", valor(150000));
        set("pnr_cnae", "6201500");
        set("pid_atividades", zeros(101, 15));
        set("pvl_basecalculo", valor(150000));
        set("pvl_aliquotaservicos", valor(200));
        set("pvl_iss", valor(3000));
        set("pst_issretido", "2");
        set("pds_discriminacao", QStringLiteral("Serviços de desenvolvimento de sistemas"));
        set("pid_municipioprestacao", zeros(municipio, 15));
        set("pnr_qtde_servicos_prestados", zeros(1, 15));
        set("pvl_unitario_servico_prestado", valor(150000));
        set("pid_cadastrosmobiliarios", zeros(123456, 15));
        set("pnm_razaosocialprestador", QStringLiteral("Exemplo Sistemas Ltda"));
        set("pnm_fantasiaprestador", QStringLiteral("Exemplo"));
        set("pnr_cnpjprestador", "12345678000195");
        set("pds_enderecoprestador", QStringLiteral("Rua das Flores"));
        set("pnr_enderecoprestador", "100");
        set("pnm_bairroprestador", QStringLiteral("Centro"));
        set("pnm_cidadeprestador", zeros(municipio, 15));
        set("pds_ufprestador", "SC");
        set("pnr_cepprestador", "88010000");
        set("pds_emailprestador", "contato@exemplo.com.br");
        set("pnr_telefoneprestador", "48999990000");
        set("pnr_cpfcnpjtomador", "98765432000110");
        set("ptp_pessoa", "02");
        set("pnm_razaosocialtomador", QStringLiteral("Cliente Exemplo SA"));
        set("pds_enderecotomador", QStringLiteral("Avenida Brasil"));
        set("pnr_enderecotomador", "200");
        set("pnm_bairrotomador", QStringLiteral("Trindade"));
        set("pid_municipiotomador", zeros(municipio, 15));
        set("pds_uftomador", "SC");
        set("pnr_ceptomador", "88040000");
        set("pst_sincronizacao", "1");
    }

    // Writes a field: the text in Windows-1252, padded with blanks on the right or cut to the field's width.
    LinhaTeste& set(QAnyStringView nome, const QByteArray& bytes) {
        const Campo& c = campo(nome);
        bruto(c.ini, bytes.leftJustified(c.tamanho, ' ', true));
        return *this;
    }
    LinhaTeste& set(QAnyStringView nome, const QString& texto) {
        return set(nome, Codificacao::codificar(texto));
    }
    LinhaTeste& set(QAnyStringView nome, const char* texto) { return set(nome, QByteArray(texto)); }

    // The amounts of a note from its quantity, unit price in cents and rate in hundredths of a percent: the
    // services and the base are quantity times price, the tax is the base at the rate.
    LinhaTeste& valores(int quantidade, qint64 unitario, int aliquota) {
        const qint64 servicos = unitario * quantidade;
        set("pnr_qtde_servicos_prestados", zeros(quantidade, 15));
        set("pvl_unitario_servico_prestado", valor(unitario));
        set("pvl_servicos", valor(servicos));
        set("pvl_basecalculo", valor(servicos));
        set("pvl_aliquotaservicos", valor(aliquota));
        return set("pvl_iss", valor(servicos * aliquota / 10000));
    }

    // Writes bytes from a 1-based position, growing the line with blanks when needed.
    LinhaTeste& bruto(int posicao, const QByteArray& bytes) {
        const qsizetype fim = posicao - 1 + bytes.size();
        if (fim > fBytes.size()) fBytes.append(QByteArray(fim - fBytes.size(), ' '));
        fBytes.replace(posicao - 1, bytes.size(), bytes);
        return *this;
    }

    // Leaves out the last field: a 3427-character line.
    LinhaTeste& curta() {
        fBytes.truncate(3427);
        return *this;
    }

    // Appends text after the line (a return line's message).
    LinhaTeste& mensagem(const QString& texto) {
        fBytes.append(Codificacao::codificar(texto));
        return *this;
    }

    QByteArray bytes() const { return fBytes; }
    operator QByteArray() const { return fBytes; }

    // The field's raw text.
    QByteArray get(QAnyStringView nome) const {
        const Campo& c = campo(nome);
        return fBytes.mid(c.ini - 1, c.tamanho);
    }

    // A file of these lines, each ended by fim (also the last one).
    static QByteArray arquivo(const QList<QByteArray>& linhas, const QByteArray& fim = "\r\n") {
        QByteArray b;
        for (const QByteArray& l : linhas)
            b += l + fim;
        return b;
    }

private:
    QByteArray fBytes;
};

// A temporary folder where tests write their batch files: lote1.txt, lote2.txt ...
class PastaDeLotes {
public:
    QString grava(const QByteArray& conteudo) {
        const QString caminho = fPasta.filePath(QStringLiteral("lote%1.txt").arg(++fArquivos));
        QFile f(caminho);
        if (!f.open(QIODevice::WriteOnly)) qFatal("cannot write the test file");
        f.write(conteudo);
        return caminho;
    }
    QString caminho() const { return fPasta.path(); }

private:
    QTemporaryDir fPasta;
    int fArquivos = 0;
};
