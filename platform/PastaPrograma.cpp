#include "platform/PastaPrograma.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>

#include "platform/Codificacao.h"
#include "platform/TravaPasta.h"

#include <cstdio>

namespace PastaPrograma {

QString deExecutavel(const QString& pastaExecutavel) {
    QDir versoes(pastaExecutavel);
    if (!versoes.cdUp() || versoes.dirName() != QLatin1String("versoes")) return pastaExecutavel;
    QDir pasta(versoes);
    if (!pasta.cdUp() || !QFileInfo(pasta.filePath(QStringLiteral("atual"))).isSymLink()) return pastaExecutavel;
    return pasta.absolutePath();
}

QString caminho() {
    return deExecutavel(QCoreApplication::applicationDirPath());
}

namespace {

using ArquivoSistema::TCausa;
using ArquivoSistema::TTipo;

// A user as the messages name it: the login name, or the number when the system knows none.
QString nomeUsuario(const ArquivoSistema::TDono& dono) {
    const QString login = dono.login();
    return login.isEmpty() ? QStringLiteral("uid %1").arg(dono.numero()) : login;
}

TFalha recusa(const QString& arquivo, const QString& achado, const QString& acao, const QString& detalhe = {}) {
    return TFalha::erro(QStringLiteral("O Tessera não pode segurar a trava da pasta do programa, %1: %2. Sem ela, "
                                       "uma instalação, remoção ou restauração poderia mexer na pasta enquanto ele "
                                       "roda, e por isso ele não continua. %3")
                            .arg(arquivo, achado, acao),
                        detalhe);
}

QString apagar(const QString& arquivo) {
    return QStringLiteral("Apague-o (rm \"%1\") e tente de novo: o Tessera cria a trava outra vez.").arg(arquivo);
}

// What lies at the lock's place instead of a regular file.
TFalha recusaDoTipo(const TravaPasta::TPasta& pasta, const QString& arquivo, TTipo tipo) {
    if (tipo == TTipo::Link) {
        const QString alvo = pasta.destinoLink(kArquivoTrava);
        const QString para = alvo.isEmpty() ? QString() : QStringLiteral(" (para %1)").arg(alvo);
        return recusa(arquivo, QStringLiteral("ali há um link simbólico%1, e não um arquivo comum").arg(para),
                      apagar(arquivo));
    }
    if (tipo == TTipo::Pasta)
        return recusa(arquivo, QStringLiteral("ali há uma pasta, e não um arquivo comum"),
                      QStringLiteral("Tire essa pasta dali (confira antes o que há nela) e tente de novo: o Tessera "
                                     "cria a trava outra vez."));
    const QString nome = tipo == TTipo::Canal     ? QStringLiteral("um canal (FIFO)")
                         : tipo == TTipo::Soquete ? QStringLiteral("um soquete")
                                                  : QStringLiteral("um dispositivo");
    return recusa(arquivo, QStringLiteral("ali há %1, e não um arquivo comum").arg(nome), apagar(arquivo));
}

// Opens the lock in the folder (making it when there is none) and checks what was opened and who owns it: the
// lock file, open, or the refusal; neither when the folder is a read-only place without a lock.
std::optional<TFalha> abrirTrava(const TravaPasta::TPasta& pasta, const QString& arquivo,
                                 ArquivoSistema::TAberto& trava) {
    if (pasta.erro())
        return recusa(arquivo, QStringLiteral("a pasta do programa não pode ser aberta"),
                      QStringLiteral("Confira as permissões da pasta e tente de novo."), pasta.erro().motivo);
    // Never followed, never waited on: the type is checked on what was opened.
    bool criada = true;
    trava = pasta.criar(kArquivoTrava);
    if (!trava.aberto()) {
        const ArquivoSistema::TErro erroCriar = trava.erro();
        criada = false;
        trava = pasta.abrir(kArquivoTrava);
        if (!trava.aberto()) {
            const ArquivoSistema::TErro erro = trava.erro();
            const ArquivoSistema::TEstado achado = pasta.olhar(kArquivoTrava);
            const bool existe = !achado.erro;
            if (existe && achado.tipo != TTipo::Comum) return recusaDoTipo(pasta, arquivo, achado.tipo);
            if (existe || erro.causa != TCausa::NaoExiste ||
                (erroCriar.causa != TCausa::SemPermissao && erroCriar.causa != TCausa::SoLeitura))
                return recusa(arquivo, QStringLiteral("a trava não pode ser aberta"),
                              QStringLiteral("Quem usa o Tessera precisa poder ler esse arquivo: confira as "
                                             "permissões dele, ou apague-o (rm \"%1\") e tente de novo: o "
                                             "Tessera cria a trava outra vez.")
                                  .arg(arquivo),
                              (existe ? erro : erroCriar).motivo);
            // Otherwise a read-only place without a lock: the program goes on without one (see the header).
            return std::nullopt;
        }
    }
    const ArquivoSistema::TEstado st = trava.estado();
    if (st.erro) return recusa(arquivo, QStringLiteral("a trava não pode ser aberta"), apagar(arquivo), st.erro.motivo);
    if (st.tipo != TTipo::Comum) return recusaDoTipo(pasta, arquivo, st.tipo);
    // The administrator's program in a user's folder makes the lock that user's, so that the user's own programs
    // keep taking it.
    ArquivoSistema::TDono dono = st.dono;
    if (criada && dono != pasta.dono() && pasta.entregarAoDono(trava)) dono = pasta.dono();
    if (dono != pasta.dono() && dono != ArquivoSistema::TDono::atual())
        return recusa(arquivo,
                      QStringLiteral("o arquivo pertence a outro usuário (%1), e não ao dono da pasta (%2)")
                          .arg(nomeUsuario(dono), nomeUsuario(pasta.dono())),
                      apagar(arquivo));
    return std::nullopt;
}

} // namespace

std::optional<TFalha> segurarTrava() {
    if (qEnvironmentVariable(kVariavelSemTrava) == QLatin1String("1")) return std::nullopt;
    const QString caminhoPasta = caminho();
    const QString arquivo = QDir(caminhoPasta).filePath(QLatin1String(kArquivoTrava));
    ArquivoSistema::TAberto trava;
    {
        // The folder is opened once and the lock reached from it, so that the owner compared is the owner of the
        // folder where the lock really lies.
        const TravaPasta::TPasta pasta(caminhoPasta);
        if (std::optional<TFalha> falha = abrirTrava(pasta, arquivo, trava)) return falha;
    }
    if (!trava.aberto()) return std::nullopt;
    if (const ArquivoSistema::TErro erro = TravaPasta::segurarCompartilhada(trava))
        return recusa(arquivo, QStringLiteral("a trava não pôde ser segura"),
                      QStringLiteral("Confira se o sistema de arquivos da pasta aceita travas e tente de novo."),
                      erro.motivo);
    TravaPasta::manterAteOFim(std::move(trava));
    return std::nullopt;
}

int segurarTravaNaLinhaDeComando(const char* programa) {
    const std::optional<TFalha> falha = segurarTrava();
    if (!falha) return 0;
    QString texto = QStringLiteral("%1: %2\n").arg(QLatin1String(programa), falha->texto);
    if (!falha->detalhe.isEmpty()) texto += QStringLiteral("Motivo: %1\n").arg(falha->detalhe);
    const QByteArray b = Codificacao::comEscapes(texto).toUtf8();
    std::fwrite(b.constData(), 1, static_cast<size_t>(b.size()), stderr);
    std::fflush(stderr);
    return kSaidaSemTrava;
}

} // namespace PastaPrograma
