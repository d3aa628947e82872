// The download worker: the body of the one background thread the installer dialog runs. The
// download itself (fetch, check, publish) is download/install_job.h; this is the dialog's side
// of it.
#pragma once

#include <windows.h>

// Thread entry, started by the dialog's OnInstall with the dialog as `pParam`; returns 0.
//
// The worker reaches the dialog only through an InstallDlgLink made from `pParam`
// (ui/install_dlg_link.h): its busy sequence, one read of the folder, the start question and its
// closing sequence each run on the UI thread while the worker waits (a message sent to a
// message-only window of the UI thread). Once the dialog has ended,
// each of them fails at once without touching the dialog, so closing the installer mid-download
// never strands or crashes the worker; the process ends with it.
DWORD WINAPI DownloadThreadProc(LPVOID pParam);
