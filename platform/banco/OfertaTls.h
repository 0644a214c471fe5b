#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace BancoDados {

// The key exchange the municipal connection offers in its TLS greeting. A TLS 1.3 client sends its key for
// one curve (or a few) along with the greeting; a server that takes none of them asks for another key, which
// costs a whole round trip before anything else can happen. The municipal servers take P-256 (PostgreSQL up to
// version 17 sets one curve, P-256 unless configured otherwise), while the TLS library leads with X25519; so
// the greeting also carries a key for P-256, keeping every curve the library offers and in the library's order
// of preference where it can send several keys (hybrid post-quantum first, from OpenSSL 3.5), P-256 first where
// it sends only one.
//
// The TLS library takes this as its process-wide default for the contexts made afterwards (the database client
// makes its own context and gives no way to reach it before it greets): the settings the system's own TLS
// configuration gives are kept as they are, and a system that chooses the curves itself is left alone. Called
// once before the first connection; later calls do nothing. Anything that fails leaves the library's defaults
// (one round trip more, nothing less safe).
void ofertarCurvasDosServidores();

namespace OfertaTls {

// A section of the TLS library's settings ("ssl_conf"): its name (system_default: what every context gets)
// and its commands, in order.
struct TSecao {
    std::string nome;
    std::vector<std::pair<std::string, std::string>> comandos;
    bool operator==(const TSecao&) const = default;
};

// The TLS settings of a configuration file's text; nullopt when the text cannot be read.
std::optional<std::vector<TSecao>> secoes(const std::string& pTexto);

// The configuration text that sets pOferta as the curves of every context, with the sections given (the
// system's) kept; nullopt when those already choose the curves.
std::optional<std::string> configuracao(std::vector<TSecao> pSistema, const std::string& pOferta);

} // namespace OfertaTls

} // namespace BancoDados
