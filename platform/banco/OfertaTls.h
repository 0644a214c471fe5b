#pragma once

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

} // namespace BancoDados
