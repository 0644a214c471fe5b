#include "server/TesseraClass.h"

#include "platform/Avisos.h"
#include "platform/Configuracao.h"

namespace {

// The table's text lives as long as the program: the string can point at it instead of copying it.
QString texto(std::u16string_view v) {
    if (v.empty()) return {};
    return QString::fromRawData(reinterpret_cast<const QChar*>(v.data()), static_cast<qsizetype>(v.size()));
}

QString municipioInformado(qint32 pCdMunicipio) {
    return QStringLiteral(" Município informado: ") + QString::number(pCdMunicipio);
}

void avisarLinkNaoEncontrado(qint32 pCdMunicipio) {
    Avisos::caixaInformacao(
        QStringLiteral("Link de conexão para o município da prestação de serviço não encontrado!") +
        municipioInformado(pCdMunicipio));
}

} // namespace

TTessera::TTessera(qint32 pCdMunicipio)
    : fMunicipio_NoIP(&Municipios::tabela()), fCdMunicipio(pCdMunicipio) {}

const TMunicipios* TTessera::slot() const {
    if (fCdMunicipio < 0 || fCdMunicipio >= Municipios::kSlots) return nullptr;
    return &(*fMunicipio_NoIP)[static_cast<std::size_t>(fCdMunicipio)];
}

QString TTessera::GetStrNoIP() const {
    const TMunicipios* m = slot();
    if (!m) {
        avisarLinkNaoEncontrado(fCdMunicipio);
        return {};
    }
    const QString chave = GetChaveConfiguracaoHost();
    if (chave.isEmpty()) return {};
    const QString configurado = Configuracao::valor(chave).trimmed();
    if (configurado.isEmpty()) return {};
    if (fCdMunicipio == Municipios::kHomologacao) return configurado;
    return texto(m->noip) + QLatin1Char('.') + configurado;
}

QString TTessera::GetStrNomeMunicipio() const {
    const TMunicipios* m = slot();
    if (!m) {
        avisarLinkNaoEncontrado(fCdMunicipio);
        return {};
    }
    return texto(m->nome);
}

QString TTessera::GetStrDB() const {
    const TMunicipios* m = slot();
    if (!m) {
        Avisos::caixaInformacao(
            QStringLiteral("Nome do banco de dados do município da prestação de serviço não encontrado!") +
            municipioInformado(fCdMunicipio));
        return {};
    }
    return texto(m->db);
}

QString TTessera::GetChaveConfiguracaoHost() const {
    const TMunicipios* m = slot();
    if (!m || m->nome.empty()) return {};
    if (fCdMunicipio == Municipios::kHomologacao) return Configuracao::Chave::HomologationHost;
    return Configuracao::Chave::MunicipalHostDomain;
}
