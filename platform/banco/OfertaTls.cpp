#include "platform/banco/OfertaTls.h"

#include <openssl/bio.h>
#include <openssl/conf.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/ssl.h>

#include <memory>
#include <mutex>
#include <string>
#include <strings.h>
#include <utility>
#include <vector>

namespace BancoDados {

namespace {

// The curves offered, the first list the library takes. From OpenSSL 3.5: its own default list, with a key for
// P-256 sent too. Before it, one key is sent, for the first curve: P-256, then the library's default order.
constexpr const char* kOfertas[] = {
    "?*X25519MLKEM768 / ?*X25519:?*secp256r1 / ?X448:?secp384r1:?secp521r1 / ?ffdhe2048:?ffdhe3072",
    "P-256:X25519:X448:P-521:P-384:ffdhe2048:ffdhe3072:ffdhe4096:ffdhe6144:ffdhe8192",
};

// A section of the TLS settings: its name in the "ssl_conf" section and its commands.
struct TSecao {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> comandos;
};

struct TConfLiberar {
    void operator()(CONF* c) const { NCONF_free(c); }
};
using TConf = std::unique_ptr<CONF, TConfLiberar>;

// The TLS settings of the system's configuration file (the one the library read), by section; false when
// the system chooses the curves itself.
bool secoesDoSistema(std::vector<TSecao>& secoes) {
    std::unique_ptr<char, void (*)(char*)> arquivo(CONF_get1_default_config_file(),
                                                   [](char* p) { OPENSSL_free(p); });
    TConf conf(NCONF_new(nullptr));
    long linha = 0;
    if (!arquivo || !conf || NCONF_load(conf.get(), arquivo.get(), &linha) <= 0) return true; // none
    const char* inicio = NCONF_get_string(conf.get(), nullptr, "openssl_conf");
    const char* ssl = inicio ? NCONF_get_string(conf.get(), inicio, "ssl_conf") : nullptr;
    const STACK_OF(CONF_VALUE)* nomes = ssl ? NCONF_get_section(conf.get(), ssl) : nullptr;
    for (int i = 0; nomes && i < sk_CONF_VALUE_num(nomes); ++i) {
        const CONF_VALUE* nome = sk_CONF_VALUE_value(nomes, i);
        TSecao secao{nome->name, {}};
        const STACK_OF(CONF_VALUE)* comandos = NCONF_get_section(conf.get(), nome->value);
        for (int j = 0; comandos && j < sk_CONF_VALUE_num(comandos); ++j) {
            const CONF_VALUE* c = sk_CONF_VALUE_value(comandos, j);
            if (secao.nome == "system_default" &&
                (strcasecmp(c->name, "Groups") == 0 || strcasecmp(c->name, "Curves") == 0))
                return false;
            secao.comandos.emplace_back(c->name, c->value);
        }
        secoes.push_back(std::move(secao));
    }
    return true;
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
    std::vector<TSecao> secoes;
    const char* oferta = secoesDoSistema(secoes) ? ofertaAceita() : nullptr;
    if (!oferta) return;
    bool temPadrao = false;
    for (TSecao& s : secoes)
        if (s.nome == "system_default") {
            s.comandos.emplace_back("Groups", oferta);
            temPadrao = true;
        }
    if (!temPadrao) secoes.push_back({"system_default", {{"Groups", oferta}}});

    std::string texto = "openssl_conf = tessera_tls\n[tessera_tls]\nssl_conf = tessera_ssl\n[tessera_ssl]\n";
    for (size_t i = 0; i < secoes.size(); ++i)
        texto += literal(secoes[i].nome) + " = tessera_ssl_" + std::to_string(i) + "\n";
    for (size_t i = 0; i < secoes.size(); ++i) {
        texto += "[tessera_ssl_" + std::to_string(i) + "]\n";
        for (const auto& [nome, valor] : secoes[i].comandos)
            texto += literal(nome) + " = " + literal(valor) + "\n";
    }
    std::unique_ptr<BIO, int (*)(BIO*)> entrada(BIO_new_mem_buf(texto.data(), static_cast<int>(texto.size())),
                                                BIO_free);
    TConf conf(NCONF_new(nullptr));
    long linha = 0;
    if (entrada && conf && NCONF_load_bio(conf.get(), entrada.get(), &linha) > 0)
        CONF_modules_load(conf.get(), nullptr, 0);
}

} // namespace

void ofertarCurvasDosServidores() {
    static std::once_flag umaVez;
    std::call_once(umaVez, [] {
        ofertar();
        // What failed on the way is no error of the connection about to be made.
        ERR_clear_error();
    });
}

} // namespace BancoDados
