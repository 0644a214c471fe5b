#include "platform/assinatura/AssinaturaInstalador.h"

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/err.h>
#include <openssl/objects.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cstring>
#include <limits>
#include <memory>

namespace AssinaturaInstalador {

namespace {

template <auto Liberar> struct Liberador {
    template <typename T> void operator()(T* p) const { Liberar(p); }
};
void liberarCadeiaBio(BIO* bio) {
    BIO_free_all(bio);
}
using Bio = std::unique_ptr<BIO, Liberador<liberarCadeiaBio>>;
using Cms = std::unique_ptr<CMS_ContentInfo, Liberador<CMS_ContentInfo_free>>;
using Loja = std::unique_ptr<X509_STORE, Liberador<X509_STORE_free>>;
using ContextoLoja = std::unique_ptr<X509_STORE_CTX, Liberador<X509_STORE_CTX_free>>;

void liberarPilhaX509(STACK_OF(X509) * pilha) {
    sk_X509_pop_free(pilha, X509_free);
}
using Certificados = std::unique_ptr<STACK_OF(X509), Liberador<liberarPilhaX509>>;
// The signers' list borrows its certificates: only the list itself is freed.
void liberarSoPilha(STACK_OF(X509) * pilha) {
    sk_X509_free(pilha);
}
using Signatarios = std::unique_ptr<STACK_OF(X509), Liberador<liberarSoPilha>>;

// Leaves OpenSSL's error queue empty on every way out, so that no stale error reaches the TLS layer.
struct LimparErros {
    ~LimparErros() { ERR_clear_error(); }
};

TResultado recusar(const QString& motivo) {
    TResultado r;
    r.motivo = motivo;
    return r;
}

QString ultimoErroOpenSsl() {
    const unsigned long e = ERR_peek_last_error();
    if (e == 0) return {};
    char texto[256];
    ERR_error_string_n(e, texto, sizeof texto);
    return QString::fromLatin1(texto);
}

// True when one of the subject's common names or organisations is exactly the publisher.
bool nomeiaEditor(X509* certificado, const QString& editor) {
    const X509_NAME* sujeito = X509_get_subject_name(certificado);
    for (const int nid : {NID_commonName, NID_organizationName}) {
        int pos = -1;
        while ((pos = X509_NAME_get_index_by_NID(sujeito, nid, pos)) >= 0) {
            const X509_NAME_ENTRY* entrada = X509_NAME_get_entry(sujeito, pos);
            unsigned char* utf8 = nullptr;
            const int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(entrada));
            if (n < 0) continue;
            const QString valor = QString::fromUtf8(reinterpret_cast<const char*>(utf8), n);
            OPENSSL_free(utf8);
            if (valor == editor) return true;
        }
    }
    return false;
}

} // namespace

TResultado Verificar(QByteArray arquivo, const QString& editor, const QString& arquivoCaExtra) {
    LimparErros limpar;
    ERR_clear_error();

    if (editor.isEmpty()) return recusar(QStringLiteral("nenhum editor esperado"));

    // Trailer.
    if (arquivo.size() < kTamanhoRodape)
        return recusar(QStringLiteral("arquivo curto demais para ter rodapé"));
    const char* fim = arquivo.constData() + arquivo.size();
    if (std::memcmp(fim - kTamanhoMagica, kMagica, kTamanhoMagica) != 0)
        return recusar(QStringLiteral("rodapé de assinatura ausente"));
    quint64 tamanhoAssinatura = 0;
    for (int i = 7; i >= 0; --i)
        tamanhoAssinatura = (tamanhoAssinatura << 8) | static_cast<unsigned char>(fim[-kTamanhoRodape + i]);
    const quint64 semRodape = static_cast<quint64>(arquivo.size() - kTamanhoRodape);
    if (tamanhoAssinatura == 0 || tamanhoAssinatura >= semRodape)
        return recusar(QStringLiteral("tamanho de assinatura inválido no rodapé"));
    const qsizetype tamanhoConteudo = static_cast<qsizetype>(semRodape - tamanhoAssinatura);
    // OpenSSL takes lengths as int: a longer part would be checked over fewer bytes than it holds.
    if (tamanhoAssinatura > static_cast<quint64>(std::numeric_limits<int>::max()) ||
        tamanhoConteudo > std::numeric_limits<int>::max())
        return recusar(QStringLiteral("instalador grande demais"));

    // Signature: one DER SignedData, detached, filling its part exactly.
    const auto* inicioAssinatura =
        reinterpret_cast<const unsigned char*>(arquivo.constData() + tamanhoConteudo);
    const unsigned char* p = inicioAssinatura;
    Cms cms(d2i_CMS_ContentInfo(nullptr, &p, static_cast<long>(tamanhoAssinatura)));
    if (!cms) return recusar(QStringLiteral("assinatura ilegível: ") + ultimoErroOpenSsl());
    if (static_cast<quint64>(p - inicioAssinatura) != tamanhoAssinatura)
        return recusar(QStringLiteral("sobra de dados após a assinatura"));
    if (OBJ_obj2nid(CMS_get0_type(cms.get())) != NID_pkcs7_signed)
        return recusar(QStringLiteral("a assinatura não é do tipo SignedData"));
    if (CMS_is_detached(cms.get()) != 1) return recusar(QStringLiteral("a assinatura não é destacada"));

    // Trusted roots: the system's, plus the extra file when one is named.
    Loja loja(X509_STORE_new());
    if (!loja || X509_STORE_set_default_paths(loja.get()) != 1)
        return recusar(QStringLiteral("raízes do sistema indisponíveis"));
    if (!arquivoCaExtra.isEmpty() &&
        X509_STORE_load_file(loja.get(), arquivoCaExtra.toLocal8Bit().constData()) != 1)
        return recusar(QStringLiteral("arquivo de autoridades ilegível: ") + arquivoCaExtra);

    // The signature over exactly the payload bytes. The signer's chain is checked below, for code signing
    // rather than for e-mail.
    // The payload is read through a null filter: given a memory BIO directly, CMS_verify reads it through a
    // copy of its own, which OpenSSL 3.0 loses when the signature names a digest it does not know.
    Bio dados(BIO_new(BIO_f_null()));
    BIO* memoria = BIO_new_mem_buf(arquivo.constData(), static_cast<int>(tamanhoConteudo));
    if (!dados || !memoria) {
        BIO_free(memoria);
        return recusar(QStringLiteral("memória insuficiente"));
    }
    BIO_push(dados.get(), memoria);
    if (CMS_verify(cms.get(), nullptr, loja.get(), dados.get(), nullptr,
                   CMS_BINARY | CMS_NO_SIGNER_CERT_VERIFY) != 1)
        return recusar(QStringLiteral("a assinatura não confere com o conteúdo: ") + ultimoErroOpenSsl());

    Signatarios signatarios(CMS_get0_signers(cms.get()));
    if (!signatarios || sk_X509_num(signatarios.get()) != 1)
        return recusar(QStringLiteral("a assinatura deve ter exatamente um signatário"));
    X509* signatario = sk_X509_value(signatarios.get(), 0);

    Certificados intermediarios(CMS_get1_certs(cms.get()));
    ContextoLoja contexto(X509_STORE_CTX_new());
    if (!contexto || X509_STORE_CTX_init(contexto.get(), loja.get(), signatario, intermediarios.get()) != 1)
        return recusar(QStringLiteral("memória insuficiente"));
    if (X509_verify_cert(contexto.get()) != 1)
        return recusar(
            QStringLiteral("certificado do signatário não confiável: ") +
            QString::fromLatin1(X509_verify_cert_error_string(X509_STORE_CTX_get_error(contexto.get()))));

    const uint32_t extensoes = X509_get_extension_flags(signatario);
    if (!(extensoes & EXFLAG_XKUSAGE) || !(X509_get_extended_key_usage(signatario) & XKU_CODE_SIGN))
        return recusar(QStringLiteral("o certificado do signatário não permite assinatura de código"));
    if ((extensoes & EXFLAG_KUSAGE) && !(X509_get_key_usage(signatario) & KU_DIGITAL_SIGNATURE))
        return recusar(QStringLiteral("o certificado do signatário não permite assinaturas digitais"));

    if (!nomeiaEditor(signatario, editor))
        return recusar(QStringLiteral("o certificado do signatário não nomeia o editor esperado"));

    TResultado r;
    r.valido = true;
    r.conteudo = std::move(arquivo);
    r.conteudo.truncate(tamanhoConteudo);
    return r;
}

} // namespace AssinaturaInstalador
