// tessera-gerar-exemplos: writes the sample batch files of the homologation environment and of exemplos/.
//
//   tessera-gerar-exemplos demonstracao ARQUIVO [--rps N] [--data DD/MM/AAAA]
//       a dozen varied notes of municipality 9999 for the demonstration company (CMC 123456): nine that the
//       homologation server accepts and three that it refuses by its own rules (an RPS already converted,
//       an impossible competence, a cancellation of an NFS-e that does not exist). RPS numbers start at N
//       + 1.
//   tessera-gerar-exemplos erros ARQUIVO
//       a batch with the typical mistakes of a billing-software export, one per line after a correct first
//       line.
//
// Files are Windows-1252 with CR LF line ends.

#include "tests/LinhaTeste.h"

#include <QCoreApplication>
#include <QDate>
#include <QFile>
#include <QStringList>
#include <cstdio>

namespace {

const char* const kAjuda = "Uso: tessera-gerar-exemplos demonstracao ARQUIVO [--rps N] [--data DD/MM/AAAA]\n"
                           "     tessera-gerar-exemplos erros ARQUIVO\n";

// A note of the demonstration company with the given RPS number, series and date.
LinhaTeste nota(qint64 rps, int serie, const QDate& data) {
    LinhaTeste l(9999);
    const QString dia = data.toString(QStringLiteral("dd/MM/yyyy"));
    l.set("pnr_rps", LinhaTeste::zeros(rps, 15));
    l.set("pnr_serierps", LinhaTeste::zeros(serie, 5));
    l.set("pdt_emissaorps", dia);
    l.set("pnr_competencia", data.toString(QStringLiteral("yyyyMM")));
    l.set("pid_cadastrosmobiliarios", LinhaTeste::zeros(123456, 15));
    l.set("pnm_razaosocialprestador", QStringLiteral("EMPRESA DEMONSTRAÇÃO SERVIÇOS LTDA"));
    l.set("pnm_fantasiaprestador", QStringLiteral("DEMONSTRAÇÃO SERVIÇOS"));
    l.set("pnr_cnpjprestador", "11222333000181");
    l.set("pds_enderecoprestador", QStringLiteral("Rua Coronel Pedro Demoro"));
    l.set("pnr_enderecoprestador", "1915");
    l.set("pds_complementoenderecoprestad", QStringLiteral("Sala 304"));
    l.set("pnm_bairroprestador", QStringLiteral("Estreito"));
    l.set("pds_ufprestador", "SC");
    l.set("pnr_cepprestador", "88070800");
    l.set("pds_emailprestador", "notas@demonstracao.com.br");
    l.set("pnr_telefoneprestador", "48932221100");
    return l;
}

void tomador(LinhaTeste& l, const char* pessoa, const QByteArray& documento, const QString& nome,
             const QString& endereco, const char* numero, const QString& bairro, int municipio,
             const char* uf, const char* cep, const char* email) {
    l.set("ptp_pessoa", pessoa);
    l.set("pnr_cpfcnpjtomador", documento);
    l.set("pnm_razaosocialtomador", nome);
    l.set("pds_enderecotomador", endereco);
    l.set("pnr_enderecotomador", numero);
    l.set("pnm_bairrotomador", bairro);
    l.set("pid_municipiotomador", LinhaTeste::zeros(municipio, 15));
    l.set("pds_uftomador", uf);
    l.set("pnr_ceptomador", cep);
    l.set("pds_emailtomador", email);
}

QList<QByteArray> demonstracao(qint64 rps, const QDate& data) {
    QList<QByteArray> linhas;

    // 1. A company customer, the most common note.
    LinhaTeste n1 = nota(rps + 1, 1, data);
    n1.valores(1, 350000, 200);
    n1.set("pds_discriminacao",
           QStringLiteral("Desenvolvimento de software sob encomenda: módulo de estoque, "
                          "etapa 2 de 4, conforme contrato nº 118/2024."));
    tomador(n1, "02", "98765432000110", QStringLiteral("PADARIA PÃO QUENTE LTDA"),
            QStringLiteral("Avenida Brasil"), "200", QStringLiteral("Trindade"), 4253, "RS", "97573000",
            "financeiro@paoquente.com.br");
    linhas << n1;

    // 2. A private person (CPF in 14 positions, with leading zeros).
    LinhaTeste n2 = nota(rps + 2, 1, data);
    n2.valores(1, 48000, 500);
    n2.set("pds_discriminacao", QStringLiteral("Aula particular de informática, 4 horas (março)."));
    tomador(n2, "01", "00012345678909", QStringLiteral("MARIA JOSÉ DA CONCEIÇÃO"),
            QStringLiteral("Rua das Acácias"), "45", QStringLiteral("Coqueiros"), 9999, "SC", "88080300", "");
    linhas << n2;

    // 3. A customer abroad: a document that is not a CPF or CNPJ.
    LinhaTeste n3 = nota(rps + 3, 1, data);
    n3.valores(2, 125050, 300);
    n3.set("pds_discriminacao", QStringLiteral("Consultoria em segurança da informação prestada a cliente no "
                                               "exterior (2 relatórios)."));
    tomador(n3, "03", "AR-30-71234567", QStringLiteral("SOFTWARE DEL PLATA S.R.L."),
            QStringLiteral("Calle Florida"), "1050", QStringLiteral("San Nicolás"), 9999, "EX", "00000000",
            "compras@delplata.com.ar");
    linhas << n3;

    // 4. A short line (3427 characters, without the last amount).
    LinhaTeste n4 = nota(rps + 4, 1, data);
    n4.valores(1, 90000, 200);
    n4.set("pds_discriminacao", QStringLiteral("Suporte técnico remoto, 40 horas no mês."));
    tomador(n4, "02", "11444777000161", QStringLiteral("CONSTRUTORA HORIZONTE S/A"),
            QStringLiteral("Rodovia Admar Gonzaga"), "3000", QStringLiteral("Itacorubi"), 9999, "SC",
            "88034000", "contas@horizonte.com.br");
    n4.curta();
    linhas << n4;

    // 5. ISS withheld by the customer, with deductions and federal taxes.
    LinhaTeste n5 = nota(rps + 5, 1, data);
    n5.valores(1, 1200000, 250);
    n5.set("pst_issretido", "1");
    n5.set("pvl_deducoes", LinhaTeste::valor(120000));
    n5.set("pvl_pis", LinhaTeste::valor(7800));
    n5.set("pvl_cofins", LinhaTeste::valor(36000));
    n5.set("pvl_ir", LinhaTeste::valor(18000));
    n5.set("pvl_csll", LinhaTeste::valor(12000));
    n5.set("pds_discriminacao", QStringLiteral("Hospedagem de aplicação e cópias de segurança diárias — "
                                               "contrato anual, parcela 3/12. ISS retido pelo tomador."));
    tomador(n5, "02", "33000167000101", QStringLiteral("SUPERMERCADO ECONÔMICO LTDA"),
            QStringLiteral("Avenida Mauro Ramos"), "1277", QStringLiteral("Centro"), 9999, "SC", "88020301",
            "fiscal@economico.com.br");
    linhas << n5;

    // 6. A long description, as billing software writes for itemised services.
    LinhaTeste n6 = nota(rps + 6, 1, data);
    n6.valores(1, 780000, 200);
    QString itens;
    const QStringList servicos = {
        QStringLiteral("Análise de requisitos e modelagem de processos"),
        QStringLiteral("Integração com o sistema contábil do cliente"),
        QStringLiteral("Treinamento de usuários (turma de 12 participantes)"),
        QStringLiteral("Manutenção corretiva e evolutiva do sistema de gestão"),
    };
    for (int i = 0; itens.size() < 1400; ++i)
        itens += QStringLiteral("Item %1: %2. ").arg(i + 1).arg(servicos[i % servicos.size()]);
    n6.set("pds_discriminacao", itens.trimmed());
    tomador(n6, "02", "55666777000188", QStringLiteral("CLÍNICA ODONTOLÓGICA SORRISO LTDA"),
            QStringLiteral("Rua Conselheiro Mafra"), "88", QStringLiteral("Centro"), 9999, "SC", "88010100",
            "adm@sorriso.com.br");
    linhas << n6;

    // 7. Another series of RPS.
    LinhaTeste n7 = nota(rps + 7, 2, data);
    n7.valores(3, 15000, 200);
    n7.set("pds_discriminacao",
           QStringLiteral("Serviços de digitação e conferência de documentos (3 lotes)."));
    tomador(n7, "02", "77888999000155", QStringLiteral("ESCRITÓRIO CONTÁBIL EXATIDÃO"),
            QStringLiteral("Travessa Hercílio Luz"), "12", QStringLiteral("Centro"), 9999, "SC", "88020000",
            "exatidao@contabil.com.br");
    linhas << n7;

    // 8. Refused by the server: the RPS of note 1 again.
    LinhaTeste n8 = nota(rps + 1, 1, data);
    n8.valores(1, 350000, 200);
    n8.set("pds_discriminacao", QStringLiteral("Desenvolvimento de software sob encomenda: módulo de estoque "
                                               "(reenvio do mesmo RPS)."));
    tomador(n8, "02", "98765432000110", QStringLiteral("PADARIA PÃO QUENTE LTDA"),
            QStringLiteral("Avenida Brasil"), "200", QStringLiteral("Trindade"), 4253, "RS", "97573000",
            "financeiro@paoquente.com.br");
    linhas << n8;

    // 9. Refused by the server: a competence before 1900 (the file's rules accept any year but 0000).
    LinhaTeste n9 = nota(rps + 9, 1, data);
    n9.valores(1, 60000, 200);
    n9.set("pnr_competencia", "189912");
    n9.set("pds_discriminacao", QStringLiteral("Licenciamento de uso de programa de computador."));
    tomador(n9, "02", "12345678000195", QStringLiteral("TRANSPORTES LIGEIRINHO LTDA"),
            QStringLiteral("Servidão Santos Dumont"), "7", QStringLiteral("Córrego Grande"), 9999, "SC",
            "88037000", "");
    linhas << n9;

    // 10. Refused by the server: cancels an NFS-e that the company never issued.
    LinhaTeste n10 = nota(rps + 10, 1, data);
    n10.valores(1, 350000, 200);
    n10.set("pst_sincronizacao", "4");
    n10.set("pnr_nfse", LinhaTeste::zeros(900000, 15));
    n10.set("pdt_emissao", data.toString(QStringLiteral("dd/MM/yyyy")) + QStringLiteral(" 10:30:00"));
    n10.set("pds_discriminacao", QStringLiteral("Cancelamento da NFS-e nº 900000."));
    tomador(n10, "02", "98765432000110", QStringLiteral("PADARIA PÃO QUENTE LTDA"),
            QStringLiteral("Avenida Brasil"), "200", QStringLiteral("Trindade"), 4253, "RS", "97573000", "");
    linhas << n10;

    // 11. A customer without a document, from another state.
    LinhaTeste n11 = nota(rps + 11, 1, data);
    n11.valores(1, 25000, 200);
    n11.set("pds_discriminacao", QStringLiteral("Instalação de programa em computador pessoal."));
    tomador(n11, "03", "", QStringLiteral("JOÃO ANTÔNIO GONÇALVES"), QStringLiteral("Rua João Pessoa"), "S/N",
            QStringLiteral("Jardim Atlântico"), 798, "DF", "70000000", "");
    n11.set("pnr_telefonetomador", "61988887777");
    linhas << n11;

    // 12. Several units at a unit price.
    LinhaTeste n12 = nota(rps + 12, 1, data);
    n12.valores(12, 9990, 200);
    n12.set("pds_discriminacao", QStringLiteral("Manutenção preventiva de 12 estações de trabalho."));
    tomador(n12, "02", "44555666000177", QStringLiteral("FARMÁCIA SAÚDE & VIDA LTDA"),
            QStringLiteral("Rua Felipe Schmidt"), "515", QStringLiteral("Centro"), 9999, "SC", "88010001",
            "compras@saudevida.com.br");
    linhas << n12;
    return linhas;
}

QList<QByteArray> erros() {
    const QDate data(2024, 3, 15);
    QList<QByteArray> linhas;
    auto base = [&](int i) {
        LinhaTeste l = nota(100 + i, 1, data);
        l.valores(1, 150000, 200);
        l.set("pds_discriminacao", QStringLiteral("Serviços de desenvolvimento de sistemas."));
        tomador(l, "02", "98765432000110", QStringLiteral("CLIENTE EXEMPLO SA"),
                QStringLiteral("Avenida Brasil"), "200", QStringLiteral("Trindade"), 9999, "SC", "88040000",
                "");
        return l;
    };
    // 1. Correct.
    linhas << base(1);
    // 2. An amount with a decimal point.
    linhas << base(2).set("pvl_servicos", "0000000001500.00");
    // 3. A date written year first.
    linhas << base(3).set("pdt_emissaorps", "2024-03-15");
    // 4. A number aligned to the left with blanks instead of leading zeros.
    linhas << base(4).set("pnr_rps", "104");
    // 5. A competence with month 13.
    linhas << base(5).set("pnr_competencia", "202413");
    // 6. A mandatory text left blank: the customer's name.
    linhas << base(6).set("pnm_razaosocialtomador", "");
    // 7. A CPF of 11 digits without the leading zeros.
    linhas << base(7).set("ptp_pessoa", "01").set("pnr_cpfcnpjtomador", "12345678909");
    // 8. An unknown kind of person.
    linhas << base(8).set("ptp_pessoa", "04");
    // 9. A day that does not exist.
    linhas << base(9).set("pdt_emissao", "30/02/2024 14:30:00");
    // 10. A line written in UTF-8: every accented letter takes two bytes and the line grows.
    {
        const QByteArray l = base(10).bytes();
        const QString texto = QStringLiteral("Manutenção e suporte técnico do sistema de gestão.");
        linhas << l.left(197) + texto.leftJustified(2000, QLatin1Char(' ')).toUtf8() + l.mid(2197);
    }
    // 11. A note of another municipality in the same file.
    linhas << base(11).set("pnm_cidadeprestador", LinhaTeste::zeros(4253, 15));
    // 12. The NFS-e status must be 1.
    linhas << base(12).set("pst_nfse", "2");
    return linhas;
}

bool gravar(const QString& caminho, const QList<QByteArray>& linhas) {
    QFile f(caminho);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    const QByteArray b = LinhaTeste::arquivo(linhas);
    return f.write(b) == b.size() && f.flush();
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QStringList args = app.arguments().mid(1);
    if (args.size() < 2 || (args[0] != QLatin1String("demonstracao") && args[0] != QLatin1String("erros"))) {
        std::fputs(kAjuda, stderr);
        return 2;
    }
    const QString tipo = args.takeFirst();
    const QString arquivo = args.takeFirst();
    qint64 rps = 0;
    QDate data(2024, 3, 15);
    bool ok = true;
    while (ok && args.size() >= 2 && tipo == QLatin1String("demonstracao")) {
        const QString opcao = args.takeFirst(), valor = args.takeFirst();
        if (opcao == QLatin1String("--rps"))
            rps = valor.toLongLong(&ok);
        else if (opcao == QLatin1String("--data"))
            ok = (data = QDate::fromString(valor, QStringLiteral("dd/MM/yyyy"))).isValid();
        else
            ok = false;
    }
    // RPS numbers go to a 32-bit column on the server.
    if (!ok || !args.isEmpty() || rps < 0 || rps > 2147483647LL - 20) {
        std::fputs(kAjuda, stderr);
        return 2;
    }
    if (!gravar(arquivo, tipo == QLatin1String("erros") ? erros() : demonstracao(rps, data))) {
        std::fprintf(stderr, "Não foi possível gravar %s\n", qPrintable(arquivo));
        return 2;
    }
    return 0;
}
