#pragma once

#include "platform/Falha.h"

#include <QString>
#include <optional>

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

// What a command-line program ends with when it cannot hold the lock (every one of them: tessera-enviar,
// tessera-validar, tessera-atualizar, and the window).
inline constexpr int kSaidaSemTrava = 8;

// Takes the lock of the running program's folder shared, for as long as the process lives (called once at each
// program's start, after the application object exists). While an installer or a removal holds it, it waits for
// that to end.
//
// The lock must be a regular file owned by the folder's owner (or by whoever runs the program): a symbolic link,
// a FIFO, a folder, a socket or a device in its place, or a file of another user, is refused at once, without
// following or waiting on it, and so is a lock that cannot be opened or held. The answer is then the fault to show
// (what was found, where, and what to do), and the program must end: it never runs without the lock. The one
// exception is a folder the user cannot write where no lock exists yet (a read-only place, such as a folder of the
// administrator's or a read-only disk): nothing this user runs can change that folder, so the program goes on
// without a lock; the first program or script of whoever can write there makes it. Made by the administrator in
// another user's folder, the lock is handed to the folder's owner.
std::optional<TFalha> segurarTrava();

// segurarTrava for a command-line program: on a refusal, its text goes to the error output (control characters
// shown as escapes), after the program's name, and the answer is kSaidaSemTrava to end with; 0 while the lock
// is held.
int segurarTravaNaLinhaDeComando(const char* programa);

} // namespace PastaPrograma
