#pragma once

// Protection of a process that holds secrets (DbPassword, ApiToken, the user's password): it leaves no core
// dump behind and other processes of the same user may not attach to it or read its memory.
namespace Processo {

// The environment variable that keeps core dumps on, for debugging: TESSERA_CORE_DUMP=1.
inline constexpr const char* kVariavelCoreDump = "TESSERA_CORE_DUMP";

// Called first thing in main(): sets the core size limit to 0 and marks the process not dumpable, unless the
// environment variable above is 1. Quiet; nothing fails if the system refuses.
void protegerSegredos();

// The system's part of protegerSegredos, whatever the environment says: no core dump, no other process attached.
// Implemented for each system in a file of its own (platform/posix/ProcessoPosix.cpp).
void desligarDespejoEAnexacao();

} // namespace Processo
