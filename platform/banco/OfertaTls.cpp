#include "platform/banco/OfertaTls.h"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <strings.h>

namespace BancoDados {

namespace {

using OfertaTls::TSecao;

// The curves offered, the first list the library takes. From OpenSSL 3.5: its own default list, with a key for
// P-256 sent too. Before it, one key is sent, for the first curve: P-256, then the library's default order.
constexpr const char* kOfertas[] = {
    "?*X25519MLKEM768 / ?*X25519:?*secp256r1 / ?X448:?secp384r1:?secp521r1 / ?ffdhe2048:?ffdhe3072",
    "P-256:X25519:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192",
};

struct TConfLiberar {
    void operator()(CONF* c) const { NCONF_free(c); }
};
using TConf = std::unique_ptr<CONF, TConfLiberar>;

using TBio = std::unique_ptr<BIO, int (*)(BIO*)>;

// The TLS sections of a configuration read: the "ssl_conf" of the section "openssl_conf" names.
std::vector<TSecao> secoesDe(const CONF* pConf) {
    std::vector<TSecao> secoes;
    // NCONF_get_string leaves an error behind for a name that is not there: it is cleared when all is done.
    const char* inicio = NCONF_get_string(pConf, nullptr, "openssl_conf");
    const char* ssl = inicio ? NCONF_get_string(pConf, inicio, "ssl_conf") : nullptr;
    const STACK_OF(CONF_VALUE)* nomes = ssl ? NCONF_get_section(pConf, ssl) : nullptr;
    for (int i = 0; nomes && i < sk_CONF_VALUE_num(nomes); ++i) {
        const CONF_VALUE* nome = sk_CONF_VALUE_value(nomes, i);
        TSecao secao{nome->name, {}};
        const STACK_OF(CONF_VALUE)* comandos = NCONF_get_section(pConf, nome->value);
        for (int j = 0; comandos && j < sk_CONF_VALUE_num(comandos); ++j) {
            const CONF_VALUE* c = sk_CONF_VALUE_value(comandos, j);
            secao.comandos.emplace_back(c->name, c->value);
        }
        secoes.push_back(std::move(secao));
    }
    return secoes;
}

// A name or value as the configuration syntax reads it back unchanged.
std::string literal(const std::string& s) {
    std::string r;
    for (const char c : s) {
        if (c == '\\' || c == '$' || c == '#' || c == '"' || c == '\'') r += '\\';
        r += c;
    }
    return r;
}

// The first list of curves the library takes; nullptr when it takes none.
const char* ofertaAceita() {
    std::unique_ptr<SSL_CTX, void (*)(SSL_CTX*)> teste(SSL_CTX_new(TLS_client_method()), SSL_CTX_free);
    for (const char* oferta : kOfertas)
        if (teste && SSL_CTX_set1_groups_list(teste.get(), oferta) == 1) return oferta;
    return nullptr;
}

void ofertar() {
    // The system's configuration first, as the library would read it at its first use: read afterwards, it would
    // replace what is set here.
    if (OPENSSL_init_ssl(OPENSSL_INIT_LOAD_CONFIG, nullptr) != 1) return;
    // The file the library read (OPENSSL_CONF, or the system's); none: no settings to keep.
    std::vector<TSecao> sistema;
    {
        const std::unique_ptr<char, void (*)(char*)> arquivo(CONF_get1_default_config_file(),
                                                             [](char* p) { OPENSSL_free(p); });
        TConf conf(NCONF_new(nullptr));
        long linha = 0;
        if (arquivo && conf && NCONF_load(conf.get(), arquivo.get(), &linha) > 0) sistema = secoesDe(conf.get());
    }
    const char* oferta = ofertaAceita();
    if (!oferta) return;
    const std::optional<std::string> texto = OfertaTls::configuracao(std::move(sistema), oferta);
    if (!texto) return;
    TBio entrada(BIO_new_mem_buf(texto->data(), static_cast<int>(texto->size())), BIO_free);
    TConf conf(NCONF_new(nullptr));
    long linha = 0;
    if (entrada && conf && NCONF_load_bio(conf.get(), entrada.get(), &linha) > 0)
        CONF_modules_load(conf.get(), nullptr, 0);
}

} // namespace

namespace OfertaTls {

std::optional<std::vector<TSecao>> secoes(const std::string& pTexto) {
    TBio entrada(BIO_new_mem_buf(pTexto.data(), static_cast<int>(pTexto.size())), BIO_free);
    TConf conf(NCONF_new(nullptr));
    long linha = 0;
    std::optional<std::vector<TSecao>> lidas;
    if (entrada && conf && NCONF_load_bio(conf.get(), entrada.get(), &linha) > 0) lidas = secoesDe(conf.get());
    ERR_clear_error();
    return lidas;
}

std::optional<std::string> configuracao(std::vector<TSecao> pSistema, const std::string& pOferta) {
    bool temPadrao = false;
    for (TSecao& s : pSistema) {
        if (s.nome != "system_default") continue;
        for (const auto& comando : s.comandos)
            if (strcasecmp(comando.first.c_str(), "Groups") == 0 || strcasecmp(comando.first.c_str(), "Curves") == 0)
                return std::nullopt;
        s.comandos.emplace_back("Groups", pOferta);
        temPadrao = true;
    }
    if (!temPadrao) pSistema.push_back({"system_default", {{"Groups", pOferta}}});

    std::string texto = "openssl_conf = tessera_tls\n[tessera_tls]\nssl_conf = tessera_ssl\n[tessera_ssl]\n";
    for (size_t i = 0; i < pSistema.size(); ++i)
        texto += literal(pSistema[i].nome) + " = tessera_ssl_" + std::to_string(i) + "\n";
    for (size_t i = 0; i < pSistema.size(); ++i) {
        texto += "[tessera_ssl_" + std::to_string(i) + "]\n";
        for (const auto& [nome, valor] : pSistema[i].comandos)
            texto += literal(nome) + " = " + literal(valor) + "\n";
    }
    return texto;
}

} // namespace OfertaTls

void ofertarCurvasDosServidores() {
    static std::once_flag umaVez;
    std::call_once(umaVez, [] {
        ofertar();
        // What failed on the way is no error of the connection about to be made.
        ERR_clear_error();
    });
}

} // namespace BancoDados
