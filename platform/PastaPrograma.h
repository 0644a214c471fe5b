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

// The lock of a program folder: a file in it that every program of the folder holds shared while it runs, and
// that the installer, remover.sh and restaurar-versao-anterior.sh take exclusively before they change a version
// (they wait for the programs to end, and two of them never run on one folder at once).
inline constexpr const char* kArquivoTrava = ".tessera.trava";
// Set by the installer for the programs it runs to check a new version while it holds the lock itself.
inline constexpr const char* kVariavelSemTrava = "TESSERA_INSTALADOR_CONFERINDO";

// Takes the lock of the running program's folder shared, for as long as the process lives (called once at each
// program's start, after the application object exists). While an installer or a removal holds it, it waits for
// that to end. Quiet: a folder where the file can be neither made nor opened (a read-only place) goes without.
void segurarTrava();

} // namespace PastaPrograma
