#pragma once

#include <QString>
#include <functional>

// The plain information box of the platform, reachable from the core without widgets. The GUI installs the
// real box at start; tests install a recorder. Without one installed, the text goes to standard error.
namespace Avisos {

using Caixa = std::function<void(const QString& texto)>;

void instalarCaixaInformacao(Caixa caixa);
void caixaInformacao(const QString& texto);

} // namespace Avisos
