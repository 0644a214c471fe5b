#pragma once

#include <QString>

// The program's folder: where the return files (Retornos/) and the downloaded installers live, beside the
// program. An installed program keeps each version in a folder of its own (PASTA/versoes/VERSAO/), reached
// through the link PASTA/atual, and its programs at the top of PASTA are links into it; the program's folder
// is then PASTA, not the version's folder where the executable really lies.
namespace PastaPrograma {

// The folder of the running program.
QString caminho();

// The program's folder for an executable in pastaExecutavel: its grandparent when pastaExecutavel is a version
// folder of an installed program (its parent is named "versoes" and the grandparent holds the link "atual"),
// pastaExecutavel itself otherwise.
QString deExecutavel(const QString& pastaExecutavel);

} // namespace PastaPrograma
