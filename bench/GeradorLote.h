/*
 * Builds batch lines in memory and writes them to disk as input for load measurements. Each line
 * starts as a LinhaTeste, receives its fields by name from random draws, fixed provider data and
 * the caller's line number, and comes back as bytes; gravar repeats this for numbers 1 to n and
 * writes the result in blocks. Every draw goes through one shared random engine, so a line's
 * content depends on the seed and on all the draws made before it. Adding, removing or reordering
 * a draw therefore changes whatever is generated afterwards.
 */
#pragma once

// Generator of valid batch files with varied, realistic content: company and customer names with accents,
// descriptions of very different lengths, amounts, dates and times, the three kinds of customer, optional
// fields filled or empty, and about one line in ten of the short (3427-character) form. Deterministic for a
// seed.

#include "tests/LinhaTeste.h"

#include <QFile>
#include <QStringList>
#include <random>

class GeradorLote {
public:
    // The engine is seeded only here. A second call to gravar on the same object continues the
    // sequence and gives different content; build a new object with the same seed to get the same
    // file again.
    explicit GeradorLote(quint32 semente = 20240315, int municipio = 9999)
        : fAleatorio(semente), fMunicipio(municipio) {}

    // One valid line.
    QByteArray linha(qint64 numero) {
        LinhaTeste l(fMunicipio);
        // Days stop at 28 so that the date exists in every month, February included.
        const int ano = faixa(2019, 2025), mes = faixa(1, 12), dia = faixa(1, 28);
        const QString data = QStringLiteral("%1/%2/%3")
                                 .arg(dia, 2, 10, QLatin1Char('0'))
                                 .arg(mes, 2, 10, QLatin1Char('0'))
                                 .arg(ano);
        l.set("pnr_rps", LinhaTeste::zeros(numero, 15));
        l.set("pnr_serierps", LinhaTeste::zeros(faixa(1, 3), 5));
        // Year and month come from the same draws as the date: 05/03/2024 gives 202403.
        l.set("pnr_competencia", QStringLiteral("%1%2").arg(ano).arg(mes, 2, 10, QLatin1Char('0')));
        l.set("pdt_emissaorps", data);
        // The issue date repeats the day of the RPS and only adds a time, so the two never
        // disagree on the day.
        if (chance(60))
            l.set("pdt_emissao", data + QStringLiteral(" %1:%2:%3")
                                            .arg(faixa(0, 23), 2, 10, QLatin1Char('0'))
                                            .arg(faixa(0, 59), 2, 10, QLatin1Char('0'))
                                            .arg(faixa(0, 59), 2, 10, QLatin1Char('0')));
        l.set("ptp_naturezaoperacao", LinhaTeste::zeros(faixa(1, 6), 2));
        const int quantidade = faixa(1, 20);
        const qint64 unitario = faixa(1500, 2500000);
        // Deductions and taxes below derive from this total in integer arithmetic, multiplying
        // before dividing so that only the final fraction is dropped. With 3 units of 1500 the
        // total is 4500: deductions 450, PIS 4500 * 65 / 10000 = 29, COFINS 135.
        const qint64 servicos = unitario * quantidade;
        const int aliquota = faixa(200, 500); // 2,00% to 5,00%
        l.valores(quantidade, unitario, aliquota);
        l.set("pst_issretido", chance(20) ? "1" : "2");
        if (chance(30)) l.set("pvl_deducoes", LinhaTeste::valor(servicos / 10));
        if (chance(30)) l.set("pvl_pis", LinhaTeste::valor(servicos * 65 / 10000));
        if (chance(30)) l.set("pvl_cofins", LinhaTeste::valor(servicos * 3 / 100));
        l.set("pnr_cnae", QByteArray::number(faixa(1000000, 9999999)));
        l.set("pid_atividades", LinhaTeste::zeros(faixa(1, 400), 15));
        l.set("pds_discriminacao", descricao());
        l.set("pid_cadastrosmobiliarios", LinhaTeste::zeros(fCmc, 15));
        l.set("pnm_razaosocialprestador", fPrestador);
        l.set("pnm_fantasiaprestador", fFantasia);
        l.set("pnr_cnpjprestador", fCnpj);
        l.set("pds_enderecoprestador", QStringLiteral("Rua Coronel Pedro Demoro"));
        l.set("pnr_enderecoprestador", "1915");
        l.set("pds_complementoenderecoprestad", QStringLiteral("Sala 304"));
        l.set("pnm_bairroprestador", QStringLiteral("Estreito"));
        l.set("pnr_cepprestador", "08801000");

        // The second draw happens only when the first exceeds 5, which gives kind 2 in 50% of
        // lines, kind 1 in 40% and kind 3 in 10%.
        const int pessoa = faixa(1, 10) <= 5 ? 2 : faixa(1, 10) <= 8 ? 1 : 3;
        // Half of the kind 3 customers have an empty document; the other half fall through to the
        // "-EX" branch.
        if (pessoa == 3 && chance(50)) {
            l.set("pnr_cpfcnpjtomador", "");
        } else if (pessoa == 1) {
            // Up to nine digits followed by two more, the length of a CPF: 123456789 and 7 give
            // 12345678907. The last two are drawn, not computed as check digits. The LL keeps the
            // product in 64 bits, since 999999999 * 100 does not fit an int.
            l.set("pnr_cpfcnpjtomador", LinhaTeste::zeros(faixa(1, 999999999) * 100LL + faixa(0, 99), 14));
        } else if (pessoa == 3) {
            l.set("pnr_cpfcnpjtomador",
                  QByteArray::number(faixa(100000, 999999)) + "-EX"); // a foreign document
        } else {
            // Eight digits, then six places holding 1 to 9999: 12345678 and 42 give
            // 12345678000042, always 14 digits. This product also needs 64 bits.
            l.set("pnr_cpfcnpjtomador",
                  LinhaTeste::zeros(faixa(10000000, 99999999) * 1000000LL + faixa(1, 9999), 14));
        }
        l.set("ptp_pessoa", LinhaTeste::zeros(pessoa, 2));
        // kSufixos includes an empty entry, so some names end in the joining space.
        l.set("pnm_razaosocialtomador", escolha(kTomadores) + QStringLiteral(" ") + escolha(kSufixos));
        l.set("pds_enderecotomador", escolha(kRuas) + QStringLiteral(" ") + escolha(kSobrenomes));
        l.set("pnr_enderecotomador", QByteArray::number(faixa(1, 9999)));
        l.set("pds_complementoenderecotomador",
              chance(40) ? QStringLiteral("Apto %1").arg(faixa(1, 1200)) : QString());
        l.set("pnm_bairrotomador", escolha(kBairros));
        l.set("pid_municipiotomador", LinhaTeste::zeros(faixa(1, 5615), 15));
        l.set("pds_uftomador", escolha(kUfs));
        l.set("pnr_ceptomador", LinhaTeste::zeros(faixa(1000000, 99999999), 8));
        l.set("pds_emailtomador",
              chance(60) ? QStringLiteral("financeiro%1@cliente.com.br").arg(faixa(1, 999)) : QString());
        l.set("pnr_telefonetomador",
              chance(50) ? QByteArray::number(faixa(11, 99)) + QByteArray::number(faixa(900000000, 999999999))
                         : QByteArray());
        if (chance(10)) l.curta();
        return l.bytes();
    }

    // Writes a file of n lines ended by CR LF; false when it cannot be written.
    bool gravar(const QString& caminho, qint64 linhas) {
        QFile f(caminho);
        // Opened without QIODevice::Text, so the CR LF added below reaches the disk unchanged on
        // every platform.
        if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
        QByteArray bloco;
        for (qint64 i = 1; i <= linhas; ++i) {
            bloco += linha(i);
            bloco += "\r\n";
            // Lines gather in memory and go out once the block passes 1 MiB, a little over 300
            // lines, so memory use does not grow with the size of the file.
            if (bloco.size() > (1 << 20)) {
                if (f.write(bloco) != bloco.size()) return false;
                bloco.clear();
            }
        }
        // Writes the remainder, which may be empty: writing 0 bytes returns 0 and still counts as
        // success. The flush makes an error in QFile's own buffered data show up in the result.
        return f.write(bloco) == bloco.size() && f.flush();
    }

private:
    // Both ends are included, and de must not exceed ate. The distribution is rebuilt on each
    // call, so fAleatorio holds the only random state. The standard leaves the distribution's
    // algorithm open, so another standard library may produce other values from the same seed.
    int faixa(int de, int ate) { return std::uniform_int_distribution<int>(de, ate)(fAleatorio); }
    // The draw is 1 to 100, so 0 never succeeds and 100 always does.
    bool chance(int porCento) { return faixa(1, 100) <= porCento; }
    // The list must not be empty: the range would become 0 to -1.
    QString escolha(const QStringList& lista) { return lista[faixa(0, static_cast<int>(lista.size()) - 1)]; }

    QString descricao() {
        // Mostly short descriptions, some long ones, a few near the 2000-character limit.
        const int alvo = chance(70) ? faixa(20, 200) : chance(80) ? faixa(200, 1000) : faixa(1000, 1990);
        QString d;
        while (d.size() < alvo) {
            if (!d.isEmpty()) d += QStringLiteral("; ");
            d += escolha(kServicos);
        }
        // The loop stops at or beyond the target and the cut makes the length exactly alvo, often
        // in the middle of a word.
        return d.left(alvo);
    }

    // The texts mix accents with an em dash, which lies outside Latin-1, so the encoding of the
    // line is exercised too.
    inline static const QStringList kServicos = {
        QStringLiteral("Desenvolvimento de software sob encomenda"),
        QStringLiteral("Manutenção corretiva e evolutiva do sistema de gestão"),
        QStringLiteral("Consultoria em segurança da informação"),
        QStringLiteral("Licenciamento de uso de programa de computador"),
        QStringLiteral("Suporte técnico remoto, 40 horas no mês"),
        QStringLiteral("Treinamento de usuários (turma de 12 participantes)"),
        QStringLiteral("Hospedagem de aplicação e cópias de segurança diárias"),
        QStringLiteral("Análise de requisitos e especificação funcional"),
        QStringLiteral("Integração com o sistema contábil do cliente — lote nº 7"),
        QStringLiteral("Serviços de digitação e conferência de documentos"),
    };
    inline static const QStringList kTomadores = {
        QStringLiteral("Padaria Pão Quente"),     QStringLiteral("Clínica Odontológica Sorriso"),
        QStringLiteral("Açougue São João"),       QStringLiteral("Escritório Contábil Exatidão"),
        QStringLiteral("Construtora Horizonte"),  QStringLiteral("Farmácia Saúde & Vida"),
        QStringLiteral("Transportes Ligeirinho"), QStringLiteral("Maria José da Conceição"),
        QStringLiteral("João Antônio Gonçalves"), QStringLiteral("Supermercado Econômico"),
    };
    inline static const QStringList kSufixos = {QStringLiteral("Ltda"), QStringLiteral("ME"),
                                                QStringLiteral("EIRELI"), QStringLiteral("S/A"), QString()};
    inline static const QStringList kRuas = {QStringLiteral("Rua"), QStringLiteral("Avenida"),
                                             QStringLiteral("Travessa"), QStringLiteral("Servidão"),
                                             QStringLiteral("Rodovia")};
    inline static const QStringList kSobrenomes = {
        QStringLiteral("Felipe Schmidt"),    QStringLiteral("Hercílio Luz"),
        QStringLiteral("Beira-Mar Norte"),   QStringLiteral("Mauro Ramos"),
        QStringLiteral("Santos Dumont"),     QStringLiteral("das Acácias"),
        QStringLiteral("Conselheiro Mafra"), QStringLiteral("João Pessoa"),
    };
    inline static const QStringList kBairros = {
        QStringLiteral("Centro"),    QStringLiteral("Trindade"),       QStringLiteral("Coqueiros"),
        QStringLiteral("Itacorubi"), QStringLiteral("Córrego Grande"), QStringLiteral("Jardim Atlântico")};
    inline static const QStringList kUfs = {QStringLiteral("SC"), QStringLiteral("PR"), QStringLiteral("RS"),
                                            QStringLiteral("SP"), QStringLiteral("MG")};

    std::mt19937 fAleatorio;
    int fMunicipio;
    qint64 fCmc = 123456;
    QString fPrestador = QStringLiteral("Tecnologia Ilha da Magia Ltda");
    QString fFantasia = QStringLiteral("Ilha Sistemas");
    QByteArray fCnpj = "12345678000195";
};
