#pragma once

class TTesseraForm;

// The first step of a send: the version check for the batch's municipality and, when this client is outdated,
// the update question. Returns true when the send may go on. Returns false once the installer has been
// started and the window is closing: no note is sent. Declining the update ends the send with the silent
// abort.
bool VersaoAtualParaEnvio(TTesseraForm& janela);
