#pragma once

class TTesseraForm;

// The first step of a send: the version check for the batch's municipality and, when this client is outdated,
// the update question. Returns true when the send may go on. Returns false once the installer has been
// started and the window is closing, and when the check or the download failed (after its message) or the
// user declined the update: no note is sent, and the send ends silently.
bool VersaoAtualParaEnvio(TTesseraForm& janela);
